/*
 * Picks, builds and installs the host's web view engine. A process-wide table maps class names to
 * constructors; newPelmoraViewWithFrame looks the configured name up there, tests the result
 * against the start page and falls back to the built-in engine. The chosen engine is then linked
 * to the host before being registered as a plugin.
 */
#include "webview/web_view_engine_factory.h"

#include "webview/ui_web_view_engine.h"
#include "host/view_controller.h"
#include "pelmora/plugin.h"
#include "pelmora/preferences.h"

namespace pelmora {

namespace {
constexpr char kDefaultEngineClassName[] = "PLMUIWebViewEngine";
}  // namespace

PLMWebViewEngineClassTable& PLMWebViewEngineClassTable::shared() {
  // Built on the first call, so a registration that runs during static initialisation finds the
  // table ready whatever the order of source files.
  static PLMWebViewEngineClassTable table;
  return table;
}

bool PLMWebViewEngineClassTable::registerClass(std::string className, Constructor constructor) {
  // Registering a name again replaces its earlier constructor.
  constructors_[std::move(className)] = std::move(constructor);
  return true;
}

bool PLMWebViewEngineClassTable::hasClass(const std::string& className) const {
  return constructors_.contains(className);
}

std::shared_ptr<PLMWebViewEngineProtocol> PLMWebViewEngineClassTable::construct(const std::string& className,
                                                                                const PLMRect& frame,
                                                                                const Platform& platform) const {
  auto found = constructors_.find(className);
  // An unknown name and an empty constructor both give null, which the caller answers with the
  // fallback.
  if (found == constructors_.end() || !found->second) return nullptr;
  return found->second(frame, platform);
}

std::shared_ptr<PLMWebViewEngineProtocol> newPelmoraViewWithFrame(PLMViewController& host, const PLMRect& frame) {
  std::string className = kDefaultEngineClassName;
  // The host's settings must exist here, as they are dereferenced unchecked. A value that is not
  // text leaves the default name in place.
  if (auto value = pelmoraSettingForKey(*host.settings(), "PelmoraWebViewEngine"); value && value->is_string()) {
    className = value->get<std::string>();
  }

  const PLMWebViewEngineClassTable& engines = PLMWebViewEngineClassTable::shared();
  std::shared_ptr<PLMWebViewEngineProtocol> engine;
  // A plugin class of that name that is not an engine does not conform: it is not constructed.
  if (engines.hasClass(className)) {
    engine = engines.construct(className, frame, host.platform());
    if (engine) {
      std::optional<PLMURLRequest> startRequest;
      if (std::optional<Url> start = host.appUrl()) {
        startRequest.emplace(*start);
        // Naming the page as its own main document marks the request as a top-level load. With no
        // start page the request stays empty, and PLMUIWebViewEngine answers no to that.
        startRequest->mainDocumentURL = *start;
      }
      // The default engine answering no (there is no start page) is the very engine the
      // fallback would make again: it is kept rather than made twice.
      if (!engine->canLoadRequest(startRequest) && !std::dynamic_pointer_cast<PLMUIWebViewEngine>(engine)) {
        engine = nullptr;
      }
    }
  }
  if (!engine) engine = std::make_shared<PLMUIWebViewEngine>(frame, host.platform());

  // Both links are set before registerPlugin because registration runs pluginInitialize, which
  // should find the engine in place. An engine that is not a plugin gets only the host link.
  host.setWebViewEngine(engine);
  if (auto plugin = std::dynamic_pointer_cast<PLMPlugin>(engine)) {
    plugin->setWebViewEngine(engine);
    host.registerPlugin(plugin, className);
  }
  return engine;
}

}  // namespace pelmora
