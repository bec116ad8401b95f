/*
 * Wires a command queue, a command delegate and lazily made plugins around one host object. A
 * command's service name is lower-cased, mapped to a class name, and then to one plugin instance
 * per class, which is made on first use and disposed with the host. BridgeTestHost builds on this:
 * it fills in the platform, creates the host, hands it the engine and admits that engine's page to
 * the bridge.
 */
#include "fakes/fake_bridge_host.h"

#include "base/text.h"
#include "pelmora/plugin.h"

#include <utility>

namespace pelmora::testing {

std::shared_ptr<FakeBridgeHost> FakeBridgeHost::create(const Platform& platform, std::string bundlePath) {
  // The constructor is private, so std::make_shared cannot reach it. The host must already be
  // owned by a shared pointer here, since the queue and the delegate are both given one.
  std::shared_ptr<FakeBridgeHost> host(new FakeBridgeHost(platform, std::move(bundlePath)));
  // In the real host's order: the delegate takes the queue when it is made.
  host->commandQueue_ = std::make_shared<PLMCommandQueue>(host, host->platform_);
  host->commandDelegate_ = std::make_shared<PLMCommandDelegateImpl>(host, host->platform_);
  return host;
}

FakeBridgeHost::FakeBridgeHost(const Platform& platform, std::string bundlePath)
    : platform_(platform), bundlePath_(std::move(bundlePath)) {}

FakeBridgeHost::~FakeBridgeHost() {
  if (commandQueue_) commandQueue_->dispose();
  for (auto& [name, plugin] : plugins) plugin->dispose();
}

void FakeBridgeHost::mapService(const std::string& service, const std::string& className) {
  services_[lowercased(service)] = className;
}

std::shared_ptr<PLMPlugin> FakeBridgeHost::getCommandInstance(const std::string& pluginName) {
  auto entry = services_.find(lowercased(pluginName));
  if (entry == services_.end()) return nullptr;
  const std::string& className = entry->second;
  // Instances are kept by class name, so two services mapped to the same class share one plugin.
  if (auto existing = plugins.find(className); existing != plugins.end()) return existing->second;
  std::shared_ptr<PLMPlugin> plugin = PLMPluginClassTable::shared().construct(className, engine_);
  if (!plugin) return nullptr;
  plugin->setCommandDelegate(commandDelegate_);
  plugin->setClassName(className);
  // Stored before pluginInitialize runs, so a lookup of the same service from inside it finds this
  // instance instead of making a second one.
  plugins[className] = plugin;
  plugin->pluginInitialize();
  return plugin;
}

bool FakeBridgeHost::mayUseBridge(const std::optional<Url>& documentURL) const {
  // The question is recorded whatever the answer, including a missing URL, which is refused.
  checkedDocuments.push_back(documentURL);
  return documentURL && bridgeDocuments.contains(documentURL->absoluteString());
}

std::string FakeBridgeHost::bridgeRefusalText(const std::optional<Url>& documentURL) const {
  return kRefusalPrefix + (documentURL ? documentURL->absoluteString() : std::string("an unknown document"));
}

BridgeTestHost::BridgeTestHost(std::string bundlePath) {
  platform.runLoop = &runLoop;
  platform.clock = &runLoop;
  platform.backgroundQueue = &background;
  // The host keeps its own copy of the platform, so the run loop, clock and background queue must
  // be set before this call.
  bridgeHost = FakeBridgeHost::create(platform, bundlePath);
  bridgeHost->setWebViewEngine(engine);
  engine->currentURL = Url::fileURLWithPath(bundlePath + "/www/index.html");
  if (engine->currentURL) bridgeHost->bridgeDocuments.insert(engine->currentURL->absoluteString());
}

std::vector<std::string> BridgeTestHost::callbacks() const {
  std::vector<std::string> found;
  for (const auto& script : engine->scripts) {
    if (script.find("nativeCallback(") != std::string::npos) found.push_back(script);
  }
  return found;
}

}  // namespace pelmora::testing
