#pragma once
// Creating the host's web view engine.

#include "pelmora/web_view_engine.h"

#include <memory>

namespace pelmora {

class PLMViewController;

// The engine named by the "PelmoraWebViewEngine" preference (default "PLMUIWebViewEngine"),
// falling back to PLMUIWebViewEngine when that class is missing, yields nothing or cannot
// load the host's start page. Registers the engine as a plugin under the configured name.
std::shared_ptr<PLMWebViewEngineProtocol> newPelmoraViewWithFrame(PLMViewController& host, const PLMRect& frame);

}  // namespace pelmora
