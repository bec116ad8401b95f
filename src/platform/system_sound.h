#pragma once
// Short system sounds: a sound file is loaded once and played on demand, without waiting for it
// to end. Main thread only. A sound that cannot be played (no audio device, a damaged file) is
// silent; nothing here fails loudly, since a confirmation sound is never worth an error.

#include <memory>
#include <optional>
#include <string>

namespace pelmora {

class LoadedSound {
 public:
  virtual ~LoadedSound() = default;
  // Starts playing from the beginning; a sound still playing starts again.
  virtual void play() = 0;
};

class SystemSound {
 public:
  virtual ~SystemSound() = default;
  // The sound in the file at `path`; null when there is no such file.
  virtual std::unique_ptr<LoadedSound> load(const std::string& path) = 0;
  // The file of the desktop sound theme's sound named `name` (a freedesktop sound name, such as
  // "camera-shutter"); none when the theme has no such sound.
  virtual std::optional<std::string> themeSoundPath(const std::string& name) = 0;
};

}  // namespace pelmora
