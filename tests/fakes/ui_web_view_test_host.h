/*
 * Wires the fakes into one Platform and creates a view controller on it; a test then calls
 * createEngine() and reads what happened through view(), callbacks() and the lists from observe().
 * The platform holds plain pointers to the host's own members, so they must be set before the
 * controller is created and stay alive until it is gone. The default notification center and the
 * user agent state outlive a host, so the destructor clears what this one left there.
 */
#pragma once
// A host whose web view engine is the real PLMUIWebViewEngine over scripted web views: the
// manual run loop and background queue, a recording application, in-memory user defaults, a
// captured log and an app package in a temporary folder.

#include "bridge/command_queue.h"
#include "base/text.h"
#include "webview/ui_web_view_engine.h"
#include "host/user_agent_util.h"
#include "host/view_controller.h"
#include "webview/web_view_engine_factory.h"
#include "fakes/fake_application.h"
#include "fakes/fake_user_defaults.h"
#include "fakes/log_capture.h"
#include "fakes/manual_background_queue.h"
#include "fakes/manual_run_loop.h"
#include "fakes/scripted_web_view.h"
#include "fakes/test_host.h"
#include "pelmora/notification_center.h"

#include <memory>
#include <string>
#include <vector>

namespace pelmora::testing {

inline const char kFetchScript[] = "pelmora.require('pelmora/exec').nativeFetchMessages()";

struct EngineHost {
  explicit EngineHost(const std::string& configXml = "<widget id=\"org.example.test\"></widget>")
      : package(configXml) {
    PLMUserAgentUtil::resetForTesting();
    platform.runLoop = &runLoop;
    platform.clock = &runLoop;
    platform.backgroundQueue = &background;
    platform.application = &application;
    platform.userDefaults = &defaults;
    platform.webViewFactory = &factory;
    controller = PLMViewController::create(platform, PLMViewController::Options{package.path(), {}, std::nullopt});
    // Drops whatever was logged while the controller was being created, so a test sees its own
    // lines alone.
    log.clear();
  }
  ~EngineHost() {
    // Runs before the members are destroyed, so a post made during their teardown cannot write to
    // a freed list.
    for (const void* observer : observers) NotificationCenter::defaultCenter().removeObserver(observer);
    PLMUserAgentUtil::resetForTesting();
  }

  // The host's newPelmoraViewWithFrame:.
  std::shared_ptr<PLMUIWebViewEngine> createEngine(const PLMRect& frame = {0, 0, 320, 480}) {
    auto created = newPelmoraViewWithFrame(*controller, frame);
    // The cast gives null when the controller made another kind of engine; a second call replaces
    // the engine kept here.
    engine = std::dynamic_pointer_cast<PLMUIWebViewEngine>(created);
    return engine;
  }
  ScriptedWebView& view() { return factory.last(); }

  // The key is stored in lower case and the class name as given: "File" becomes "file".
  void mapService(const std::string& service, const std::string& className) {
    (*controller->pluginsMap())[lowercased(service)] = className;
  }
  void setPreference(const std::string& name, Json value) { setPelmoraSetting(*controller->settings(), std::move(value), name); }

  // Records every post of `name` (its object as a URL text, when it is one).
  std::vector<std::string>& observe(const std::string& name) {
    auto& posts = observed.emplace_back(std::make_unique<std::vector<std::string>>());
    std::vector<std::string>* sink = posts.get();
    // The list lives on the heap, so its address survives growth of `observed` and can serve as a
    // unique token for removing the observer.
    const void* token = sink;
    observers.push_back(token);
    NotificationCenter::defaultCenter().addObserver(token, name, nullptr, [sink](const PLMNotification& notification) {
      if (const Url* url = std::any_cast<Url>(&notification.object)) {
        sink->push_back(url->absoluteString());
      } else {
        sink->push_back(notification.sender ? "sender" : "no sender");
      }
    });
    return *sink;
  }

  // Scripts evaluated that deliver results.
  std::vector<std::string> callbacks() {
    std::vector<std::string> found;
    for (const auto& script : view().scripts) {
      if (script.find("nativeCallback(") != std::string::npos) found.push_back(script);
    }
    return found;
  }

  // Members go in reverse order: the engine and controller are released before the platform and
  // the fakes it points to.
  LogCapture log;
  TemporaryPackage package;
  ManualRunLoop runLoop;
  ManualBackgroundQueue background;
  FakeApplication application;
  FakeUserDefaults defaults;
  ScriptedWebViewFactory factory{&runLoop};
  Platform platform;
  std::shared_ptr<PLMViewController> controller;
  std::shared_ptr<PLMUIWebViewEngine> engine;
  std::vector<std::unique_ptr<std::vector<std::string>>> observed;
  std::vector<const void*> observers;
};

}  // namespace pelmora::testing
