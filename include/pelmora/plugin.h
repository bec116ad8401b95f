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
//
// A service that has work to do before the web view exists (and before any plugin is made)
// registers a start-up hook under its class's name, beside its class (PLMStartupHookTable
// below says when the host runs it):
//
//   void prepareEcho(PLMStartupHookContext& context) { ... }
//   PLM_REGISTER_STARTUP_HOOK(PLMEcho, PLMStartupHookScope::AppsThatMapTheClass, prepareEcho);

#include "pelmora/invoked_url_command.h"
#include "pelmora/notification_center.h"
#include "pelmora/preferences.h"
#include "pelmora/url_request.h"

#include <functional>
#include <map>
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
struct Platform;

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

// When a start-up hook runs: for every app, or only for the apps whose configuration maps a
// service to the hook's class.
enum class PLMStartupHookScope {
  EveryApp,
  AppsThatMapTheClass,
};

// What a start-up hook is given. Everything it names belongs to the host and lives while the
// hook runs.
struct PLMStartupHookContext {
  const Platform& platform;
  // The app's preferences as config.xml gave them; a hook may settle a value its service
  // reads later.
  PLMSettings& settings;
  // The app's services: lower-cased service name → class name (config.xml's <feature>s and
  // the built-in services).
  const std::map<std::string, std::string>& services;
  // The services the host makes as the app starts, in order (config.xml's onload ones); a hook
  // may append one of the app's services.
  std::vector<std::string>& startupPluginNames;
};

// The table of start-up hooks, filled from static initialisers (PLM_REGISTER_STARTUP_HOOK).
// The host runs them once as its view loads, on the main thread, after it has read config.xml
// and before it makes the web view: in the order of their class names, each EveryApp hook, and
// each AppsThatMapTheClass hook whose class a service of the app's maps. A hook that throws is
// logged and the next one runs.
class PLMStartupHookTable {
 public:
  using Hook = std::function<void(PLMStartupHookContext& context)>;

  static PLMStartupHookTable& shared();

  // Returns true, so it can initialise a static. A later registration under a class name
  // replaces the earlier one.
  bool registerHook(std::string className, PLMStartupHookScope scope, Hook hook);
  // The class names that have a hook, sorted.
  std::vector<std::string> classNames() const;
  // Runs the hooks for the app `context` describes; answers the class names of those it ran,
  // in order.
  std::vector<std::string> runHooks(PLMStartupHookContext& context) const;

 private:
  struct Entry {
    PLMStartupHookScope scope;
    Hook hook;
  };
  std::map<std::string, Entry> hooks_;  // by class name, the order they run in
};

}  // namespace pelmora

#define PLM_REGISTER_PLUGIN_CLASS(ClassName)                                                              \
  [[maybe_unused]] static const bool plm_registered_##ClassName =                                         \
      ::pelmora::PLMPluginClassTable::shared().registerClass(                                             \
          #ClassName,                                                                                     \
          [](const std::shared_ptr<::pelmora::PLMWebViewEngineProtocol>& engine)                         \
              -> std::shared_ptr<::pelmora::PLMPlugin> { return std::make_shared<ClassName>(engine); })

#define PLM_REGISTER_STARTUP_HOOK(ClassName, Scope, Function)                \
  [[maybe_unused]] static const bool plm_startup_hook_##ClassName =          \
      ::pelmora::PLMStartupHookTable::shared().registerHook(#ClassName, Scope, Function)
