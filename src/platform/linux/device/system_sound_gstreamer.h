#pragma once
// System sounds on GStreamer: each loaded sound is a playbin of its file, started again from
// the beginning on each play. Sound theme files are looked up in the freedesktop theme under
// $XDG_DATA_HOME and $XDG_DATA_DIRS ("sounds/freedesktop/stereo/<name>.oga").

#include "platform/system_sound.h"

namespace pelmora {

class GStreamerSystemSound final : public SystemSound {
 public:
  std::unique_ptr<LoadedSound> load(const std::string& path) override;
  std::optional<std::string> themeSoundPath(const std::string& name) override;

 private:
  // Starts GStreamer the first time; whether it runs.
  static bool started();
};

}  // namespace pelmora
