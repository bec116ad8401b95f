#pragma once
// The web view engine: what the host needs of a web view. The host never talks to the web
// view directly; the engine is itself a plugin (PLMUIWebViewEngine by default).

#include "pelmora/json.h"
#include "pelmora/url.h"
#include "pelmora/url_request.h"

#include <functional>
#include <optional>
#include <string>

namespace pelmora {

class WebView;

struct PLMRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

class PLMWebViewEngineProtocol {
 public:
  // Called with the evaluation's string result (none when the script's value is not a
  // string) and an error text (none on success). Runs on the main thread.
  using EvaluateCompletion = std::function<void(const std::optional<std::string>& result,
                                                const std::optional<std::string>& error)>;

  virtual ~PLMWebViewEngineProtocol() = default;

  virtual void loadRequest(const PLMURLRequest& request) = 0;
  virtual void loadHTMLString(const std::string& html, const std::optional<Url>& baseURL) = 0;
  // REQUIRES: main thread. The completion, when given, runs on the main thread, either before
  // this call returns or on a later turn of the run loop; completions run in call order.
  virtual void evaluateJavaScript(const std::string& script, EvaluateCompletion completion) = 0;
  // The URL of the web view's current request.
  virtual std::optional<Url> URL() const = 0;
  virtual bool canLoadRequest(const std::optional<PLMURLRequest>& request) const { return request.has_value(); }
  // Applies a map of settings under "kPLMWebViewEngineWebViewPreferences".
  virtual void updateWithInfo(const Json& info) {}

  // The platform web view, or null.
  virtual WebView* engineWebView() const = 0;
};

}  // namespace pelmora
