/*
 * Loads a sound file into a GStreamer playbin that can be restarted, and finds themed sounds by
 * name in the XDG data directories. PlaybinSound owns its player from load() until destruction.
 * play() only requests a state change; the end or an error arrives later as a bus message, which a
 * running GLib main loop has to dispatch. themeSoundPath() yields a path that load() can take, and
 * needs no GStreamer itself.
 */
#include "platform/linux/device/system_sound_gstreamer.h"

#include "base/log.h"

#include <gst/gst.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

namespace pelmora {
namespace {

class PlaybinSound final : public LoadedSound {
 public:
  explicit PlaybinSound(GstElement* playbin) : playbin_(playbin) {
    GstBus* bus = gst_element_get_bus(playbin_);
    busWatch_ = gst_bus_add_watch(bus, &PlaybinSound::onMessage, this);
    gst_object_unref(bus);
  }
  ~PlaybinSound() override {
    // The watch holds a raw pointer to this object, so it goes before the player is released.
    if (busWatch_) g_source_remove(busWatch_);
    gst_element_set_state(playbin_, GST_STATE_NULL);
    gst_object_unref(playbin_);
  }
  void play() override {
    // Going through NULL rewinds; asking a player that is already playing for PLAYING would change
    // nothing.
    gst_element_set_state(playbin_, GST_STATE_NULL);
    gst_element_set_state(playbin_, GST_STATE_PLAYING);
  }

 private:
  // At the end, or when there is nothing to play on, the player lets its device go.
  static gboolean onMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<PlaybinSound*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS || GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      gst_element_set_state(self->playbin_, GST_STATE_NULL);
    }
    return G_SOURCE_CONTINUE;
  }

  GstElement* playbin_;
  guint busWatch_ = 0;
};

}  // namespace

// GStreamer starts with the first sound loaded, not with the window (see the camera's).
bool GStreamerSystemSound::started() {
  // Tried once per process: a failed start is remembered, and every later load() returns null.
  static const bool started = gst_init_check(nullptr, nullptr, nullptr);
  return started;
}

std::unique_ptr<LoadedSound> GStreamerSystemSound::load(const std::string& path) {
  std::error_code error;
  if (!started() || !std::filesystem::is_regular_file(path, error)) return nullptr;
  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  if (!playbin) return nullptr;
  gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
  if (!uri) {
    gst_object_unref(playbin);
    return nullptr;
  }
  g_object_set(playbin, "uri", uri, nullptr);
  g_free(uri);
  // Sound only: no video sink is ever made.
  if (GstElement* video = gst_element_factory_make("fakesink", nullptr)) g_object_set(playbin, "video-sink", video, nullptr);
  return std::make_unique<PlaybinSound>(playbin);
}

std::optional<std::string> GStreamerSystemSound::themeSoundPath(const std::string& name) {
  // A slash could lead the lookup out of the theme directory.
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::vector<std::filesystem::path> roots;
  if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home) {
    roots.emplace_back(home);
  } else if (const char* user = std::getenv("HOME"); user && *user) {
    roots.emplace_back(std::filesystem::path(user) / ".local" / "share");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::stringstream list((dirs && *dirs) ? dirs : "/usr/local/share:/usr/share");
  for (std::string dir; std::getline(list, dir, ':');) {
    // Empty entries are skipped: "/a::/b" gives /a and /b.
    if (!dir.empty()) roots.emplace_back(dir);
  }
  for (const auto& root : roots) {
    // Directory order outranks type: a .wav in the user's directory wins over an .oga in a system
    // one.
    for (const char* type : {".oga", ".ogg", ".wav"}) {
      const auto candidate = root / "sounds" / "freedesktop" / "stereo" / (name + type);
      std::error_code error;
      if (std::filesystem::is_regular_file(candidate, error)) return candidate.string();
    }
  }
  return std::nullopt;
}

}  // namespace pelmora
