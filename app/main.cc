// The `pelmora` command.
//
//   pelmora run [--headless] [--self-test] [--timeout SECONDS] [APP]   open an app package
//   pelmora create DIR                                                 write a new app package
//
// Without APP, `run` opens the showcase app. `--self-test` exits when the page calls the
// built-in App service's `exit` with [code, text]: the text goes to standard output and the
// code becomes the exit status. `--timeout` fails a page that never answers (status 124).
// `--headless` runs under a virtual display of its own when there is none.

#include "host/app_delegate.h"
#include "host/fatal_error.h"
#include "pelmora/notification_center.h"
#include "host/package_info.h"
#include "host/user_agent_util.h"
#include "package_template.h"
#include "platform/linux/application_gtk.h"
#include "platform/linux/run_loop_glib.h"
#include "platform/linux/device_info_linux.h"
#include "platform/linux/file_manager_posix.h"
#include "platform/linux/reachability_linux.h"
#include "platform/linux/user_defaults_plist.h"
#include "platform/linux/web_view_webkitgtk.h"
#include "base/clock.h"
#include "base/log.h"
#include "platform/sandbox_directories.h"
#include "platform/thread_pool_queue.h"
#include "plugins/app/app_plugin.h"

#include <fmt/format.h>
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

struct RunOptions {
  bool headless = false;
  bool selfTest = false;
  std::optional<double> timeoutSeconds;
  std::string app;
  std::vector<std::string> urls;
};

int usage() {
  std::fprintf(stderr,
               "usage: pelmora run [--headless] [--self-test] [--timeout SECONDS] [APP [URL...]]\n"
               "       pelmora create DIR\n");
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

// The folder the program's resources are found in: the source tree it was built from.
std::filesystem::path sourceRoot() { return std::filesystem::path(PELMORA_SOURCE_DIR); }

// Runs this program again under xvfb-run when there is no display.
[[noreturn]] void execUnderVirtualDisplay(int argc, char** argv) {
  std::vector<char*> arguments = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                                  const_cast<char*>("-s"), const_cast<char*>("-screen 0 1280x1024x24")};
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) != "--headless") arguments.push_back(argv[i]);
  }
  arguments.push_back(nullptr);
  ::execvp("xvfb-run", arguments.data());
  std::perror("pelmora: cannot start xvfb-run");
  std::exit(69);
}

int run(const RunOptions& options) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path package = fs::absolute(options.app.empty() ? sourceRoot() / "examples" / "showcase" : fs::path(options.app), error);
  if (!fs::is_directory(package, error)) {
    std::fprintf(stderr, "pelmora: %s is not an app package folder\n", package.c_str());
    return 66;
  }
  PLMPackageInfo info = PLMPackageInfo::read(package.string());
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
  std::unique_ptr<LinuxAppDelegate> delegate;
  std::unique_ptr<WebViewFactory> webViews;
  int exitStatus = 0;

  // Self-tests run beside a normal instance of the same app, so they do not share its D-Bus name.
  GtkApplicationBackend* applicationPointer = nullptr;
  bool launched = false;
  GtkApplicationBackend application(
      info.bundleIdentifier, !options.selfTest,
      GtkApplicationBackend::Callbacks{
          [&](GtkWidget* window) {
            webViews = std::make_unique<WebKitGTKWebViewFactory>(window);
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
            PLMUserAgentUtil::configure({&defaults,
                                         [&deviceInfo] {
                                           return fmt::format("{} {} {}", deviceInfo.modelVersion(),
                                                              deviceInfo.systemVersion(), currentLocale());
                                         },
                                         [] { return WebKitGTKWebView::defaultUserAgent(); }});
            WebKitGTKWebView::configureProcessDefaults();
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
  if (delegate) NotificationCenter::defaultCenter().removeObserver(delegate.get());
  delegate.reset();
  return exitStatus != 0 ? exitStatus : status;
}

}  // namespace
}  // namespace pelmora

int main(int argc, char** argv) {
  using namespace pelmora;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string command = args[0];
  if (command == "create") {
    if (args.size() != 2) return usage();
    const std::string problem = createAppPackage(args[1], (sourceRoot() / "js" / "pelmora.js").string());
    if (!problem.empty()) {
      std::fprintf(stderr, "pelmora: %s\n", problem.c_str());
      return 73;
    }
    std::printf("Created %s. Run it with: pelmora run %s\n", args[1].c_str(), args[1].c_str());
    return 0;
  }
  if (command != "run") return usage();

  RunOptions options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--self-test") {
      options.selfTest = true;
    } else if (arg == "--timeout") {
      if (i + 1 >= args.size()) return usage();
      char* end = nullptr;
      const double seconds = std::strtod(args[++i].c_str(), &end);
      if (!end || *end != '\0' || seconds <= 0) return usage();
      options.timeoutSeconds = seconds;
    } else if (arg.starts_with("--")) {
      return usage();
    } else if (options.app.empty()) {
      options.app = arg;
    } else {
      options.urls.push_back(arg);
    }
  }
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (options.headless && !(display && *display) && !(wayland && *wayland)) execUnderVirtualDisplay(argc, argv);
  return run(options);
}
