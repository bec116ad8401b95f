/*
 * Runs one hosted web app from configuration to shutdown. A static create builds the controller,
 * and commonInit subscribes it to application notifications and loads config.xml into the plugin
 * map, startup names and settings. viewDidLoad continues with startup hooks, web view and startup
 * plugins, then loads the start page when the user-agent lock is granted. Later the class finds
 * plugins by service name, decides which documents may use the bridge or load in a frame, and
 * passes lifecycle events to the page. A set fatalError_ stops the start-up.
 */
#include "host/view_controller.h"

#include "bridge/command_delegate_impl.h"
#include "bridge/command_queue.h"
#include "config/config_parser.h"
#include "host/app_document.h"
#include "base/text.h"
#include "base/timer.h"
#include "host/built_in_services.h"
#include "host/service_diagnosis.h"
#include "host/user_agent_util.h"
#include "host/web_data_locations.h"
#include "webview/web_view_engine_factory.h"
#include "pelmora/notification_center.h"
#include "pelmora/url_request.h"
#include "pelmora/web_view_engine.h"
#include "platform/application.h"
#include "base/log.h"
#include "platform/sandbox_directories.h"
#include "platform/web_view.h"

#include <atomic>
#include <filesystem>

namespace pelmora {

namespace {

constexpr int kVersionMajor = 4;
constexpr int kVersionMinor = 0;
constexpr int kVersionPatch = 1;

}  // namespace

// Construction takes two steps because commonInit calls shared_from_this, which needs a shared_ptr
// that already owns the object. The constructor could not do that work.
std::shared_ptr<PLMViewController> PLMViewController::create(const Platform& platform, Options options) {
  std::shared_ptr<PLMViewController> controller(new PLMViewController(platform, std::move(options)));
  controller->commonInit();
  return controller;
}

// Repeats the two steps for the derived type, since the base class's create would build a plain
// PLMViewController.
std::shared_ptr<MainViewController> MainViewController::create(const Platform& platform, Options options) {
  std::shared_ptr<MainViewController> controller(new MainViewController(platform, std::move(options)));
  controller->commonInit();
  return controller;
}

PLMViewController::PLMViewController(const Platform& platform, Options options)
    : platform_(platform), options_(std::move(options)) {
  // One counter serves the whole process, so the first controller gets number 1 and no number is
  // used twice. userAgent shows it.
  static std::atomic<std::uint64_t> created{0};
  instanceNumber_ = ++created;
}

PLMViewController::~PLMViewController() {
  // The notification handlers capture a bare this, so they have to be gone before the object is.
  NotificationCenter::defaultCenter().removeObserver(this);
  // Does nothing while the token is 0. Otherwise the next waiting host's callback may run inside
  // this call.
  PLMUserAgentUtil::releaseLock(&userAgentLockToken_);
  if (commandQueue_) commandQueue_->dispose();
  for (auto& [name, plugin] : pluginObjects_) plugin->dispose();
}

void PLMViewController::commonInit() {
  // A second run would register the observers again and replace the queue and the delegate.
  if (initialized_) return;
  commandQueue_ = std::make_shared<PLMCommandQueue>(shared_from_this(), platform_);
  commandDelegate_ = std::make_shared<PLMCommandDelegateImpl>(shared_from_this(), platform_);

  auto& center = NotificationCenter::defaultCenter();
  center.addObserver(this, kApplicationWillTerminateNotification, nullptr,
                     [this](const PLMNotification&) { onAppWillTerminate(); });
  center.addObserver(this, kApplicationWillResignActiveNotification, nullptr,
                     [this](const PLMNotification&) { onAppWillResignActive(); });
  center.addObserver(this, kApplicationDidBecomeActiveNotification, nullptr,
                     [this](const PLMNotification&) { onAppDidBecomeActive(); });
  center.addObserver(this, kApplicationWillEnterForegroundNotification, nullptr,
                     [this](const PLMNotification&) { onAppWillEnterForeground(); });
  center.addObserver(this, kApplicationDidEnterBackgroundNotification, nullptr,
                     [this](const PLMNotification&) { onAppDidEnterBackground(); });
  // A new document in the main frame: the calls of the page before it are no longer answered.
  center.addObserver(this, kPLMPluginResetNotification, nullptr, [this](const PLMNotification& notification) {
    auto engine = webViewEngine();
    // Another controller's web view may have sent this, so the sender is compared with this
    // controller's own.
    if (engine && notification.sender == engine->engineWebView()) commandDelegate_->pageDidReset();
  });
  // The application's memory warnings (GIO's memory monitor on Linux) reach the controller.
  center.addObserver(this, kApplicationDidReceiveMemoryWarningNotification, nullptr,
                     [this](const PLMNotification&) { didReceiveMemoryWarning(); });

  supportedOrientations_ = parseInterfaceOrientations(options_.packageInfo.supportedInterfaceOrientations);
  printVersion();
  printMultitaskingInfo();
  // The platform version warning concerns an old version of another phone system; every
  // Linux this host builds on is new enough, so it never applies here.
  initialized_ = true;
  // Runs last, so a broken config.xml still leaves a controller with its queue, delegate and
  // observers, plus fatalError_ to say why it cannot start.
  loadSettings();
}

void PLMViewController::printVersion() {
  logf("Kavrin Pelmora native platform version {} is starting.",
       fmt::format("{}.{}.{}", kVersionMajor, kVersionMinor, kVersionPatch));
}

// The App answer is the opposite of the setting: a value of true or 2 logs "App: NO", while 0,
// false or no value logs "App: YES".
void PLMViewController::printMultitaskingInfo() {
  const bool device = platform_.application && platform_.application->deviceSupportsMultitasking();
  bool exitsOnSuspend = false;
  // A number, or a boolean (<true/> in the property list), whose truth is a non-zero number.
  if (const auto& value = options_.packageInfo.exitsOnSuspend; value && value->is_number()) {
    exitsOnSuspend = value->get<double>() != 0;
  } else if (value && value->is_boolean()) {
    exitsOnSuspend = value->get<bool>();
  }
  logf("Multi-tasking -> Device: {}, App: {}", device ? "YES" : "NO", exitsOnSuspend ? "NO" : "YES");
}

// Configuration ------------------------------------------------------------------------------

namespace {
std::string configPath(const std::string& bundlePath) { return (std::filesystem::path(bundlePath) / "config.xml").string(); }
}  // namespace

// Fills the fields that the later steps dereference. On failure it returns before touching the
// map, names and settings, which is why viewDidLoad tests fatalError_ first.
void PLMViewController::loadSettings() {
  PLMConfigLoadResult result = loadConfigFile(configPath(bundlePath()));
  configParser_ = result.parser;
  if (!result.ok()) {
    // Nothing read from a broken file is used.
    fatalError_ = result.fatalError;
    logLine(*fatalError_);
    pluginObjects_.clear();
    return;
  }
  pluginsMap_ = result.config->pluginsDict();
  // The host's own services join the app's map before any lookup, so getCommandInstance needs just
  // this one table.
  addBuiltInServices(*pluginsMap_);
  startupPluginNames_ = result.config->startupPluginNames();
  settings_ = result.config->settings();
  wwwFolderName_ = "www";
  startPage_ = result.config->startPage().value_or("index.html");
  pluginObjects_.clear();
}

// Reads the same config.xml again, this time for the caller's delegate, and leaves the settings
// loaded earlier as they are.
bool PLMViewController::parseSettingsWithParser(PLMXMLParserDelegate& delegate) {
  PLMConfigReadResult result = parseFileWithDelegate(configPath(bundlePath()), delegate);
  configParser_ = result.parser;
  if (!result.ok()) {
    // The first fatal error is kept as the cause, while the log gets the latest one.
    if (!fatalError_) fatalError_ = result.fatalError;
    logLine(*result.fatalError);
    return false;
  }
  return true;
}

// View ----------------------------------------------------------------------------------------

void PLMViewController::viewDidLoad() {
  if (fatalError_) return;
  // The services' work before the web view exists (where it keeps the page's web storage,
  // among others), each by its class's name: the host knows none of them.
  PLMStartupHookContext startup{platform_, *settings_, *pluginsMap_, *startupPluginNames_};
  PLMStartupHookTable::shared().runHooks(startup);

  // The storage locations are handed over before the engine is created here. An engine that exists
  // already is kept.
  giveWebViewsTheAppsDataStore();
  if (!webViewEngine_) createVuroView();

  // Plugins come after the engine, because getCommandInstance passes webViewEngine_ to their
  // construction, and before the start page, so they exist when its scripts run.
  createStartupPlugins();
  // A startup plugin may have caused a fatal error; the lock is then not requested and no page
  // loads.
  if (fatalError_) return;

  // The callback can wait in the lock's queue longer than this controller lives, so it holds a
  // weak reference.
  std::weak_ptr<PLMViewController> weakSelf = weak_from_this();
  PLMUserAgentUtil::acquireLock([weakSelf](std::int64_t token) {
    auto self = weakSelf.lock();
    if (!self) {
      // The lock already belongs to this callback; returning without releasing it would block the
      // hosts queued behind it.
      PLMUserAgentUtil::releaseLock(&token);
      return;
    }
    // The token is stored first, so that viewDidUnload and the destructor can release the lock.
    // The user agent is set before the load because the web view takes it from the process-wide
    // default.
    self->userAgentLockToken_ = token;
    PLMUserAgentUtil::setUserAgent(self->userAgent(), token);
    self->loadStartPage();
  });
}

void PLMViewController::giveWebViewsTheAppsDataStore() {
  // The sandbox supplies the paths and the factory receives them; with either missing, nothing is
  // set.
  if (!platform_.sandbox || !platform_.webViewFactory) return;
  const bool forBackup = storesWebDataForBackup(platform_.userDefaults);
  // A factory without persistent storage (a test double) takes none; that is no error.
  platform_.webViewFactory->setWebsiteDataLocations(webDataLocations(*platform_.sandbox, forBackup));
}

// Stands in until the engine factory is linked in; the factory's definition replaces it.
__attribute__((weak)) std::shared_ptr<PLMWebViewEngineProtocol> newPelmoraViewWithFrame(PLMViewController&,
                                                                                      const PLMRect&) {
  // The null result leaves webViewEngine_ empty, and loadStartPage then returns without loading
  // anything.
  logLine("ERROR: No web view engine is available.");
  return nullptr;
}

void PLMViewController::createVuroView() {
  webViewEngine_ = newPelmoraViewWithFrame(*this, PLMRect{});
}

// Tries three targets in turn: the start page, the configured error page with the message in its
// query, and a bare HTML page that shows the message.
void PLMViewController::loadStartPage() {
  if (!webViewEngine_) return;
  if (auto url = appUrl()) {
    PLMURLRequest request(*url);
    request.mainDocumentURL = *url;
    request.timeoutInterval = kStartPageTimeoutSeconds;
    webViewEngine_->loadRequest(request);
    return;
  }
  const std::string message = fmt::format("ERROR: Start Page at '{}/{}' was not found.", wwwFolderName_, startPage_);
  logLine(message);
  if (auto error = errorURL()) {
    // Resolving a reference made of a query alone attaches the message to the error page's own
    // URL. If that fails, the bare HTML page below is used.
    if (auto target = error->resolve(fmt::format("?error={}", percentEscapeForQuery(message)))) {
      logLine(target->absoluteString());
      PLMURLRequest request(*target);
      request.mainDocumentURL = *target;
      webViewEngine_->loadRequest(request);
      return;
    }
  }
  webViewEngine_->loadHTMLString(fmt::format("<html><body> {} </body></html>", message), std::nullopt);
}

// The first source that applies wins: the dev server, a start page that is a full URL, a www
// folder that is a full URL, then a file of the package. Nothing is returned when the file is not
// found or a URL does not parse.
std::optional<Url> PLMViewController::appUrl() {
  if (options_.devServerURL) return options_.devServerURL;
  if (startPage_.find("://") != std::string::npos) return Url::parse(startPage_, Url::InvalidCharacters::Encode);
  if (wwwFolderName_.find("://") != std::string::npos) {
    return Url::parse(fmt::format("{}/{}", wwwFolderName_, startPage_), Url::InvalidCharacters::Encode);
  }
  // The start page as a relative reference: its path names the file, its query and fragment
  // are kept on the file URL.
  const std::size_t suffixStart = startPage_.find_first_of("?#");
  // For "index.html?tab=2#top" the suffix starts at 10, so the file looked up is "index.html" and
  // "?tab=2#top" is put back at the end. Without a suffix the whole text is the path.
  const std::string pagePath = startPage_.substr(0, suffixStart);
  std::optional<std::string> file;
  // Decoding follows the split, so an escaped "%3F" in a file name is not taken for the start of a
  // query. A name that cannot be decoded counts as not found.
  if (auto decoded = percentDecode(pagePath)) file = commandDelegate_->pathForResource(*decoded);
  if (!file) return std::nullopt;
  auto fileUrl = Url::fileURLWithPath(*file);
  if (!fileUrl) return std::nullopt;
  if (suffixStart == std::string::npos) return fileUrl;
  return fileUrl->resolve(startPage_.substr(suffixStart), Url::InvalidCharacters::Encode);
}

// Gives nothing when the setting is absent, is not a string or names a file that cannot be found;
// loadStartPage then shows its message directly.
std::optional<Url> PLMViewController::errorURL() {
  auto value = pelmoraSettingForKey(*settings_, "ErrorUrl");
  if (!value || !value->is_string()) return std::nullopt;
  const std::string text = value->get<std::string>();
  if (text.find("://") != std::string::npos) return Url::parse(text, Url::InvalidCharacters::Encode);
  auto reference = Url::parse(text, Url::InvalidCharacters::Encode);
  if (!reference) return std::nullopt;
  // Just the path is looked up, so a query or fragment in a relative setting does not reach the
  // resulting file URL.
  auto file = commandDelegate_->pathForResource(reference->path());
  if (!file) return std::nullopt;
  return Url::fileURLWithPath(*file);
}

std::string PLMViewController::userAgent() {
  // The text is built once for this controller, so a later change of settings or locale does not
  // alter it.
  if (userAgent_) return *userAgent_;
  std::string base;
  // An override replaces the platform's text, and the web view is then not asked for its own.
  if (auto value = pelmoraSettingForKey(*settings_, "OverrideUserAgent"); value && value->is_string()) {
    base = value->get<std::string>();
  } else {
    base = PLMUserAgentUtil::originalUserAgent();
  }
  if (auto append = pelmoraSettingForKey(*settings_, "AppendUserAgent"); append && append->is_string()) {
    // With the base "X" and the setting "Notes/2" the result is "X Notes/2"; without the setting,
    // controller 1 gets "X (1)".
    userAgent_ = fmt::format("{} {}", base, append->get<std::string>());
  } else {
    // The number tells this view controller's requests from another's; a heap address would
    // tell every server where the host's memory lies.
    userAgent_ = fmt::format("{} ({})", base, instanceNumber_);
  }
  return *userAgent_;
}

// Releasing a token of 0 is harmless, so this may run before the lock was granted, and the
// destructor may release again afterwards.
void PLMViewController::viewDidUnload() { PLMUserAgentUtil::releaseLock(&userAgentLockToken_); }

// Orientations --------------------------------------------------------------------------------

std::vector<int> PLMViewController::parseInterfaceOrientations(const std::vector<std::string>& names) {
  static const std::map<std::string, int> codes = {
      {"UIInterfaceOrientationPortrait", PLMInterfaceOrientationPortrait},
      {"UIInterfaceOrientationPortraitUpsideDown", PLMInterfaceOrientationPortraitUpsideDown},
      {"UIInterfaceOrientationLandscapeLeft", PLMInterfaceOrientationLandscapeLeft},
      {"UIInterfaceOrientationLandscapeRight", PLMInterfaceOrientationLandscapeRight},
  };
  std::vector<int> orientations;
  for (const auto& name : names) {
    // Names are matched exactly, case included, and unknown ones are skipped. A repeated name is
    // stored twice, which changes neither the test nor the mask.
    if (auto found = codes.find(name); found != codes.end()) orientations.push_back(found->second);
  }
  // Keeps the list from being empty, so a package without usable names is treated as portrait
  // only.
  if (orientations.empty()) orientations.push_back(PLMInterfaceOrientationPortrait);
  return orientations;
}

bool PLMViewController::supportsOrientation(int orientation) const {
  return std::find(supportedOrientations_.begin(), supportedOrientations_.end(), orientation) !=
         supportedOrientations_.end();
}

// Each supported code becomes the bit of that number: codes 1 and 3 give 2 + 8 = 10. Bit 0 stays
// clear.
int PLMViewController::supportedInterfaceOrientations() const {
  int mask = 0;
  for (int orientation : {1, 2, 3, 4}) {
    if (supportsOrientation(orientation)) mask |= 1 << orientation;
  }
  return mask;
}

// Lifecycle -----------------------------------------------------------------------------------

void PLMViewController::onAppWillResignActive() { commandDelegate_->evalJs("pelmora.fireDocumentEvent('resign');", false); }

void PLMViewController::onAppDidEnterBackground() {
  commandDelegate_->evalJs("pelmora.fireDocumentEvent('pause', null, true);", false);
}

void PLMViewController::onAppWillEnterForeground() {
  commandDelegate_->evalJs("pelmora.fireDocumentEvent('resume');");
  if (platform_.application) {
    // Text on the pasteboard is written back unchanged under the type "public.text"; without text
    // nothing is written.
    if (auto text = platform_.application->pasteboardString()) {
      platform_.application->setPasteboardString(*text, "public.text");
    }
  }
}

void PLMViewController::onAppDidBecomeActive() { commandDelegate_->evalJs("pelmora.fireDocumentEvent('active');"); }

void PLMViewController::onAppWillTerminate() {
  if (!platform_.sandbox) return;
  namespace fs = std::filesystem;
  const fs::path temporary = platform_.sandbox->temporaryDirectory();
  std::error_code error;
  // Top-level entries only: removing a folder removes everything in it, so the walk never
  // visits a path that is already gone.
  for (fs::directory_iterator it(temporary, error), end; !error && it != end; it.increment(error)) {
    const fs::path path = it->path();
    // Each removal has its own error code, so an entry that cannot be deleted is logged and the
    // walk goes on. The loop's error is reserved for the listing itself.
    std::error_code removeError;
    fs::remove_all(path, removeError);
    if (removeError) logf("Failed to delete: {} (error: {})", path.string(), removeError.message());
  }
}

// Registry ------------------------------------------------------------------------------------

std::shared_ptr<PLMPlugin> PLMViewController::getCommandInstance(const std::string& pluginName) {
  // The map's keys are lower-cased, so callers may spell a service in any case. An unmapped name
  // returns null without a log line here.
  auto entry = pluginsMap_->find(lowercased(pluginName));
  if (entry == pluginsMap_->end()) return nullptr;
  const std::string& className = entry->second;
  // Instances are kept by class and not by service, so two services mapped to the same class share
  // one plugin.
  if (auto existing = pluginObjects_.find(className); existing != pluginObjects_.end()) return existing->second;

  std::shared_ptr<PLMPlugin> plugin = PLMPluginClassTable::shared().construct(className, webViewEngine_);
  if (!plugin) {
    logf("PLMPlugin class {} (pluginName: {}) does not exist.", className, pluginName);
    return nullptr;
  }
  // Registration also initializes the plugin, so it is ready for use when it is returned.
  registerPlugin(plugin, className);
  return plugin;
}

// The controller, delegate and class name are set before pluginInitialize, which can therefore
// rely on them.
void PLMViewController::registerPlugin(const std::shared_ptr<PLMPlugin>& plugin, const std::string& className) {
  plugin->setViewController(shared_from_this());
  plugin->setCommandDelegate(commandDelegate_);
  plugin->setClassName(className);
  // Stored before it is initialized: if the plugin asks for its own service meanwhile,
  // getCommandInstance finds this instance instead of constructing another.
  pluginObjects_[className] = plugin;
  plugin->pluginInitialize();
}

void PLMViewController::createStartupPlugins() {
  if (startupPluginNames_->empty()) return;
  PLMTimer::start("TotalPluginStartup");
  // A copy: a plugin created here may append to the list.
  const std::vector<std::string> names = *startupPluginNames_;
  // A name added to the list during this loop is not created by it.
  for (const std::string& name : names) {
    PLMTimer::start(name);
    const bool created = getCommandInstance(name) != nullptr;
    PLMTimer::stop(name);
    // A startup service that cannot be created is explained in the log and does not stop the
    // others.
    if (!created) adviseOnMissingService(name);
    if (fatalError_) break;  // the host stops; the plugins after the failing one are not made
  }
  PLMTimer::stop("TotalPluginStartup");
}

void PLMViewController::adviseOnMissingService(const std::string& pluginName) {
  // Once per name, and for a bounded number of names: a page could call ever new ones.
  if (advisedServices_.size() >= 256 || !advisedServices_.insert(lowercased(pluginName)).second) return;
  // The facts borrow the plugin map by pointer, which is enough because they are used and dropped
  // within this call.
  MissingServiceFacts facts{pluginName, pluginsMap_.get(), PLMPluginClassTable::shared().classNames(), bundlePath()};
  for (const std::string& line : missingServiceAdvice(facts)) logLine(line);
}

// Accepts the app's own documents and the dev server's pages. An unknown document is refused, and
// each refusal is logged.
bool PLMViewController::mayUseBridge(const std::optional<Url>& documentURL) const {
  // The last approved document skips the path checks. The folders are compared as well, so an
  // approval does not outlive a change of bundle path or www folder.
  if (documentURL && approvedDocument_ && approvedDocument_->document == documentURL->absoluteString() &&
      approvedDocument_->bundlePath == bundlePath() && approvedDocument_->wwwFolderName == wwwFolderName_) {
    return true;
  }
  const std::string webFolder =
      (std::filesystem::path(bundlePath()) / wwwFolderName_).lexically_normal().string();
  // With a relative web folder the file test is left out, and a dev server page is then the one
  // thing that can pass.
  if (documentURL && ((std::filesystem::path(webFolder).is_absolute() && isAppOwnDocument(*documentURL, webFolder)) ||
                      isDevServerPage(*documentURL))) {
    // Only an approval is remembered; a refused document is examined afresh at its next call.
    approvedDocument_ = ApprovedDocument{documentURL->absoluteString(), bundlePath(), wwwFolderName_};
    return true;
  }
  const std::string source = documentURL ? documentURL->absoluteString() : std::string("an unknown document");
  logf("ERROR: Refused calls from {}: only the app's own pages may use the bridge.",
       source.size() > 200 ? source.substr(0, 200) + "..." : source);
  return false;
}

// Words the refusal for the caller and decides nothing itself. The address is cut at 200 bytes, as
// in the log.
std::string PLMViewController::bridgeRefusalText(const std::optional<Url>& documentURL) const {
  std::string source = documentURL ? documentURL->absoluteString() : std::string("this page");
  if (source.size() > 200) source = source.substr(0, 200) + "...";
  // The dev server is mentioned when one is configured, so the text names the origins that
  // mayUseBridge accepts.
  const std::string own = options_.devServerURL
                              ? fmt::format("the app's own pages and those of its dev server {}",
                                            webOriginText(*options_.devServerURL))
                              : std::string("the app's own pages (files of its www/ folder)");
  return fmt::format("{} may not call the app's native services: only {} may use the bridge.", source, own);
}

bool PLMViewController::isDevServerPage(const Url& url) const {
  return options_.devServerURL && isDevServerDocument(url, *options_.devServerURL);
}

bool PLMViewController::mayLoadInFrame(const Url& url) const {
  // URLs of other schemes pass, since this rule concerns files alone. Loading in a frame does not
  // grant the bridge, which mayUseBridge decides separately.
  if (!url.isFileURL()) return true;
  const std::string webFolder =
      (std::filesystem::path(bundlePath()) / wwwFolderName_).lexically_normal().string();
  if (std::filesystem::path(webFolder).is_absolute() && isAppOwnDocument(url, webFolder)) return true;
  const std::string source = url.absoluteString();
  logf("ERROR: Refused to load {} in a frame: only the app's own file pages load in frames.",
       source.size() > 200 ? source.substr(0, 200) + "..." : source);
  return false;
}

// Returns whether memory was purged. A single busy plugin postpones the purge for all, and nothing
// here retries it later; the next warning asks the plugins again.
bool PLMViewController::didReceiveMemoryWarning() {
  bool pending = false;
  for (const auto& [className, plugin] : pluginObjects_) {
    if (plugin->hasPendingOperation()) {
      logf("Plugin '{}' has a pending operation, memory purge is delayed for didReceiveMemoryWarning.", className);
      // The loop goes on after the first busy plugin, so the log names each one that holds up the
      // purge.
      pending = true;
    }
  }
  if (pending) return false;
  purgeMemory();
  return true;
}

}  // namespace pelmora
