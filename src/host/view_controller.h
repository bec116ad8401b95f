#pragma once
// The host: reads the app's configuration, owns the command queue, the command delegate,
// the web view engine and, through the plugin registry, every plugin; turns application
// lifecycle events into page events. Runs on the main thread.
//
// Life of a host: create() (common initialisation: queue, delegate, lifecycle subscriptions,
// version lines, config.xml), viewDidLoad() (services' start-up hooks, engine, start-up plugins,
// user-agent lock, start page), lifecycle events, destruction (subscriptions removed, lock
// released, plugins disposed). A fatal configuration error stops the host before its view
// loads: check fatalError() after create().
//
// The host is the bridge's host (bridge/bridge_host.h): the command queue and delegate reach
// it only through that interface.

#include "bridge/bridge_host.h"
#include "host/package_info.h"
#include "pelmora/plugin.h"
#include "pelmora/preferences.h"
#include "pelmora/url.h"
#include "platform/platform.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pelmora {

class PLMCommandQueue;
class PLMCommandDelegateImpl;
class PLMWebViewEngineProtocol;
class PLMXMLParser;
class PLMXMLParserDelegate;

using PLMPluginsMap = std::map<std::string, std::string>;  // lower-cased service name → class name

// Interface orientation codes and the names package information uses for them.
enum PLMInterfaceOrientation : int {
  PLMInterfaceOrientationPortrait = 1,
  PLMInterfaceOrientationPortraitUpsideDown = 2,
  PLMInterfaceOrientationLandscapeRight = 3,
  PLMInterfaceOrientationLandscapeLeft = 4,
};

class PLMViewController : public PLMBridgeHost, public std::enable_shared_from_this<PLMViewController> {
 public:
  struct Options {
    std::string bundlePath;  // the app package folder (holds config.xml and www/)
    PLMPackageInfo packageInfo;
    // `pelmora dev --url`: the dev server's page (a loopback http or https URL, see
    // devServerURLProblem) is the start page, and its origin's pages are the app's own.
    std::optional<Url> devServerURL;
  };

  static constexpr double kStartPageTimeoutSeconds = 20.0;

  // Constructs a host and runs its common initialisation.
  static std::shared_ptr<PLMViewController> create(const Platform& platform, Options options);
  ~PLMViewController() override;

  PLMViewController(const PLMViewController&) = delete;
  PLMViewController& operator=(const PLMViewController&) = delete;

  // The fatal configuration error met while starting, if any: the program reports it and exits.
  const std::optional<std::string>& fatalError() const { return fatalError_; }
  // Records a fatal configuration error met by a component (a plugin at start-up); the view
  // stops loading. The first error is kept.
  void setFatalError(const std::string& message) {
    if (!fatalError_) fatalError_ = message;
  }

  // Configuration.
  void loadSettings();
  // Reads config.xml again from the start with `delegate`, synchronously; the host's own
  // preferences, plugin map and start page are left alone. False on a fatal error.
  bool parseSettingsWithParser(PLMXMLParserDelegate& delegate);
  const std::shared_ptr<PLMXMLParser>& configParser() const { return configParser_; }

  // View.
  virtual void viewDidLoad();
  // Creates the web view engine when none was given.
  void createVuroView();
  std::optional<Url> appUrl();
  std::optional<Url> errorURL();
  std::string userAgent() override;
  std::int64_t& userAgentLockToken() { return userAgentLockToken_; }
  void viewDidUnload();

  // Orientations.
  static std::vector<int> parseInterfaceOrientations(const std::vector<std::string>& names);
  bool supportsOrientation(int orientation) const;
  int supportedInterfaceOrientations() const;
  bool shouldAutorotate() const { return true; }
  const std::vector<int>& supportedOrientations() const { return supportedOrientations_; }

  // Lifecycle.
  void onAppWillTerminate();
  void onAppWillResignActive();
  void onAppWillEnterForeground();
  void onAppDidBecomeActive();
  void onAppDidEnterBackground();

  // Registry.
  std::shared_ptr<PLMPlugin> getCommandInstance(const std::string& pluginName) override;
  void registerPlugin(const std::shared_ptr<PLMPlugin>& plugin, const std::string& className);
  const std::map<std::string, std::shared_ptr<PLMPlugin>>& pluginObjects() const { return pluginObjects_; }
  const std::shared_ptr<PLMPluginsMap>& pluginsMap() const { return pluginsMap_; }
  const std::shared_ptr<std::vector<std::string>>& startupPluginNames() const { return startupPluginNames_; }
  // Creates the start-up plugins in order, each timed.
  void createStartupPlugins();
  // Logs why the service `pluginName` has no plugin and what to do (host/service_diagnosis.h),
  // once per service name.
  void adviseOnMissingService(const std::string& pluginName) override;
  // The host's handling of a memory warning: purges only when no plugin has a pending
  // operation. Returns whether the purge ran.
  bool didReceiveMemoryWarning();

  const std::shared_ptr<PLMCommandQueue>& commandQueue() const override { return commandQueue_; }
  const std::shared_ptr<PLMCommandDelegateImpl>& commandDelegate() const override { return commandDelegate_; }
  const std::shared_ptr<PLMWebViewEngineProtocol>& webViewEngine() const override { return webViewEngine_; }
  void setWebViewEngine(std::shared_ptr<PLMWebViewEngineProtocol> engine) { webViewEngine_ = std::move(engine); }

  const std::shared_ptr<PLMSettings>& settings() const override { return settings_; }
  const std::string& wwwFolderName() const override { return wwwFolderName_; }
  const std::string& startPage() const { return startPage_; }
  const std::string& bundlePath() const override { return options_.bundlePath; }
  // Whether calls from the document at `documentURL` may run: only the app's own pages
  // (isAppOwnDocument, and the dev server's under `pelmora dev --url`) may; a refusal is
  // logged. None (an unknown document) is refused.
  // Main thread only (it remembers the last document it let through).
  bool mayUseBridge(const std::optional<Url>& documentURL) const override;
  // What a page that may not use the bridge is told for each of its calls.
  std::string bridgeRefusalText(const std::optional<Url>& documentURL) const override;
  // The dev server of `pelmora dev --url`, if any.
  const std::optional<Url>& devServerURL() const { return options_.devServerURL; }
  // Whether `url` is a page of the dev server (false when there is none).
  bool isDevServerPage(const Url& url) const;
  // False, with a log line, for a file page outside the package that may load in a frame of the
  // app's page. File pages may read each other (modules and fetch of the package's files need it),
  // so such a frame would share the app's origin and could call the bridge through its parent.
  bool mayLoadInFrame(const Url& url) const;
  const PLMPackageInfo& packageInfo() const { return options_.packageInfo; }
  const Platform& platform() const { return platform_; }

 protected:
  PLMViewController(const Platform& platform, Options options);
  // The common initialisation, at most once per instance.
  void commonInit();
  // The platform's own purge on memory warnings; nothing by default.
  virtual void purgeMemory() {}

  // Hands the web view factory the app's own web data folders (host/web_data_locations.h),
  // before the first web view is made.
  void giveWebViewsTheAppsDataStore();
  void printVersion();
  void printMultitaskingInfo();
  void loadStartPage();

  Platform platform_;
  Options options_;
  bool initialized_ = false;
  // Tells live view controllers apart in the user agent; a count, not an address.
  std::uint64_t instanceNumber_ = 0;
  std::optional<std::string> fatalError_;
  std::shared_ptr<PLMCommandQueue> commandQueue_;
  std::shared_ptr<PLMCommandDelegateImpl> commandDelegate_;
  std::shared_ptr<PLMWebViewEngineProtocol> webViewEngine_;
  std::shared_ptr<PLMXMLParser> configParser_;

  std::shared_ptr<PLMSettings> settings_ = std::make_shared<PLMSettings>();
  std::shared_ptr<PLMPluginsMap> pluginsMap_ = std::make_shared<PLMPluginsMap>();
  std::shared_ptr<std::vector<std::string>> startupPluginNames_ = std::make_shared<std::vector<std::string>>();
  std::map<std::string, std::shared_ptr<PLMPlugin>> pluginObjects_;
  std::string wwwFolderName_ = "www";
  std::string startPage_ = "index.html";
  std::optional<std::string> userAgent_;
  std::int64_t userAgentLockToken_ = 0;
  std::vector<int> supportedOrientations_;

 private:
  // The last document mayUseBridge let through, with the package folder and web folder name it
  // was judged against: every call of a page asks again, and the answer depends on these alone.
  struct ApprovedDocument {
    std::string document;
    std::string bundlePath;
    std::string wwwFolderName;
  };
  mutable std::optional<ApprovedDocument> approvedDocument_;
  // The lower-cased service names adviseOnMissingService has spoken about.
  std::set<std::string> advisedServices_;
};

// The application's own controller; adds nothing to the host.
class MainViewController : public PLMViewController {
 public:
  static std::shared_ptr<MainViewController> create(const Platform& platform, Options options);

 protected:
  using PLMViewController::PLMViewController;
};

}  // namespace pelmora
