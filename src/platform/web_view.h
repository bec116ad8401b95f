#pragma once
// The platform web view. The bridge reaches it only through the web view engine
// (pelmora/web_view_engine.h); the engine's backend drives this interface.

namespace pelmora {

class WebView {
 public:
  virtual ~WebView() = default;
};

}  // namespace pelmora
