#pragma once
// The base of every native service.
//
// A plugin is constructed with the web view engine (it subscribes to the host notifications
// then), registered with its host (links to the host view controller and command delegate
// set, pluginInitialize called), serves actions and hooks on the main thread, is disposed
// when its host goes away and finally destroyed with the host's registry.
//
// Actions are member functions taking one command, registered by name in the constructor:
//
//   class PLMEcho : public PLMPlugin {
//    public:
//     explicit PLMEcho(const std::shared_ptr<PLMWebViewEngineProtocol>& engine) : PLMPlugin(engine) {
//       registerAction("echo", &PLMEcho::echo);
//     }
//     void echo(const PLMInvokedUrlCommand& command);
//   };
//   PLM_REGISTER_PLUGIN_CLASS(PLMEcho);   // in the .cc file: makes the class constructible by name
//
// Links back to the host are weak: a plugin never keeps its host alive.

#include "pelmora/invoked_url_command.h"
#include "pelmora/notification_center.h"
#include "pelmora/url_request.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pelmora {

class PLMViewController;
class PLMCommandDelegate;
class PLMWebViewEngineProtocol;
class WebView;

class PLMPlugin {
 public:
  using Action = std::function<void(const PLMInvokedUrlCommand&)>;

  // initWithWebViewEngine: subscribes to application termination, memory warnings, open-URL
  // requests (from any sender) and plugin resets (from the engine's web view).
  explicit PLMPlugin(const std::shared_ptr<PLMWebViewEngineProtocol>& engine);
  virtual ~PLMPlugin();

  PLMPlugin(const PLMPlugin&) = delete;
  PLMPlugin& operator=(const PLMPlugin&) = delete;

  virtual void pluginInitialize() {}
  // Clears the links to the host view controller and the command delegate.
  virtual void dispose();
  // The engine's web view, or null without an engine.
  virtual WebView* webView() const;
  virtual void handleOpenURL(const PLMNotification& notification) {}
  virtual void onAppTerminate() {}
  virtual void onMemoryWarning() {}
  virtual void onReset() {}
  // The navigation hook, asked for every navigation of the web view (main frame and frames):
  // true lets it load, false refuses it. The base answers none, meaning this plugin does not
  // offer the hook; a plugin that offers it answers true or false for every request.
  virtual std::optional<bool> shouldOverrideLoadWithRequest(const PLMURLRequest& request, int navigationType) {
    return std::nullopt;
  }

  bool hasPendingOperation() const { return hasPendingOperation_; }
  void setHasPendingOperation(bool pending) { hasPendingOperation_ = pending; }

  std::shared_ptr<PLMWebViewEngineProtocol> webViewEngine() const { return webViewEngine_.lock(); }
  std::shared_ptr<PLMViewController> viewController() const { return viewController_.lock(); }
  std::shared_ptr<PLMCommandDelegate> commandDelegate() const { return commandDelegate_.lock(); }
  void setWebViewEngine(const std::shared_ptr<PLMWebViewEngineProtocol>& engine) { webViewEngine_ = engine; }
  void setViewController(const std::shared_ptr<PLMViewController>& controller) { viewController_ = controller; }
  void setCommandDelegate(const std::shared_ptr<PLMCommandDelegate>& delegate) { commandDelegate_ = delegate; }

  // The class name the plugin was registered under (empty before registration).
  const std::string& className() const { return className_; }
  void setClassName(std::string name) { className_ = std::move(name); }

  // The action registered under `name` (the action name without its colon), or null.
  const Action* actionNamed(std::string_view name) const;

 protected:
  struct WithoutSubscriptions {};
  // Plain construction without the subscriptions, for objects that join the registry on
  // their own terms (the web view engine).
  explicit PLMPlugin(WithoutSubscriptions) {}

  void registerAction(std::string name, Action action);
  template <typename P>
  void registerAction(std::string name, void (P::*method)(const PLMInvokedUrlCommand&)) {
    P* self = static_cast<P*>(this);
    registerAction(std::move(name), Action([self, method](const PLMInvokedUrlCommand& command) { (self->*method)(command); }));
  }

 private:
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  std::weak_ptr<PLMWebViewEngineProtocol> webViewEngine_;
  std::weak_ptr<PLMViewController> viewController_;
  std::weak_ptr<PLMCommandDelegate> commandDelegate_;
  bool hasPendingOperation_ = false;
  std::string className_;
  std::unordered_map<std::string, Action, StringHash, std::equal_to<>> actions_;
};

// The table of plugin classes constructible by name. Each plugin fills it from a static
// initialiser (PLM_REGISTER_PLUGIN_CLASS); the registry constructs from it.
class PLMPluginClassTable {
 public:
  using Constructor = std::function<std::shared_ptr<PLMPlugin>(const std::shared_ptr<PLMWebViewEngineProtocol>&)>;

  static PLMPluginClassTable& shared();

  // Returns true, so it can initialise a static. A later registration of a name replaces
  // the earlier one.
  bool registerClass(std::string className, Constructor constructor);
  bool hasClass(const std::string& className) const;
  // Every registered class name, sorted.
  std::vector<std::string> classNames() const;
  // A new instance of the class, or null when no such class exists or its constructor
  // yields nothing.
  std::shared_ptr<PLMPlugin> construct(const std::string& className,
                                       const std::shared_ptr<PLMWebViewEngineProtocol>& engine) const;

 private:
  std::unordered_map<std::string, Constructor> constructors_;
};

}  // namespace pelmora

#define PLM_REGISTER_PLUGIN_CLASS(ClassName)                                                              \
  [[maybe_unused]] static const bool plm_registered_##ClassName =                                         \
      ::pelmora::PLMPluginClassTable::shared().registerClass(                                             \
          #ClassName,                                                                                     \
          [](const std::shared_ptr<::pelmora::PLMWebViewEngineProtocol>& engine)                         \
              -> std::shared_ptr<::pelmora::PLMPlugin> { return std::make_shared<ClassName>(engine); })
