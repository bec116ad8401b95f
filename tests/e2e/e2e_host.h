#pragma once
// A real host in a real WebKitGTK web view, for end-to-end tests and benchmarks: a GTK window,
// the GLib main loop, a thread pool, the host view controller with PLMUIWebViewEngine, and an
// app package in a temporary folder holding js/pelmora.js and the pages of tests/e2e/pages.
// The service "Echo" is PLMTestEcho (tests/fakes/test_plugins.h).
//
// Every wait has a deadline (a GLib timeout), so a test that would hang fails instead.
// REQUIRES: gtk_init has run; main thread.

#include "bridge/command_queue.h"
#include "webview/ui_web_view_engine.h"
#include "host/user_agent_util.h"
#include "host/view_controller.h"
#include "fakes/fake_user_defaults.h"
#include "fakes/test_host.h"
#include "pelmora/notification_center.h"
#include "platform/background_queue.h"
#include "base/clock.h"
#include "platform/linux/application/run_loop_glib.h"
#include "platform/linux/web_view/web_view_webkitgtk.h"
#include "platform/thread_pool_queue.h"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pelmora::e2e {

// The shared background queue, counting what it is given and able to hold each task back.
class CountingQueue final : public BackgroundQueue {
 public:
  void submit(Task task, QueuePriority priority) override {
    ++submitted;
    const int delay = delayMilliseconds.load();
    pool_.submit(
        [task = std::move(task), delay] {
          if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
          task();
        },
        priority);
  }
  std::atomic<int> submitted{0};
  std::atomic<int> delayMilliseconds{0};

 private:
  ThreadPoolQueue pool_;
};

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the default main context until `done` holds or `seconds` have passed; returns `done()`.
inline bool runUntil(const std::function<bool()>& done, double seconds) {
  bool expired = false;
  const guint watchdog = g_timeout_add(
      static_cast<guint>(seconds * 1000),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(watchdog);
  return done();
}

// Turns the loop for about `seconds`.
inline void runFor(double seconds) {
  runUntil([] { return false; }, seconds);
}

class E2EHost {
 public:
  inline static const char kDefaultConfig[] =
      "<widget id=\"org.pelmora.e2e\">"
      "<feature name=\"Echo\"><param name=\"ios-package\" value=\"PLMTestEcho\"/></feature>"
      "</widget>";

  explicit E2EHost(const std::string& configXml = kDefaultConfig) : package_(configXml) {
    const std::filesystem::path source = PELMORA_SOURCE_DIR;
    package_.write("www/pelmora.js", readFile(source / "js" / "pelmora.js"));
    for (const auto& page : std::filesystem::directory_iterator(source / "tests" / "e2e" / "pages")) {
      package_.write("www/" + page.path().filename().string(), readFile(page.path()));
    }

    PLMUserAgentUtil::resetForTesting();
    PLMUserAgentUtil::configure({&defaults, [] { return std::string("e2e"); }, [] {
                                   return WebKitGTKWebView::defaultUserAgent();
                                 }});

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 360, 640);
    // The web view lies in an overlay, as in the real host, so that screens can be laid over it.
    hostOverlay_ = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(window_), hostOverlay_);
    gtk_widget_show(hostOverlay_);
    factory_ = std::make_unique<WebKitGTKWebViewFactory>(hostOverlay_);
    gtk_widget_show(window_);

    platform.runLoop = &runLoop;
    platform.backgroundQueue = &queue;
    platform.clock = &SystemClock::shared();
    platform.userDefaults = &defaults;
    platform.webViewFactory = factory_.get();

    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(this, kPLMPageDidLoadNotification, nullptr, [this](const PLMNotification&) { ++pageLoads; });
    center.addObserver(this, kPLMPluginResetNotification, nullptr, [this](const PLMNotification&) { ++resets; });
    center.addObserver(this, kPLMPluginHandleOpenURLNotification, nullptr, [this](const PLMNotification& posted) {
      if (const Url* url = std::any_cast<Url>(&posted.object)) openURLs.push_back(url->absoluteString());
    });

    controller = PLMViewController::create(platform, PLMViewController::Options{package_.path(), {}, std::nullopt});
  }

  ~E2EHost() {
    NotificationCenter::defaultCenter().removeObserver(this);
    controller.reset();
    gtk_widget_destroy(window_);
    runFor(0.05);  // let WebKit take its views down
    PLMUserAgentUtil::resetForTesting();
  }

  E2EHost(const E2EHost&) = delete;
  E2EHost& operator=(const E2EHost&) = delete;

  // The host's view loads: engine, start-up plugins, start page. True when the page has
  // loaded and the page library fired deviceready.
  bool start(double seconds = 30) {
    controller->viewDidLoad();
    return runUntil([this] { return pageLoads >= 1; }, seconds) && waitFor("window.e2e && window.e2e.ready", seconds);
  }

  PLMUIWebViewEngine& engine() { return *std::dynamic_pointer_cast<PLMUIWebViewEngine>(controller->webViewEngine()); }
  WebKitGTKWebView& webView() { return *dynamic_cast<WebKitGTKWebView*>(engine().engineWebView()); }
  const std::string packagePath() const { return package_.path(); }
  GtkWidget* window() const { return window_; }
  GtkWidget* hostOverlay() const { return hostOverlay_; }
  // Builds the host again over the same package, with the platform as it is now (for a test
  // that swaps in a platform double before the view loads).
  void recreateController() {
    controller = PLMViewController::create(platform, PLMViewController::Options{package_.path(), {}, std::nullopt});
  }
  std::string pageURL(const std::string& page = "index.html") const {
    return "file://" + package_.path() + "/www/" + page;
  }

  // The string value of `script` (none when it is not a string, or nothing answered in time).
  std::optional<std::string> evaluate(const std::string& script, double seconds = 20) {
    bool answered = false;
    std::optional<std::string> value;
    engine().evaluateJavaScript(script, [&](const std::optional<std::string>& result, const std::optional<std::string>&) {
      value = result;
      answered = true;
    });
    if (!runUntil([&] { return answered; }, seconds)) return std::nullopt;
    return value;
  }

  // True once the page expression `condition` is truthy (checked every `interval` seconds).
  bool waitFor(const std::string& condition, double seconds = 60, double interval = 0.01) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const std::string script = "String(!!(" + condition + "))";
    while (std::chrono::steady_clock::now() < deadline) {
      if (evaluate(script) == std::optional<std::string>("true")) return true;
      runFor(interval);
    }
    return false;
  }

  // The JSON text of a page value.
  std::string json(const std::string& expression) {
    return evaluate("JSON.stringify(" + expression + ")").value_or("undefined");
  }

  GLibRunLoop runLoop;
  CountingQueue queue;
  testing::FakeUserDefaults defaults;
  Platform platform;
  std::shared_ptr<PLMViewController> controller;
  int pageLoads = 0;
  int resets = 0;
  std::vector<std::string> openURLs;

 private:
  testing::TemporaryPackage package_;
  GtkWidget* window_ = nullptr;
  GtkWidget* hostOverlay_ = nullptr;
  std::unique_ptr<WebKitGTKWebViewFactory> factory_;
};

}  // namespace pelmora::e2e
