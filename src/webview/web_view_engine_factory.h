#pragma once
// Creating the host's web view engine (the host's newPelmoraViewWithFrame:).

#include "pelmora/web_view_engine.h"

#include <memory>

namespace pelmora {

class PLMViewController;

// The engine class named by the "PelmoraWebViewEngine" preference (default
// "PLMUIWebViewEngine"), constructed with `frame` from the engine class table. PLMUIWebViewEngine
// takes its place when that class does not exist, is not an engine (a plugin class of that
// name), yields nothing, or cannot load a request for the host's start page (appUrl). The engine
// becomes the host's webViewEngine and, when it is a plugin, is registered with the host under
// the configured class name (which calls its pluginInitialize). Returns the engine; its web view
// is engineWebView(). Main thread.
std::shared_ptr<PLMWebViewEngineProtocol> newPelmoraViewWithFrame(PLMViewController& host, const PLMRect& frame);

}  // namespace pelmora
