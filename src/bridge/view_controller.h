#pragma once
// The host: owns the command queue, the command delegate, the web view engine and, through
// the plugin registry, every plugin. Runs on the main thread.

#include "pelmora/plugin.h"
#include "pelmora/preferences.h"
#include "platform/platform.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pelmora {

class PLMCommandQueue;
class PLMCommandDelegateImpl;
class PLMWebViewEngineProtocol;

using PLMPluginsMap = std::map<std::string, std::string>;  // lower-cased service name → class name

class PLMViewController : public std::enable_shared_from_this<PLMViewController> {
 public:
  struct Options {
    std::string bundlePath;  // the app package folder (holds config.xml and www/)
  };

  // Constructs a host and runs its common initialisation.
  static std::shared_ptr<PLMViewController> create(const Platform& platform, Options options);
  virtual ~PLMViewController();

  PLMViewController(const PLMViewController&) = delete;
  PLMViewController& operator=(const PLMViewController&) = delete;

  // Registry.
  std::shared_ptr<PLMPlugin> getCommandInstance(const std::string& pluginName);
  void registerPlugin(const std::shared_ptr<PLMPlugin>& plugin, const std::string& className);
  const std::map<std::string, std::shared_ptr<PLMPlugin>>& pluginObjects() const { return pluginObjects_; }
  const std::shared_ptr<PLMPluginsMap>& pluginsMap() const { return pluginsMap_; }
  const std::shared_ptr<std::vector<std::string>>& startupPluginNames() const { return startupPluginNames_; }
  // Creates the start-up plugins in order, each timed.
  void createStartupPlugins();
  // The host's handling of a memory warning: purges only when no plugin has a pending operation.
  // Returns whether the purge ran.
  bool didReceiveMemoryWarning();

  const std::shared_ptr<PLMCommandQueue>& commandQueue() const { return commandQueue_; }
  const std::shared_ptr<PLMCommandDelegateImpl>& commandDelegate() const { return commandDelegate_; }
  const std::shared_ptr<PLMWebViewEngineProtocol>& webViewEngine() const { return webViewEngine_; }
  void setWebViewEngine(std::shared_ptr<PLMWebViewEngineProtocol> engine) { webViewEngine_ = std::move(engine); }

  const std::shared_ptr<PLMSettings>& settings() const { return settings_; }
  const std::string& wwwFolderName() const { return wwwFolderName_; }
  const std::string& startPage() const { return startPage_; }
  const std::string& bundlePath() const { return options_.bundlePath; }
  virtual std::string userAgent();
  const Platform& platform() const { return platform_; }

 protected:
  PLMViewController(const Platform& platform, Options options);
  // The common initialisation, at most once per instance.
  void commonInit();
  // The platform's own purge on memory warnings (the URL cache and such); nothing by default.
  virtual void purgeMemory() {}

  Platform platform_;
  Options options_;
  bool initialized_ = false;
  std::shared_ptr<PLMCommandQueue> commandQueue_;
  std::shared_ptr<PLMCommandDelegateImpl> commandDelegate_;
  std::shared_ptr<PLMWebViewEngineProtocol> webViewEngine_;

  std::shared_ptr<PLMSettings> settings_ = std::make_shared<PLMSettings>();
  std::shared_ptr<PLMPluginsMap> pluginsMap_ = std::make_shared<PLMPluginsMap>();
  std::shared_ptr<std::vector<std::string>> startupPluginNames_ = std::make_shared<std::vector<std::string>>();
  std::map<std::string, std::shared_ptr<PLMPlugin>> pluginObjects_;
  std::string wwwFolderName_ = "www";
  std::string startPage_ = "index.html";
  std::string userAgent_;
};

}  // namespace pelmora
