#include "pelmora/plugin.h"

#include "bridge/running_action.h"
#include "pelmora/web_view_engine.h"

namespace pelmora {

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

void PLMPlugin::dispose() {
  viewController_.reset();
  commandDelegate_.reset();
}

WebView* PLMPlugin::webView() const {
  auto engine = webViewEngine();
  return engine ? engine->engineWebView() : nullptr;
}

const PLMPlugin::Action* PLMPlugin::actionNamed(std::string_view name) const {
  auto found = actions_.find(name);
  return found == actions_.end() ? nullptr : &found->second;
}

void PLMPlugin::registerAction(std::string name, Action action) { actions_[std::move(name)] = std::move(action); }

PLMPluginClassTable& PLMPluginClassTable::shared() {
  static PLMPluginClassTable table;
  return table;
}

bool PLMPluginClassTable::registerClass(std::string className, Constructor constructor) {
  notePluginClassRegistered(className);
  constructors_[std::move(className)] = std::move(constructor);
  return true;
}

bool PLMPluginClassTable::hasClass(const std::string& className) const { return constructors_.contains(className); }

std::shared_ptr<PLMPlugin> PLMPluginClassTable::construct(
    const std::string& className, const std::shared_ptr<PLMWebViewEngineProtocol>& engine) const {
  auto found = constructors_.find(className);
  if (found == constructors_.end() || !found->second) return nullptr;
  return found->second(engine);
}

}  // namespace pelmora
