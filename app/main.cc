// The `pelmora` command (the arguments: command_line.h).
//
//   pelmora run [options] [APP [URL...]]   open an app package
//   pelmora create [--plugin NAME] DIR     write a new app package
//
// Without APP, `run` opens the showcase app. `--self-test` exits when the page calls the
// built-in App service's `exit` with [code, text]: the text goes to standard output and the
// code becomes the exit status. `--timeout` fails a page that never answers (status 124).
// `--headless` runs under a virtual display of its own when there is none (virtual_display.h).
// The program's own files are found relative to its install (install_layout.h).

#include "command_line.h"
#include "host/app_delegate.h"
#include "host/plugin_modules.h"
#include "install_layout.h"
#include "config/app_name.h"
#include "platform/linux/journal_log.h"
#include "platform/linux/module_loader_dl.h"
#include "platform/linux/web_view_page_tools_webkitgtk.h"
#include "virtual_display.h"
#include "host/fatal_error.h"
#include "pelmora/notification_center.h"
#include "host/package_info.h"
#include "host/user_agent_util.h"
#include "package_template.h"
#include "platform/linux/application_gtk.h"
#include "platform/linux/camera_gstreamer.h"
#include "platform/linux/scanner_screen_gtk.h"
#include "platform/linux/system_sound_gstreamer.h"
#include "platform/linux/run_loop_glib.h"
#include "platform/linux/device_info_linux.h"
#include "platform/linux/file_manager_posix.h"
#include "platform/linux/photo_library_xdg.h"
#include "platform/linux/http_client_curl.h"
#include "platform/linux/reachability_linux.h"
#include "platform/linux/user_defaults_plist.h"
#include "platform/linux/web_view_webkitgtk.h"
#include "platform/linux/web_storage_copier_sqlite.h"
#include "base/clock.h"
#include "base/log.h"
#include "platform/sandbox_directories.h"
#include "platform/thread_pool_queue.h"
#include "plugins/app/app_plugin.h"

#include <fmt/format.h>
#include <glib-unix.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelmora {
namespace {

// The application's delegate on Linux: its memory warnings drop WebKit's cached resources.
class LinuxAppDelegate final : public AppDelegate {
 public:
  using AppDelegate::AppDelegate;
  void applicationDidReceiveMemoryWarning() override { WebKitGTKWebView::clearCachedResources(); }
};

int usage(const std::string& problem) {
  std::fprintf(stderr, "pelmora: %s\n%s", problem.c_str(), usageText().c_str());
  return 64;
}

// The locale identifier the user agent is cached for ("en_GB"), from the environment.
std::string currentLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      std::string locale(value);
      return locale.substr(0, locale.find_first_of(".@"));
    }
  }
  return "C";
}

// The program's own files: beside its install, else in the source tree it was built from.
std::optional<InstallLayout> installLayout() {
  return findInstallLayout(currentExecutable(), std::filesystem::path(PELMORA_SOURCE_DIR));
}

bool hasDisplay() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (display && *display) || (wayland && *wayland);
}

// The host's log: the journal, with the app's id and each line's priority, when there is one
// (and stderr too when that is a terminal); stderr otherwise.
std::unique_ptr<Log> hostLog(const std::string& appId) {
  if (!JournalLog::available()) return nullptr;
  return std::make_unique<JournalLog>(appId, ::isatty(STDERR_FILENO) != 0);
}

int run(const RunOptions& options) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path requested = options.app;
  if (options.app.empty()) {
    auto layout = installLayout();
    if (!layout) {
      std::fprintf(stderr, "pelmora: the showcase app is not installed; name an APP folder\n");
      return 66;
    }
    requested = layout->showcase();
  }
  const fs::path package = fs::absolute(requested, error);
  if (!fs::is_directory(package, error)) {
    std::fprintf(stderr, "pelmora: %s is not an app package folder\n", package.c_str());
    return 66;
  }
  VirtualDisplay virtualDisplay;
  if (!hasDisplay()) {
    if (!options.headless) {
      std::fprintf(stderr, "pelmora: no display found (DISPLAY and WAYLAND_DISPLAY are unset); "
                           "add --headless to run on a virtual display\n");
      return 69;
    }
    const WindowSize screen = options.size.value_or(WindowSize{1280, 1024});
    if (auto problem = virtualDisplay.start(screen.width, screen.height); !problem.empty()) {
      std::fprintf(stderr, "pelmora: %s\n", problem.c_str());
      return 69;
    }
    std::fprintf(stderr, "pelmora: running on the virtual display %s (%dx%d)\n", std::getenv("DISPLAY"), screen.width,
                 screen.height);
  }
  PLMPackageInfo info = PLMPackageInfo::read(package.string());
  std::unique_ptr<Log> log = hostLog(info.bundleIdentifier);
  Log* previousLog = log ? setLogSink(log.get()) : nullptr;
  struct RestoreLog {
    Log* previous;
    bool installed;
    ~RestoreLog() {
      if (installed) setLogSink(previous);
    }
  } restoreLog{previousLog, log != nullptr};
  if (options.inspect) setWebInspectorOptions(WebInspectorOptions{true, options.inspectPort == 0, options.inspectPort});
  if (options.inspectPort != 0) {
    std::fprintf(stderr, "pelmora: the remote inspector is at http://127.0.0.1:%d/\n", options.inspectPort);
  }
  auto sandbox = SandboxDirectories::forApplication(info.bundleIdentifier, package.string());
  if (!sandbox || !sandbox->ensureCreated()) {
    std::fprintf(stderr, "pelmora: cannot prepare the application folders for %s\n", info.bundleIdentifier.c_str());
    return 73;
  }

  GLibRunLoop runLoop;
  ThreadPoolQueue background;
  PlistUserDefaults defaults(sandbox->libraryDirectory() + "/Preferences/" + info.bundleIdentifier + ".plist");
  LinuxDeviceInfo deviceInfo(LinuxDeviceInfo::Options{"/", info.bundleIdentifier});
  LinuxReachability reachability(runLoop);
  FileManagerPosix fileManager;
  // The camera, the scanner screen and the system sounds are made with the window; they
  // outlive the delegate, which holds the plugins that use them.
  std::unique_ptr<GStreamerCamera> camera;
  std::unique_ptr<GtkScannerScreen> scannerScreen;
  std::unique_ptr<GStreamerSystemSound> systemSound;
  CurlHttpClient httpClient;
  SQLiteWebStorageCopier webStorageCopier;
  std::unique_ptr<LinuxAppDelegate> delegate;
  std::unique_ptr<WebViewFactory> webViews;
  std::unique_ptr<XdgPhotoLibrary> photoLibrary;
  int exitStatus = 0;

  // Self-tests run beside a normal instance of the same app, so they do not share its D-Bus name.
  GtkApplicationBackend* applicationPointer = nullptr;
  bool launched = false;
  GtkApplicationBackend application(
      info.bundleIdentifier, !options.selfTest,
      GtkApplicationBackend::Callbacks{
          [&](GtkWidget* window) {
            // The web view lies in an overlay of the window, so that the scanner screen can be
            // laid over it.
            GtkWidget* hostOverlay = gtk_overlay_new();
            gtk_container_add(GTK_CONTAINER(window), hostOverlay);
            gtk_widget_show(hostOverlay);
            webViews = std::make_unique<WebKitGTKWebViewFactory>(hostOverlay);
            camera = std::make_unique<GStreamerCamera>(
                GStreamerCamera::Options{&background, GStreamerCamera::sourceDescriptionFromEnvironment(), 0});
            scannerScreen = std::make_unique<GtkScannerScreen>(hostOverlay);
            systemSound = std::make_unique<GStreamerSystemSound>();
            Platform platform;
            platform.runLoop = &runLoop;
            platform.clock = &SystemClock::shared();
            platform.backgroundQueue = &background;
            platform.sandbox = &*sandbox;
            platform.userDefaults = &defaults;
            platform.application = applicationPointer;
            platform.webViewFactory = webViews.get();
            platform.deviceInfo = &deviceInfo;
            platform.fileManager = &fileManager;
            platform.reachability = &reachability;
            platform.camera = camera.get();
            platform.scannerScreen = scannerScreen.get();
            platform.systemSound = systemSound.get();
            photoLibrary = std::make_unique<XdgPhotoLibrary>(XdgPhotoLibrary::userFolders(), window, nullptr, &background);
            platform.photoLibrary = photoLibrary.get();
            platform.httpClient = &httpClient;
            platform.webStorageCopier = &webStorageCopier;
            PLMUserAgentUtil::configure({&defaults,
                                         [&deviceInfo] {
                                           return fmt::format("{} {} {}", deviceInfo.modelVersion(),
                                                              deviceInfo.systemVersion(), currentLocale());
                                         },
                                         [] { return WebKitGTKWebView::defaultUserAgent(); }});
            // The app's own web context (its data store, set up by the host) carries the process
            // defaults: touching WebKit's default context would give it a store outside the sandbox.
            delegate = std::make_unique<LinuxAppDelegate>(platform, PLMViewController::Options{package.string(), info});
            NotificationCenter::defaultCenter().addObserver(
                delegate.get(), kApplicationDidReceiveMemoryWarningNotification, nullptr,
                [&](const PLMNotification&) { delegate->applicationDidReceiveMemoryWarning(); });
            // A plugin's fatal configuration error stops the host's start-up; the message is
            // already in the log.
            // Raised later (by a plugin created on first use), it stops the running host all the
            // same.
            setFatalConfigurationErrorHandler([&](const std::string& message) {
              if (delegate && delegate->viewController()) delegate->viewController()->setFatalError(message);
              if (launched) {
                exitStatus = 78;
                applicationPointer->quit(78);
              }
            });
            const bool started = delegate->applicationDidFinishLaunching();
            launched = true;
            if (!started) applicationPointer->quit(78);
          },
          [&](const std::vector<std::string>& urls) {
            if (!delegate) return;
            for (const auto& text : urls) delegate->applicationOpenURL(Url::parse(text, Url::InvalidCharacters::Encode));
          }});
  applicationPointer = &application;
  application.setWindowOptions(GtkApplicationBackend::WindowOptions{
      readAppDisplayName((package / "config.xml").string()).value_or(package.filename().string()),
      options.size.value_or(WindowSize{}).width, options.size.value_or(WindowSize{}).height});
  // Stopping the program (Ctrl-C, SIGTERM) ends it in order: the page's app terminates and the
  // virtual display goes with it.
  auto stopOnSignal = [](gpointer data) -> gboolean {
    static_cast<GtkApplicationBackend*>(data)->quit(143);
    return G_SOURCE_CONTINUE;  // removed after the loop ends
  };
  const guint termSource = g_unix_signal_add(SIGTERM, stopOnSignal, &application);
  const guint intSource = g_unix_signal_add(SIGINT, stopOnSignal, &application);
  // Native plugins of the app package join the class table before any plugin is created.
  DlModuleLoader moduleLoader;
  loadPluginModules(package.string(), moduleLoader);

  PLMApp::setSelfTest(options.selfTest);
  if (options.selfTest) {
    PLMApp::setExitHandler([&](int code, const std::string& text) {
      std::fprintf(stdout, "%s\n", text.c_str());
      std::fflush(stdout);
      exitStatus = code;
      application.quit(code);
    });
  }
  if (options.timeoutSeconds) {
    runLoop.post(
        [&] {
          std::fprintf(stderr, "pelmora: the page did not finish within %.0f s\n", *options.timeoutSeconds);
          exitStatus = 124;
          application.quit(124);
        },
        std::chrono::milliseconds(static_cast<long long>(*options.timeoutSeconds * 1000)));
  }
  // Every page may ask to leave the app; the showcase's exit button uses it too.
  if (!options.selfTest) PLMApp::setExitHandler([&](int code, const std::string&) { application.quit(code); });

  const int status = application.run(options.urls);
  g_source_remove(termSource);
  g_source_remove(intSource);
  if (delegate) NotificationCenter::defaultCenter().removeObserver(delegate.get());
  delegate.reset();
  return exitStatus != 0 ? exitStatus : status;
}

}  // namespace
}  // namespace pelmora

int main(int argc, char** argv) {
  using namespace pelmora;
  const ParsedCommandLine parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (parsed.command) {
    case ParsedCommandLine::Command::Invalid:
      return usage(parsed.problem);
    case ParsedCommandLine::Command::Help:
      std::fputs(usageText().c_str(), stdout);
      return 0;
    case ParsedCommandLine::Command::Create: {
      auto layout = installLayout();
      if (!layout) {
        std::fprintf(stderr, "pelmora: cannot find the page library and templates (share/pelmora beside %s)\n",
                     currentExecutable().parent_path().c_str());
        return 72;
      }
      const CreateOptions& create = parsed.create;
      const std::string problem =
          createAppPackage(create.directory, create.pluginName, {layout->templates(), layout->pageLibrary()});
      if (!problem.empty()) {
        std::fprintf(stderr, "pelmora: %s\n", problem.c_str());
        return 73;
      }
      std::printf("Created %s. Run it with: pelmora run %s\n", create.directory.c_str(), create.directory.c_str());
      if (create.pluginName) {
        const auto share = layout->dataDirectory.parent_path();
        const std::string prefix = share.filename() == "share" ? share.parent_path().string() : std::string("PREFIX");
        std::printf("Build its plugin first: cmake -S %s/native -B %s/native/build -DCMAKE_PREFIX_PATH=%s && "
                    "cmake --build %s/native/build\n",
                    create.directory.c_str(), create.directory.c_str(), prefix.c_str(), create.directory.c_str());
      }
      return 0;
    }
    case ParsedCommandLine::Command::Run:
      break;
  }
  return run(parsed.run);
}
