/*
 * Stands in for a platform web view by recording what it is asked to do and playing the page's
 * part on demand. An evaluated script goes through the responder table and then to `complete`,
 * unless evaluations are held, in which case it waits for `completeHeld`. Handlers are kept in
 * maps by scheme or name, and `serve`, `postScriptMessage` and `postBridgeMessage` look them up
 * there and call them directly. The fire methods only call the delegate: they neither load
 * anything nor move the page, so a test calls `setPage` itself.
 */
#include "fakes/scripted_web_view.h"

#include "fakes/combined_scripts.h"

namespace pelmora::testing {

// A combined script is recorded and answered expression by expression, yet its completion runs
// once. Two joined expressions add two entries to `scripts` and give one combined answer.
void ScriptedWebView::evaluateJavaScript(const std::string& script, EvaluateCompletion completion) {
  auto expressions = splitCombinedScript(script);
  if (expressions) {
    scripts.insert(scripts.end(), expressions->begin(), expressions->end());
  } else {
    scripts.push_back(script);
  }
  // By now the script is already in `scripts`, but no responder has been asked. The held entry
  // keeps the script as it was passed, unsplit.
  if (holding_) {
    heldEvaluations.push_back(Evaluation{script, std::move(completion)});
    return;
  }
  auto answerOne = [this](const std::string& one) -> std::optional<std::string> {
    // The first matching prefix in order of registration wins, even if its responder returns none.
    // With "a" registered before "ab", the script "abc" goes to "a", so register longer prefixes
    // first.
    for (const auto& [prefix, responder] : responders_) {
      if (one.starts_with(prefix)) return responder(one);
    }
    return std::nullopt;
  };
  std::optional<std::string> answer;
  if (expressions) {
    std::vector<std::optional<std::string>> answers;
    // An expression without a responder still adds an empty entry, which keeps answers aligned
    // with expressions.
    for (const auto& expression : *expressions) answers.push_back(answerOne(expression));
    answer = combinedAnswer(answers);
  } else {
    answer = answerOne(script);
  }
  // Responders have already run at this point; only the completion can be put off to a later turn.
  complete(std::move(completion), std::move(answer), std::nullopt);
}

void ScriptedWebView::complete(EvaluateCompletion completion, std::optional<std::string> value,
                               std::optional<WebViewError> error) {
  if (!completion) return;
  if (!runLoop_) {
    completion(value, error);
    return;
  }
  // The task owns its values and does not capture `this`, so it can still run after the view is
  // gone.
  runLoop_->post([completion = std::move(completion), value = std::move(value), error = std::move(error)] {
    completion(value, error);
  });
}

// Runs the completion at once, without the run loop. Later entries move down: after completing 0
// of three, the old 1 is the new 0. An index out of range throws `std::out_of_range`.
void ScriptedWebView::completeHeld(std::size_t index, std::optional<std::string> value,
                                   std::optional<WebViewError> error) {
  // Taken out and erased before the call, because the completion may evaluate again and so change
  // `heldEvaluations`.
  Evaluation evaluation = std::move(heldEvaluations.at(index));
  heldEvaluations.erase(heldEvaluations.begin() + static_cast<std::ptrdiff_t>(index));
  if (evaluation.completion) evaluation.completion(value, error);
}

bool ScriptedWebView::canHandleRequest(const PLMURLRequest& request) const {
  auto scheme = request.url.schemeLowercased();
  if (!scheme) return false;
  return handledSchemes.contains(*scheme) || schemeHandlers.contains(*scheme);
}

// Keys are stored as given while lookups use the lowercased scheme, so pass `scheme` in lower
// case. An empty handler, a scheme in `handledSchemes` or a second registration is refused, and
// the first handler stays.
bool ScriptedWebView::registerURLSchemeHandler(const std::string& scheme, URLSchemeHandler handler) {
  if (!handler || handledSchemes.contains(scheme) || schemeHandlers.contains(scheme)) return false;
  schemeHandlers.emplace(scheme, std::move(handler));
  return true;
}

// An empty handler removes the entry, and the result is true even if there was none. Otherwise a
// later handler replaces the earlier one.
bool ScriptedWebView::setScriptMessageHandler(const std::string& name, ScriptMessageHandler handler) {
  if (!handler) {
    messageHandlers.erase(name);
    return true;
  }
  messageHandlers[name] = std::move(handler);
  return true;
}

bool ScriptedWebView::setBridgeMessageHandler(const std::string& name, BridgeMessageHandler handler) {
  if (!handler) {
    bridgeHandlers.erase(name);
    return true;
  }
  bridgeHandlers[name] = std::move(handler);
  return true;
}

// True means that a handler has this name, not that it ran: a body of `5` returns true without a
// call.
bool ScriptedWebView::postBridgeMessage(const std::string& name, const std::string& bodyJson,
                                        const std::optional<Url>& documentURL) {
  auto found = bridgeHandlers.find(name);
  if (found == bridgeHandlers.end()) return false;
  // The relay takes only text: any other value never reaches the handler.
  const Json value = Json::parse(bodyJson, nullptr, false);
  // Parsing is told not to throw, so malformed JSON becomes a discarded value and stops here as
  // well.
  if (!value.is_string()) return true;
  BridgeMessageHandler handler = found->second;  // a copy: the handler may remove itself
  handler(value.get<std::string>(), documentURL);
  return true;
}

// Resets the location too, so `setLocation` has to come after it. A URL that does not parse clears
// both.
void ScriptedWebView::setPage(const std::string& url) {
  currentURL_ = Url::parse(url, Url::InvalidCharacters::Encode);
  currentLocation_ = currentURL_ ? std::optional<std::string>(currentURL_->absoluteString()) : std::nullopt;
}

PLMURLRequest ScriptedWebView::mainFrameRequest(const std::string& url) const {
  PLMURLRequest request = undeterminedRequest(url);
  request.mainDocumentURL = request.url;
  return request;
}

// The main document is the current page, so call `setPage` first; without a page it is
// about:blank.
PLMURLRequest ScriptedWebView::frameRequest(const std::string& url) const {
  PLMURLRequest request = undeterminedRequest(url);
  request.mainDocumentURL = currentURL_ ? currentURL_ : Url::parse("about:blank");
  return request;
}

PLMURLRequest ScriptedWebView::undeterminedRequest(const std::string& url) const {
  auto parsed = Url::parse(url, Url::InvalidCharacters::Encode);
  if (!parsed) parsed = Url::parse("about:blank");
  return PLMURLRequest{*parsed};
}

// Without a delegate the load counts as allowed. The answer is only returned, so the test decides
// whether to fire the start and finish events.
bool ScriptedWebView::fireShouldStart(const PLMURLRequest& request, int navigationType) {
  if (!delegate()) return true;
  return delegate()->webViewShouldStartLoadWithRequestNavigationType(*this, request, navigationType);
}

void ScriptedWebView::fireDidStart() {
  if (delegate()) delegate()->webViewDidStartLoad(*this);
}

void ScriptedWebView::fireDidFinish() {
  if (delegate()) delegate()->webViewDidFinishLoad(*this);
}

void ScriptedWebView::fireDidFail(long code, std::string description, std::optional<Url> failingURL,
                                  std::string domain) {
  if (delegate()) {
    delegate()->webViewDidFailLoadWithError(
        *this, WebViewError{std::move(domain), code, std::move(description), std::move(failingURL)});
  }
}

void ScriptedWebView::fireDidResolveMainFrameNavigation(const PLMURLRequest& request, int navigationType) {
  if (delegate()) delegate()->webViewDidResolveMainFrameNavigation(*this, request, navigationType);
}

bool ScriptedWebView::postScriptMessage(const std::string& name, const std::string& messageJson) {
  auto found = messageHandlers.find(name);
  if (found == messageHandlers.end()) return false;
  // The handler receives the JSON text unparsed, quotes included, unlike a bridge handler, which
  // gets the decoded string.
  ScriptMessageHandler handler = found->second;  // a copy: the handler may remove itself
  handler(messageJson);
  return true;
}

namespace {
// The slot is shared with `serve`, so a response outlives the responder, and one delivered late
// still has somewhere to go. A second delivery overwrites the first.
struct CapturingResponderState final : URLSchemeResponder::State {
  explicit CapturingResponderState(std::shared_ptr<std::optional<URLSchemeResponse>> slot) : slot(std::move(slot)) {}
  void deliver(URLSchemeResponse response) override { *slot = std::move(response); }
  std::shared_ptr<std::optional<URLSchemeResponse>> slot;
};
}  // namespace

std::optional<URLSchemeResponse> ScriptedWebView::serve(const std::string& url, bool* answered) {
  // Set first, so that each early return below reports false.
  if (answered) *answered = false;
  auto parsed = Url::parse(url, Url::InvalidCharacters::Encode);
  if (!parsed) return std::nullopt;
  auto scheme = parsed->schemeLowercased();
  auto found = scheme ? schemeHandlers.find(*scheme) : schemeHandlers.end();
  if (found == schemeHandlers.end()) return std::nullopt;
  auto slot = std::make_shared<std::optional<URLSchemeResponse>>();
  found->second(URLSchemeRequest{*parsed, "GET"},
                URLSchemeResponder(std::make_shared<CapturingResponderState>(slot)));
  // Read as soon as the handler returns; a response delivered later is not seen by the caller.
  if (answered) *answered = slot->has_value();
  return *slot;
}

// The factory shares ownership, so a test can inspect a view after its user has let go of it. When
// it makes nothing, `created` does not grow.
std::shared_ptr<WebView> ScriptedWebViewFactory::createWebView(const PLMRect& frame) {
  if (!makesWebViews) return nullptr;
  created.push_back(std::make_shared<ScriptedWebView>(runLoop_, frame));
  return created.back();
}

}  // namespace pelmora::testing
