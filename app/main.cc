// The `pelmora` command (the arguments: command_line.h).
//
//   pelmora run [options] [APP [URL...]]   open an app package
//   pelmora dev [options] [APP [URL...]]   the same for its developer: the dev server's page
//                                          (--url), or the package's, reloaded on changes
//   pelmora create [--plugin NAME] DIR     write a new app package
//
// Without APP, `run` opens the showcase app. `--self-test` exits when the page calls the
// built-in App service's `exit` with [code, text]: the text goes to standard output and the
// code becomes the exit status. `--timeout` fails a page that never answers (status 124).
// `--headless` runs under a virtual display of its own when there is none (virtual_display.h).
// The program's own files are found relative to its install (install_layout.h).

#include "command_line.h"
#include "crash_report.h"
#include "exit_deadline.h"
#include "host/app_delegate.h"
#include "host/app_document.h"
#include "host/plugin_modules.h"
#include "install_layout.h"
#include "config/app_name.h"
#include "platform/linux/application/journal_log.h"
#include "platform/linux/web_view/media_read_host.h"
#include "platform/linux/web_view/scheme_frame_rule_webkitgtk.h"
#include "platform/linux/modules/module_loader_dl.h"
#include "platform/linux/web_view/web_view_page_tools_webkitgtk.h"
#include "platform/page_console.h"
#include "virtual_display.h"
#include "web_folder_watcher.h"
#include "instance_hand_off.h"
#include "host/view_controller.h"
#include "pelmora/web_view_engine.h"
#include "host/fatal_error.h"
#include "pelmora/notification_center.h"
#include "host/package_info.h"
#include "host/user_agent_util.h"
#include "package_template.h"
#include "app_icon.h"
#include "bundle.h"
#include "plugins/device/device.h"
#include "platform/linux/application/application_gtk.h"
#include "platform/linux/web_view/automation_webkitgtk.h"
#include "platform/linux/camera/camera_gstreamer.h"
#include "platform/linux/camera/scanner_screen_gtk.h"
#include "platform/linux/device/system_sound_gstreamer.h"
#include "platform/linux/application/run_loop_glib.h"
#include "platform/linux/device/device_info_linux.h"
#include "platform/linux/photos/file_chooser_gtk.h"
#include "platform/linux/files/file_manager_posix.h"
#include "platform/linux/photos/photo_library_xdg.h"
#include "platform/linux/network/http_client_curl.h"
#include "platform/linux/network/reachability_linux.h"
#include "platform/linux/files/user_defaults_plist.h"
#include "platform/linux/web_view/web_view_webkitgtk.h"
#include "platform/linux/files/web_storage_copier_sqlite.h"
#include "base/clock.h"
#include "base/log.h"
#include "platform/sandbox_directories.h"
#include "platform/thread_pool_queue.h"
#include "plugins/app/app_plugin.h"
#include "plugins/device/device.h"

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

// How long the host may take to end once it has decided to (see exit_deadline.h), and how much
// of it the background tasks get before the host ends without them.
constexpr double kEndSeconds = 10;
constexpr auto kBackgroundGrace = std::chrono::seconds(3);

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

int bundleCommand(const BundleOptions& options, const InstallLayout& layout) {
  BundleSources sources;
  // Installed, the desktop entry template sits with the app templates; in a source tree, in packaging/.
  sources.desktopTemplate = layout.templates() / "pelmora-app.desktop.in";
  std::error_code error;
  if (!std::filesystem::exists(sources.desktopTemplate, error)) {
    sources.desktopTemplate = layout.dataDirectory / "packaging" / "pelmora-app.desktop.in";
  }
  sources.pelmoraSource = PELMORA_SOURCE_DIR;
  sources.runtimeVersion = PLMDevice::pelmoraVersion();
  const BundleOutcome outcome = bundleApp(options, sources);
  for (const std::string& note : outcome.notes) std::fprintf(stderr, "pelmora: note: %s\n", note.c_str());
  if (!outcome.problem.empty()) {
    std::fprintf(stderr, "pelmora: %s\n", outcome.problem.c_str());
    return 65;
  }
  std::printf("Wrote %s\n", outcome.written.c_str());
  return 0;
}

// Whether something accepts connections at the dev server's host and port (within a second).
bool devServerAnswers(const Url& url) {
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, 1);
  const int port = url.port().value_or(url.schemeLowercased() == std::optional<std::string>("https") ? 443 : 80);
  GSocketConnection* connection = g_socket_client_connect_to_host(
      client, url.percentEncodedHost().value_or("localhost").c_str(), static_cast<guint16>(port), nullptr, nullptr);
  if (connection) g_object_unref(connection);
  g_object_unref(client);
  return connection != nullptr;
}

// `pelmora dev` without --url: a change under www/ reloads the page, once per burst of changes;
// the app's sandbox (its files, storage, cookies) stays as it is.
void watchWebFolder(const std::filesystem::path& folder, AppDelegate& delegate,
                    std::unique_ptr<WebFolderWatcher>& watcher) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return;
  watcher = std::make_unique<WebFolderWatcher>(folder.string(), [&delegate] {
    auto controller = delegate.viewController();
    auto engine = controller ? controller->webViewEngine() : nullptr;
    WebView* webView = engine ? engine->engineWebView() : nullptr;
    if (!webView) return;
    logLine("pelmora dev: www/ changed; reloading the page.");
    webView->reload();
  });
  logf("pelmora dev: watching {} ({} folders); a change reloads the page.", folder.string(),
       watcher->watchedFolderCount());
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
  std::optional<Url> devServerURL;
  if (!options.devServerURL.empty()) {
    devServerURL = Url::parse(options.devServerURL);  // checked by the command line
    setAppFilesLoadInNetworkPages(true);
    letFramesOfOriginLoadAppFiles(webOriginText(*devServerURL));
    std::fprintf(stderr, "pelmora: the dev server's page %s stands in for www/; its pages use the app's services\n",
                 options.devServerURL.c_str());
    if (!devServerAnswers(*devServerURL)) {
      std::fprintf(stderr, "pelmora: nothing answers at %s yet; start the dev server (npm run dev) with that "
                           "address\n", options.devServerURL.c_str());
    }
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
  // Page errors name their sources' positions where the package's scripts ship source maps.
  setPageSourceMapFolders((package / "www").string(), package.string());
  if (options.inspect) setWebInspectorOptions(WebInspectorOptions{true, options.inspectPort == 0, options.inspectPort});
  if (options.inspectPort != 0) {
    std::fprintf(stderr, "pelmora: the remote inspector is at http://127.0.0.1:%d/\n", options.inspectPort);
  }
  // Data that an older host kept under the id it made from the folder's name goes to the app id.
  if (info.folderBundleIdentifier) SandboxDirectories::adoptHome(*info.folderBundleIdentifier, info.bundleIdentifier);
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
  // Appends are journalled in the app's Library; one cut short by a kill is rolled back here.
  FileManagerPosix fileManager(sandbox->libraryDirectory() + "/AppendJournal");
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
  std::unique_ptr<WebFolderWatcher> webFolderWatcher;
  int exitStatus = 0;

  // The desktop's file chooser portal, wherever it runs, for the services that let the user pick
  // a file (before GTK starts: it decides once).
  preferFileChooserPortal();
  // Self-tests and automated runs go beside a normal instance of the same app, so they do not
  // share its D-Bus name.
  GtkApplicationBackend* applicationPointer = nullptr;
  bool launched = false;
  GtkApplicationBackend application(
      info.bundleIdentifier, !options.selfTest && !options.automation,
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
            delegate = std::make_unique<LinuxAppDelegate>(
                platform, PLMViewController::Options{package.string(), info, devServerURL});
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
                endWithin(78, kEndSeconds);
                applicationPointer->quit(78);
              }
            });
            const bool started = delegate->applicationDidFinishLaunching();
            launched = true;
            if (!started) {
              endWithin(78, kEndSeconds);
              applicationPointer->quit(78);
            }
            if (started && options.dev && !devServerURL) watchWebFolder(package / "www", *delegate, webFolderWatcher);
          },
          [&](const std::vector<std::string>& urls) {
            if (!delegate) return;
            for (const auto& text : urls) delegate->applicationOpenURL(Url::parse(text, Url::InvalidCharacters::Encode));
          }});
  applicationPointer = &application;
  // A WebDriver session drives the app's own web view; deleting the session ends the app.
  if (options.automation) {
    enableAutomation(AutomationOptions{"pelmora", PLMDevice::pelmoraVersion(), [&application] { application.quit(0); }});
  }
  application.setWindowOptions(GtkApplicationBackend::WindowOptions{
      readAppDisplayName((package / "config.xml").string()).value_or(package.filename().string()),
      options.size.value_or(WindowSize{}).width, options.size.value_or(WindowSize{}).height,
      windowIconImages(package)});
  // Stopping the program (Ctrl-C, SIGTERM) ends it in order: the page's app terminates and the
  // virtual display goes with it.
  auto stopOnSignal = [](gpointer data) -> gboolean {
    endWithin(143, kEndSeconds);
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
      endWithin(code, kEndSeconds);
      application.quit(code);
    });
  }
  if (options.timeoutSeconds) {
    runLoop.post(
        [&] {
          std::fprintf(stderr, "pelmora: the page did not finish within %.0f s\n", *options.timeoutSeconds);
          exitStatus = 124;
          endWithin(124, kEndSeconds);
          application.quit(124);
        },
        std::chrono::milliseconds(static_cast<long long>(*options.timeoutSeconds * 1000)));
  }
  // Every page may ask to leave the app; the showcase's exit button uses it too.
  if (!options.selfTest) {
    PLMApp::setExitHandler([&](int code, const std::string&) {
      endWithin(code, kEndSeconds);
      application.quit(code);
    });
  }

  // Self-tests run as instances of their own anyway.
  InstanceHandOffCheck handOff;
  if (!options.selfTest && !InstanceHandOffCheck::sessionBusReachable()) {
    handOff.warnWhenAnotherInstanceRuns(info.bundleIdentifier, sandbox->homeDirectory());
  }
  const int status = application.run(options.urls);
  const int finalStatus = exitStatus != 0 ? exitStatus : status;
  // The window may have closed without any of the above: the end is decided now in any case.
  endWithin(finalStatus, kEndSeconds);
  g_source_remove(termSource);
  g_source_remove(intSource);
  webFolderWatcher.reset();
  if (delegate) NotificationCenter::defaultCenter().removeObserver(delegate.get());
  delegate.reset();
  // A task stuck in a system call must not hold the end, and what it uses (the services
  // below) must not go while it may still run: the host ends at once, without them.
  if (!background.finish(kBackgroundGrace)) {
    std::fprintf(stderr, "pelmora: a background task is still running (stuck in a system call?); the host ends "
                         "without waiting for it\n");
    std::fflush(nullptr);
    ::_exit(finalStatus);
  }
  return finalStatus;
}

}  // namespace
}  // namespace pelmora

int main(int argc, char** argv) {
  using namespace pelmora;
  // First, so that the handlers other libraries install later hand faults on to it.
  installCrashReport();
  const ParsedCommandLine parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (parsed.command) {
    case ParsedCommandLine::Command::Invalid:
      return usage(parsed.problem);
    case ParsedCommandLine::Command::Help:
      std::fputs(usageText().c_str(), stdout);
      return 0;
    case ParsedCommandLine::Command::Version:
      std::fputs(versionText().c_str(), stdout);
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
    case ParsedCommandLine::Command::Bundle: {
      auto layout = installLayout();
      if (!layout) {
        std::fprintf(stderr, "pelmora: cannot find the templates (share/pelmora beside %s)\n",
                     currentExecutable().parent_path().c_str());
        return 72;
      }
      return bundleCommand(parsed.bundle, *layout);
    }
    case ParsedCommandLine::Command::Run:
      break;
  }
  return run(parsed.run);
}
