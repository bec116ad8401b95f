/*
 * Keeps one plugin instance per class and creates it on first request. A service name is
 * lower-cased and looked up in the plugins map, and the class name found there is the key under
 * which the instance is stored. Start-up creation takes the same path, while memory warnings and
 * destruction walk the stored instances.
 */
#include "bridge/view_controller.h"

#include "bridge/command_delegate_impl.h"
#include "bridge/command_queue.h"
#include "bridge/text.h"
#include "bridge/timer.h"
#include "platform/log.h"

namespace pelmora {

std::shared_ptr<PLMViewController> PLMViewController::create(const Platform& platform, Options options) {
  std::shared_ptr<PLMViewController> controller(new PLMViewController(platform, std::move(options)));
  // The queue and the delegate are built with shared_from_this(), which works only once a
  // shared_ptr owns the object, so this cannot move into the constructor.
  controller->commonInit();
  return controller;
}

PLMViewController::PLMViewController(const Platform& platform, Options options)
    : platform_(platform), options_(std::move(options)) {}

PLMViewController::~PLMViewController() {
  // Null when commonInit never ran. The queue is disposed before the plugins.
  if (commandQueue_) commandQueue_->dispose();
  for (auto& [name, plugin] : pluginObjects_) plugin->dispose();
}

void PLMViewController::commonInit() {
  if (initialized_) return;
  commandQueue_ = std::make_shared<PLMCommandQueue>(shared_from_this(), platform_);
  commandDelegate_ = std::make_shared<PLMCommandDelegateImpl>(shared_from_this(), platform_);
  initialized_ = true;
}

std::shared_ptr<PLMPlugin> PLMViewController::getCommandInstance(const std::string& pluginName) {
  auto entry = pluginsMap_->find(lowercased(pluginName));
  if (entry == pluginsMap_->end()) return nullptr;
  const std::string& className = entry->second;
  // Instances are keyed by class, so two service names mapped to one class share a plugin.
  if (auto existing = pluginObjects_.find(className); existing != pluginObjects_.end()) return existing->second;

  std::shared_ptr<PLMPlugin> plugin = PLMPluginClassTable::shared().construct(className, webViewEngine_);
  if (!plugin) {
    logf("PLMPlugin class {} (pluginName: {}) does not exist.", className, pluginName);
    return nullptr;
  }
  registerPlugin(plugin, className);
  return plugin;
}

void PLMViewController::registerPlugin(const std::shared_ptr<PLMPlugin>& plugin, const std::string& className) {
  plugin->setViewController(shared_from_this());
  plugin->setCommandDelegate(commandDelegate_);
  plugin->setClassName(className);
  // Stored before pluginInitialize, so that a lookup of this class made from there finds this
  // instance instead of constructing a second one.
  pluginObjects_[className] = plugin;
  plugin->pluginInitialize();
}

void PLMViewController::createStartupPlugins() {
  if (startupPluginNames_->empty()) return;
  PLMTimer::start("TotalPluginStartup");
  // A copy: a plugin created here may append to the list.
  const std::vector<std::string> names = *startupPluginNames_;
  for (const std::string& name : names) {
    PLMTimer::start(name);
    getCommandInstance(name);
    PLMTimer::stop(name);
  }
  PLMTimer::stop("TotalPluginStartup");
}

bool PLMViewController::didReceiveMemoryWarning() {
  bool pending = false;
  // Runs through to the end even after a hit, so that each plugin holding up the purge is logged.
  for (const auto& [className, plugin] : pluginObjects_) {
    if (plugin->hasPendingOperation()) {
      logf("Plugin '{}' has a pending operation, memory purge is delayed for didReceiveMemoryWarning.", className);
      pending = true;
    }
  }
  if (pending) return false;
  purgeMemory();
  return true;
}

std::string PLMViewController::userAgent() { return userAgent_; }

}  // namespace pelmora
