#pragma once
// A web view engine that records every script it is asked to evaluate and every load, and
// answers evaluations from a table of handlers, synchronously (as the engine's contract allows).

#include "pelmora/web_view_engine.h"
#include "platform/web_view.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelmora::testing {

class ScriptedEngine : public PLMWebViewEngineProtocol {
 public:
  // Answers a script; none means "not a string".
  using Responder = std::function<std::optional<std::string>(const std::string& script)>;

  void loadRequest(const PLMURLRequest& request) override {
    loadedRequests.push_back(request);
    currentURL = request.url;
  }
  void loadHTMLString(const std::string& html, const std::optional<Url>& baseURL) override {
    loadedHTML.push_back(html);
  }
  void evaluateJavaScript(const std::string& script, EvaluateCompletion completion) override {
    scripts.push_back(script);
    std::optional<std::string> answer;
    for (const auto& [prefix, responder] : responders) {
      if (script.starts_with(prefix)) {
        answer = responder(script);
        break;
      }
    }
    if (completion) completion(answer, std::nullopt);
  }
  std::optional<Url> URL() const override { return currentURL; }
  WebView* engineWebView() const override { return const_cast<WebView*>(static_cast<const WebView*>(&webView)); }

  // Answers scripts that start with `prefix`.
  void respond(std::string prefix, Responder responder) { responders.emplace_back(std::move(prefix), std::move(responder)); }

  std::vector<std::string> scripts;
  std::vector<std::pair<std::string, Responder>> responders;
  std::vector<PLMURLRequest> loadedRequests;
  std::vector<std::string> loadedHTML;
  std::optional<Url> currentURL;
  // A web view whose operations do nothing; plugins may register scheme handlers on it.
  class InertWebView final : public WebView {} webView;
};

}  // namespace pelmora::testing
