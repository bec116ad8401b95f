#pragma once
// The web view engine: what the host needs of a web view. The host never talks to the web
// view directly.

#include <functional>
#include <optional>
#include <string>

namespace pelmora {

class WebView;

class PLMWebViewEngineProtocol {
 public:
  // Called with the evaluation's string result (none when the script's value is not a
  // string) and an error text (none on success). Runs on the main thread.
  using EvaluateCompletion = std::function<void(const std::optional<std::string>& result,
                                                const std::optional<std::string>& error)>;

  virtual ~PLMWebViewEngineProtocol() = default;

  // REQUIRES: main thread. The completion, when given, runs on the main thread, either before
  // this call returns or on a later turn of the run loop; completions run in call order.
  virtual void evaluateJavaScript(const std::string& script, EvaluateCompletion completion) = 0;

  // The platform web view, or null.
  virtual WebView* engineWebView() const = 0;
};

}  // namespace pelmora
