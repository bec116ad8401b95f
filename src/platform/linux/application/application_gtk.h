#pragma once
// The application object on GtkApplication: one window, single instance over D-Bus (a second
// launch with URLs reaches the running instance through G_APPLICATION_HANDLES_OPEN), the
// lifecycle from the window's focus and visibility, memory warnings from GMemoryMonitor, the
// clipboard, and hand-off of URLs to the system's default handlers.
//
// Notifications posted on the default centre (main thread): will resign active / did become
// active (focus), did enter background / will enter foreground (iconified or hidden and
// back), did receive memory warning, will terminate (shutdown).

#include "platform/application.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _GMemoryMonitor GMemoryMonitor;

namespace pelmora {

class GtkApplicationBackend final : public Application {
 public:
  struct Callbacks {
    // The application has started: build the host in `window`. Runs once, on the main thread.
    std::function<void(GtkWidget* window)> didFinishLaunching;
    // URLs the application is asked to open (from its command line or a second launch).
    std::function<void(const std::vector<std::string>& urls)> openURLs;
  };

  // `applicationId` must be a valid D-Bus name; `unique` makes the application single-instance.
  // The application id is also the program name and class of its windows (WM_CLASS on X11,
  // the app id on Wayland) and the name of its windows' icon, so a desktop entry named after it
  // matches the window.
  GtkApplicationBackend(const std::string& applicationId, bool unique, Callbacks callbacks);
  ~GtkApplicationBackend() override;

  // The window's title and default size (a phone screen unless set); set before run.
  struct WindowOptions {
    std::string title;
    int width = 360;
    int height = 720;
    // The window's icons: the bytes of PNG or SVG files (an SVG is drawn at 256 pixels).
    std::vector<std::string> iconImages;
  };
  void setWindowOptions(WindowOptions options) { windowOptions_ = std::move(options); }

  // Runs the main loop until the application quits; returns the exit status. `urls` are
  // handed to the running instance (this one or an earlier one).
  int run(const std::vector<std::string>& urls);
  void quit(int status);

  GtkWidget* window() const { return window_; }

  bool openURLExternally(const Url& url) override;
  std::optional<std::string> pasteboardString() override;
  void setPasteboardString(const std::string& text, const std::string& type) override;
  bool deviceSupportsMultitasking() const override { return true; }
  void setNetworkActivityIndicatorVisible(bool visible) override;
  // A hold on the GApplication (g_application_hold) per token, released on the main thread.
  std::uint64_t beginBackgroundTask() override;
  void endBackgroundTask(std::uint64_t token) override;

 private:
  friend struct GtkApplicationSignals;
  void ensureWindow();
  void setActive(bool active);
  void setBackground(bool background);
  friend class GtkApplicationBackendTestAccess;

  Callbacks callbacks_;
  GtkApplication* application_ = nullptr;
  GtkWidget* window_ = nullptr;
  GMemoryMonitor* memoryMonitor_ = nullptr;
  bool active_ = false;
  bool background_ = false;
  bool announcingForeground_ = false;  // see setBackground
  int exitStatus_ = 0;
  std::mutex backgroundTasksLock_;
  std::set<std::uint64_t> backgroundTasks_;
  std::uint64_t nextBackgroundTask_ = 1;
  WindowOptions windowOptions_;
};

}  // namespace pelmora
