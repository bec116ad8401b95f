#pragma once
// A host for the bridge alone (bridge/bridge_host.h), with no view controller and no config.xml:
// it owns a command queue and a command delegate, hands them the engine it is given, makes the
// plugins of the services a test maps from the plugin class table, and answers the document
// check from the documents it is told may use the bridge. Tests and benchmarks of the bridge
// run on it; BridgeTestHost below puts it on the deterministic doubles.

#include "bridge/bridge_host.h"
#include "bridge/command_delegate_impl.h"
#include "bridge/command_queue.h"
#include "fakes/log_capture.h"
#include "fakes/manual_background_queue.h"
#include "fakes/manual_run_loop.h"
#include "fakes/scripted_engine.h"
#include "platform/platform.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pelmora::testing {

class FakeBridgeHost final : public PLMBridgeHost, public std::enable_shared_from_this<FakeBridgeHost> {
 public:
  // A host with its queue and delegate over `platform`, which must outlive it. `bundlePath`
  // is the package folder pathForResource looks in ("" when a test needs none).
  static std::shared_ptr<FakeBridgeHost> create(const Platform& platform, std::string bundlePath = "");
  // Lets its queue and plugins go, as the real host does.
  ~FakeBridgeHost() override;

  const std::shared_ptr<PLMWebViewEngineProtocol>& webViewEngine() const override { return engine_; }
  const std::shared_ptr<PLMCommandQueue>& commandQueue() const override { return commandQueue_; }
  const std::shared_ptr<PLMCommandDelegateImpl>& commandDelegate() const override { return commandDelegate_; }
  // Made from the class table for a mapped service, registered with the delegate, kept.
  std::shared_ptr<PLMPlugin> getCommandInstance(const std::string& pluginName) override;
  void adviseOnMissingService(const std::string& pluginName) override { advisedServices.push_back(pluginName); }
  // True for the documents in `bridgeDocuments` (compared as absolute URL texts); each
  // document asked about is recorded.
  bool mayUseBridge(const std::optional<Url>& documentURL) const override;
  std::string bridgeRefusalText(const std::optional<Url>& documentURL) const override;
  const std::shared_ptr<PLMSettings>& settings() const override { return settings_; }
  std::string userAgent() override { return agent; }
  const std::string& bundlePath() const override { return bundlePath_; }
  const std::string& wwwFolderName() const override { return wwwFolderName_; }

  void setWebViewEngine(std::shared_ptr<PLMWebViewEngineProtocol> engine) { engine_ = std::move(engine); }
  // Maps the service `service` (any capitals) to the plugin class `className`.
  void mapService(const std::string& service, const std::string& className);
  // The text each refused call is answered with, before the document's URL.
  static constexpr char kRefusalPrefix[] = "Refused by the fake host: ";

  std::set<std::string> bridgeDocuments;
  mutable std::vector<std::optional<Url>> checkedDocuments;  // main thread only
  std::vector<std::string> advisedServices;
  std::string agent = "FakeBridgeHost/1.0";
  std::map<std::string, std::shared_ptr<PLMPlugin>> plugins;  // by class name

 private:
  FakeBridgeHost(const Platform& platform, std::string bundlePath);

  Platform platform_;
  std::string bundlePath_;
  std::string wwwFolderName_ = "www";
  std::shared_ptr<PLMSettings> settings_ = std::make_shared<PLMSettings>();
  std::map<std::string, std::string> services_;  // lower-cased service name → class name
  std::shared_ptr<PLMWebViewEngineProtocol> engine_;
  std::shared_ptr<PLMCommandQueue> commandQueue_;
  std::shared_ptr<PLMCommandDelegateImpl> commandDelegate_;
};

// The bridge on the deterministic doubles: manual run loop and clock, manual background
// queue, scripted engine, captured log. The engine shows a page of the app, which may use the
// bridge; tests map services and drive the queue and the delegate.
struct BridgeTestHost {
  // The page the engine shows: file://<bundle>/www/index.html.
  explicit BridgeTestHost(std::string bundlePath = "/nonexistent/app");

  void mapService(const std::string& service, const std::string& className) {
    bridgeHost->mapService(service, className);
  }
  PLMCommandQueue& queue() { return *bridgeHost->commandQueue(); }
  PLMCommandDelegateImpl& delegate() { return *bridgeHost->commandDelegate(); }
  // Scripts handed to the engine that deliver results (nativeCallback expressions).
  std::vector<std::string> callbacks() const;

  LogCapture log;
  ManualRunLoop runLoop;
  ManualBackgroundQueue background;
  Platform platform;
  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
  std::shared_ptr<FakeBridgeHost> bridgeHost;
};

}  // namespace pelmora::testing
