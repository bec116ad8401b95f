/*
 * Connects plugins to application notifications and keeps two process-wide tables keyed by class
 * name. A plugin subscribes when constructed, offers its registered actions by name and
 * unsubscribes when destroyed. One table builds plugins from registered constructors, the other
 * runs start-up hooks and reports which ones ran. In both, registering a name again replaces the
 * earlier entry.
 */
#include "pelmora/plugin.h"

#include <algorithm>
#include <exception>

#include "base/log.h"
#include "bridge/running_action.h"
#include "pelmora/web_view_engine.h"

namespace pelmora {

// The callbacks capture a raw `this`, which is also the observer key the destructor removes;
// without that removal a later notification would call into a destroyed plugin. The reset observer
// is registered with the engine's own web view as the object, or null when there is no engine.
PLMPlugin::PLMPlugin(const std::shared_ptr<PLMWebViewEngineProtocol>& engine) {
  auto& center = NotificationCenter::defaultCenter();
  center.addObserver(this, kApplicationWillTerminateNotification, nullptr,
                     [this](const PLMNotification&) { onAppTerminate(); });
  center.addObserver(this, kApplicationDidReceiveMemoryWarningNotification, nullptr,
                     [this](const PLMNotification&) { onMemoryWarning(); });
  center.addObserver(this, kPLMPluginHandleOpenURLNotification, nullptr,
                     [this](const PLMNotification& notification) { handleOpenURL(notification); });
  center.addObserver(this, kPLMPluginResetNotification, engine ? engine->engineWebView() : nullptr,
                     [this](const PLMNotification&) { onReset(); });
  webViewEngine_ = engine;
}

PLMPlugin::~PLMPlugin() { NotificationCenter::defaultCenter().removeObserver(this); }

// Releases only these two links. The notification observers stay until the destructor, so
// callbacks can still arrive after this and find both empty.
void PLMPlugin::dispose() {
  viewController_.reset();
  commandDelegate_.reset();
}

WebView* PLMPlugin::webView() const {
  auto engine = webViewEngine();
  return engine ? engine->engineWebView() : nullptr;
}

// The result points into actions_, so it must not be used after the plugin is gone; an unknown
// name gives null.
const PLMPlugin::Action* PLMPlugin::actionNamed(std::string_view name) const {
  auto found = actions_.find(name);
  return found == actions_.end() ? nullptr : &found->second;
}

void PLMPlugin::registerAction(std::string name, Action action) { actions_[std::move(name)] = std::move(action); }

PLMPluginClassTable& PLMPluginClassTable::shared() {
  // Built on the first call, so code that registers during static initialisation finds a
  // constructed table whatever the order of the source files.
  static PLMPluginClassTable table;
  return table;
}

bool PLMPluginClassTable::registerClass(std::string className, Constructor constructor) {
  // Must come before the next line, which moves className away.
  notePluginClassRegistered(className);
  constructors_[std::move(className)] = std::move(constructor);
  return true;
}

bool PLMPluginClassTable::hasClass(const std::string& className) const { return constructors_.contains(className); }

std::vector<std::string> PLMPluginClassTable::classNames() const {
  std::vector<std::string> names;
  names.reserve(constructors_.size());
  for (const auto& [name, constructor] : constructors_) names.push_back(name);
  // Sorted so that the answer does not depend on the map's iteration order.
  std::sort(names.begin(), names.end());
  return names;
}

std::shared_ptr<PLMPlugin> PLMPluginClassTable::construct(
    const std::string& className, const std::shared_ptr<PLMWebViewEngineProtocol>& engine) const {
  auto found = constructors_.find(className);
  // An empty constructor is treated like an unknown name, although hasClass() answers true for it.
  if (found == constructors_.end() || !found->second) return nullptr;
  return found->second(engine);
}

PLMStartupHookTable& PLMStartupHookTable::shared() {
  static PLMStartupHookTable table;
  return table;
}

bool PLMStartupHookTable::registerHook(std::string className, PLMStartupHookScope scope, Hook hook) {
  hooks_[std::move(className)] = Entry{scope, std::move(hook)};
  return true;
}

std::vector<std::string> PLMStartupHookTable::classNames() const {
  std::vector<std::string> names;
  names.reserve(hooks_.size());
  for (const auto& [name, entry] : hooks_) names.push_back(name);
  return names;
}

std::vector<std::string> PLMStartupHookTable::runHooks(PLMStartupHookContext& context) const {
  std::vector<std::string> ran;
  for (const auto& hook : hooks_) {
    // Named, not bound: a structured binding cannot be captured by the lambda below in C++20.
    const std::string& className = hook.first;
    const auto& entry = hook.second;
    if (!entry.hook) continue;
    // Compares the class name with the mapped values of `services`, not with its keys.
    if (entry.scope == PLMStartupHookScope::AppsThatMapTheClass &&
        std::none_of(context.services.begin(), context.services.end(),
                     [&](const auto& service) { return service.second == className; })) {
      continue;
    }
    // The host is starting on the main loop's turn: nothing may escape into it.
    try {
      entry.hook(context);
    } catch (const std::exception& error) {
      logf("ERROR: The start-up hook of '{}' failed: {}", className, error.what());
    } catch (...) {
      logf("ERROR: The start-up hook of '{}' failed.", className);
    }
    // Reached after a failure as well, so the returned names include hooks that threw; only empty
    // or out-of-scope hooks are left out.
    ran.push_back(className);
  }
  return ran;
}

}  // namespace pelmora
