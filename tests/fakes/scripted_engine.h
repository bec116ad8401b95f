#pragma once
// A web view engine that records every script it is asked to evaluate and every load, and
// answers evaluations from a table of handlers, synchronously (as the engine's contract allows).

#include "fakes/combined_scripts.h"
#include "pelmora/web_view_engine.h"
#include "platform/file_manager.h"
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
    ++evaluations;
    std::optional<std::string> answer;
    if (auto expressions = splitCombinedScript(script)) {
      std::vector<std::optional<std::string>> answers;
      for (const auto& expression : *expressions) answers.push_back(answerOne(expression));
      answer = combinedAnswer(answers);
    } else {
      answer = answerOne(script);
    }
    if (completion) completion(answer, std::nullopt);
  }
  std::optional<Url> URL() const override { return currentURL; }
  WebView* engineWebView() const override { return const_cast<WebView*>(static_cast<const WebView*>(&webView)); }

  // Records one expression and answers it from the table.
  std::optional<std::string> answerOne(const std::string& script) {
    scripts.push_back(script);
    for (const auto& [prefix, responder] : responders) {
      if (script.starts_with(prefix)) return responder(script);
    }
    return std::nullopt;
  }

  // Answers scripts that start with `prefix`.
  void respond(std::string prefix, Responder responder) { responders.emplace_back(std::move(prefix), std::move(responder)); }

  std::vector<std::string> scripts;  // every expression, combined scripts taken apart
  std::size_t evaluations = 0;       // calls made to the engine
  std::vector<std::pair<std::string, Responder>> responders;
  std::vector<PLMURLRequest> loadedRequests;
  std::vector<std::string> loadedHTML;
  std::optional<Url> currentURL;
  // A web view whose operations do nothing; plugins may register scheme handlers on it. With
  // `hasByteChannel` set it takes byte buffers for the page, numbering them from 1.
  class InertWebView final : public WebView {
   public:
    bool pageHasByteChannel() const override { return hasByteChannel; }
    std::optional<std::uint64_t> sendBytesToPage(const Bytes& bytes) override {
      if (!hasByteChannel) return std::nullopt;
      sentBytes.push_back(bytes);
      return sentBytes.size();
    }
    // A file's range goes as the bytes it holds now, beside the range asked for.
    std::optional<std::uint64_t> sendFileBytesToPage(const ReadableFile& file, std::uint64_t offset,
                                                     std::size_t length) override {
      if (!hasByteChannel || file.descriptor() < 0) return std::nullopt;
      sentFileRanges.emplace_back(offset, length);
      Bytes bytes;
      bytes.resize(length);
      FileResult<std::size_t> read = const_cast<ReadableFile&>(file).readAt(offset, bytes.data(), length);
      bytes.resize(read.ok() ? *read.value : 0);
      sentBytes.push_back(std::move(bytes));
      return sentBytes.size();
    }
    bool pageTakesResultLists() const override { return takesResultLists; }
    bool hasByteChannel = false;
    bool takesResultLists = false;
    std::vector<Bytes> sentBytes;
    std::vector<std::pair<std::uint64_t, std::size_t>> sentFileRanges;
  } webView;
};

}  // namespace pelmora::testing
