#pragma once
// A scripted platform web view: records loads, evaluated scripts and settings; answers
// evaluations from a table of responders (on a later turn of the given run loop, or at once
// without one); and lets tests fire the navigation events a real web view would report.
//
//   ScriptedWebView view(&runLoop);
//   view.respond("pelmora.require", [](const std::string&) { return std::string("[]"); });
//   view.setPage("file:///www/index.html");
//   bool allowed = view.fireShouldStart(view.mainFrameRequest("file:///www/b.html"), 0);
//   view.fireDidStart(); view.fireDidFinish();

#include "platform/run_loop.h"
#include "platform/web_view.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pelmora::testing {

class ScriptedWebView final : public WebView {
 public:
  // Answers a script: a string value, or none ("not a string").
  using Responder = std::function<std::optional<std::string>(const std::string& script)>;

  struct Evaluation {
    std::string script;
    EvaluateCompletion completion;
  };

  explicit ScriptedWebView(RunLoop* runLoop = nullptr, PLMRect frame = {}) : runLoop_(runLoop), frame_(frame) {}

  // WebView
  void loadRequest(const PLMURLRequest& request) override { loadedRequests.push_back(request); }
  void loadHTMLString(const std::string& html, const std::optional<Url>& baseURL) override {
    loadedHTML.emplace_back(html, baseURL);
  }
  void evaluateJavaScript(const std::string& script, EvaluateCompletion completion) override;
  std::optional<Url> currentURL() const override { return currentURL_; }
  std::optional<std::string> currentLocation() const override { return currentLocation_; }
  bool canHandleRequest(const PLMURLRequest& request) const override;
  void setCustomUserAgent(const std::string& userAgent) override { customUserAgents.push_back(userAgent); }

  void setScalesPageToFit(bool value) override { record("setScalesPageToFit", value); }
  void setAllowsInlineMediaPlayback(bool value) override { record("setAllowsInlineMediaPlayback", value); }
  void setMediaPlaybackRequiresUserAction(bool value) override { record("setMediaPlaybackRequiresUserAction", value); }
  void setMediaPlaybackAllowsAirPlay(bool value) override { record("setMediaPlaybackAllowsAirPlay", value); }
  void setKeyboardDisplayRequiresUserAction(bool value) override {
    record("setKeyboardDisplayRequiresUserAction", value);
  }
  void setSuppressesIncrementalRendering(bool value) override { record("setSuppressesIncrementalRendering", value); }
  void setGapBetweenPages(double value) override { record("setGapBetweenPages", value); }
  void setPageLength(double value) override { record("setPageLength", value); }
  void setPaginationBreakingMode(int value) override { record("setPaginationBreakingMode", value); }
  void setPaginationMode(int value) override { record("setPaginationMode", value); }
  void setScrollViewBounces(bool value) override { record("setScrollViewBounces", value); }
  void setScrollViewDecelerationRate(double value) override { record("setScrollViewDecelerationRate", value); }
  // With `hasByteChannel` set the page takes byte buffers out of band, numbered from 1.
  bool pageHasByteChannel() const override { return hasByteChannel; }
  std::optional<std::uint64_t> sendBytesToPage(const Bytes& bytes) override {
    if (!hasByteChannel) return std::nullopt;
    sentBytes.push_back(bytes);
    return sentBytes.size();
  }

  bool registerURLSchemeHandler(const std::string& scheme, URLSchemeHandler handler) override;
  bool setScriptMessageHandler(const std::string& name, ScriptMessageHandler handler) override;
  bool setBridgeMessageHandler(const std::string& name, BridgeMessageHandler handler) override;
  bool setByteBatchHandler(ByteBatchHandler handler, std::size_t maxBufferBytes) override {
    byteBatchHandler = std::move(handler);
    maxByteBatchBytes = maxBufferBytes;
    return true;
  }

  // Scripts and their answers.
  void respond(std::string prefix, Responder responder) { responders_.emplace_back(std::move(prefix), std::move(responder)); }
  // While held, evaluations wait in `heldEvaluations` until the test completes them.
  void holdEvaluations(bool hold) { holding_ = hold; }
  // Completes the held evaluation at `index` with `value` (and removes it).
  void completeHeld(std::size_t index, std::optional<std::string> value, std::optional<WebViewError> error = std::nullopt);

  // The page: the current request's URL, and location.href (the same unless set apart).
  void setPage(const std::string& url);
  void setLocation(const std::string& location) { currentLocation_ = location; }

  // Requests as a web view reports them.
  PLMURLRequest mainFrameRequest(const std::string& url) const;
  PLMURLRequest frameRequest(const std::string& url) const;           // a frame of the current page
  PLMURLRequest undeterminedRequest(const std::string& url) const;    // frame not known

  // Navigation events, delivered to the delegate (none without a delegate).
  bool fireShouldStart(const PLMURLRequest& request, int navigationType = PLMWebViewNavigationTypeOther);
  void fireDidStart();
  void fireDidFinish();
  void fireDidFail(long code, std::string description = "failed", std::optional<Url> failingURL = std::nullopt,
                   std::string domain = "WebKitNetworkError");
  void fireDidResolveMainFrameNavigation(const PLMURLRequest& request, int navigationType = PLMWebViewNavigationTypeOther);

  // A script message posted by the page; false when no handler has that name.
  bool postScriptMessage(const std::string& name, const std::string& messageJson = "\"\"");
  // A message handed to the bridge relay by the document at `documentURL` (`bodyJson` is the
  // handed value as JSON; the relay takes only text, so nothing else reaches the handler); false
  // when no bridge handler has that name.
  bool postBridgeMessage(const std::string& name, const std::string& bodyJson, const std::optional<Url>& documentURL);
  // The same from the current page.
  bool postBridgeMessage(const std::string& name, const std::string& bodyJson = "\"\"") {
    return postBridgeMessage(name, bodyJson, currentURL_);
  }
  // Serves `url` through the registered handler of its scheme; none when no handler answers
  // before the responder is dropped (`answered` tells whether the responder ran at all).
  std::optional<URLSchemeResponse> serve(const std::string& url, bool* answered = nullptr);

  const PLMRect& frame() const { return frame_; }
  std::vector<std::string> scripts;
  std::vector<Evaluation> heldEvaluations;
  std::vector<PLMURLRequest> loadedRequests;
  std::vector<std::pair<std::string, std::optional<Url>>> loadedHTML;
  std::vector<std::string> customUserAgents;
  // Every settings call in order: setter name and value.
  std::vector<std::pair<std::string, Json>> settingCalls;
  std::map<std::string, URLSchemeHandler> schemeHandlers;
  std::map<std::string, ScriptMessageHandler> messageHandlers;
  std::map<std::string, BridgeMessageHandler> bridgeHandlers;
  // The byte channel's handler and limit, as the engine set them.
  ByteBatchHandler byteBatchHandler;
  std::size_t maxByteBatchBytes = 0;
  bool hasByteChannel = false;
  std::vector<Bytes> sentBytes;
  // Schemes canHandleRequest accepts besides the registered ones.
  std::set<std::string> handledSchemes = {"http", "https", "file", "data", "blob", "about"};

 private:
  void record(const char* setter, Json value) { settingCalls.emplace_back(setter, std::move(value)); }
  void complete(EvaluateCompletion completion, std::optional<std::string> value, std::optional<WebViewError> error);

  RunLoop* runLoop_;
  PLMRect frame_;
  bool holding_ = false;
  std::optional<Url> currentURL_;
  std::optional<std::string> currentLocation_;
  std::vector<std::pair<std::string, Responder>> responders_;
};

// Makes ScriptedWebViews and keeps them for the test.
class ScriptedWebViewFactory final : public WebViewFactory {
 public:
  explicit ScriptedWebViewFactory(RunLoop* runLoop = nullptr) : runLoop_(runLoop) {}
  std::shared_ptr<WebView> createWebView(const PLMRect& frame) override;

  // Records the data locations it is offered, and takes none, as a factory without persistent
  // storage does.
  bool setWebsiteDataLocations(const WebsiteDataLocations& locations) override {
    offeredDataLocations.push_back(locations);
    return false;
  }

  std::vector<std::shared_ptr<ScriptedWebView>> created;
  std::vector<WebsiteDataLocations> offeredDataLocations;
  ScriptedWebView& last() { return *created.back(); }
  // When false, createWebView makes nothing.
  bool makesWebViews = true;

 private:
  RunLoop* runLoop_;
};

}  // namespace pelmora::testing
