#pragma once
// The platform web view: one page in a widget, driven by the web view engine
// (pelmora/web_view_engine.h). The bridge never reaches it except through the engine and the
// delegate interface below.
//
// What a web view does:
//   - loads a request or HTML text in its main frame, and evaluates scripts in the main
//     frame asynchronously, answering each with the script's value when it is a string;
//   - reports navigations to its delegate: a policy question for every navigation of any
//     frame (answered at once), and the start, finish or failure of each main-frame load;
//   - serves custom URL schemes from handlers, and delivers script messages that the page
//     posts to a named handler (window.webkit.messageHandlers.<name>.postMessage(...));
//   - takes the presentation settings of the host's preferences; a backend that has no
//     counterpart for a setting records it (unsupportedSettings) and otherwise ignores it.
//
// Every operation, and every delegate call, happens on the main thread. Scheme responders
// are the one exception: they may be answered from any thread.

#include "pelmora/json.h"
#include "pelmora/url.h"
#include "pelmora/url_request.h"
#include "pelmora/web_view_engine.h"
#include "platform/view_tree.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmora {

class ReadableFile;

class WebView;

// A failed load. `code` is the platform's error code, mapped onto the system's codes where
// they have a meaning of their own: a cancelled load is kPLMWebViewErrorCancelled.
struct WebViewError {
  std::string domain;
  long code = 0;
  std::string localizedDescription;
  // The URL of the load the error concerns, when known.
  std::optional<Url> failingURL;
};

// The code of a load that was cancelled (stopped, or replaced by another navigation).
inline constexpr long kPLMWebViewErrorCancelled = -999;

// The scroll view's deceleration rates: the platform's normal and fast rates.
inline constexpr double kPLMScrollViewDecelerationRateNormal = 0.998;
inline constexpr double kPLMScrollViewDecelerationRateFast = 0.99;

// Receives the navigation events of a web view. Every event has a default that does what a
// delegate without that event would let happen, so a delegate overrides only what it needs.
class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;

  // A navigation of the main frame or of a frame in it is about to start; false refuses it.
  // `navigationType` is a PLMWebViewNavigationType (0..5). The request says which frame:
  //   main frame:  request.mainDocumentURL is the request's own URL;
  //   a frame:     request.mainDocumentURL is the main frame's document URL;
  //   not known:   request.mainDocumentURL is none. When such a navigation turns out to load
  //                the main frame, webViewDidResolveMainFrameNavigation follows, right before
  //                its webViewDidStartLoad.
  virtual bool webViewShouldStartLoadWithRequestNavigationType(WebView& webView,
                                                               const PLMURLRequest& shouldStartLoadWithRequest,
                                                               int navigationType) {
    return true;
  }
  // A main-frame load has started; then exactly one of finish and failure follows, unless the
  // load is replaced first (the replaced load then fails with kPLMWebViewErrorCancelled).
  virtual void webViewDidStartLoad(WebView& webView) {}
  virtual void webViewDidFinishLoad(WebView& webView) {}
  virtual void webViewDidFailLoadWithError(WebView& webView, const WebViewError& didFailLoadWithError) {}

  // A navigation that was asked about without knowing its frame (mainDocumentURL none) is
  // loading the main frame: `request` now carries mainDocumentURL. It was already allowed, so
  // this is no question; it comes right before the load's webViewDidStartLoad.
  virtual void webViewDidResolveMainFrameNavigation(WebView& webView, const PLMURLRequest& request,
                                                    int navigationType) {}
};

// A request for a custom URL scheme and its answer.
struct URLSchemeRequest {
  Url url;
  std::string method = "GET";
  // The request's headers as the page sent them (Origin, Range, ...), in order; empty where the
  // web view gives none.
  std::vector<std::pair<std::string, std::string>> headers;
  // The document of the web view's main frame when the request was made; none when unknown.
  std::optional<Url> mainDocumentURL;

  // The value of the first header named `name`, compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() == name.size() &&
          std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? a + 32 : a) == (b >= 'A' && b <= 'Z' ? b + 32 : b);
          })) {
        return value;
      }
    }
    return std::nullopt;
  }
};

// A response body read piece by piece as the web view asks for it, off the main thread, so that
// a large body is never held whole. Reads come one at a time, in order.
class URLSchemeBodyStream {
 public:
  virtual ~URLSchemeBodyStream() = default;
  // Up to `length` bytes into `buffer`: the count, 0 at the end, or -1 on a failure (which
  // fails the load).
  virtual std::int64_t read(std::uint8_t* buffer, std::size_t length) = 0;
};

struct URLSchemeResponse {
  int status = 200;
  // In order; names as given. A page loaded from a file URL sends "Origin: null", so a
  // response that such a page reads with fetch() must carry "Access-Control-Allow-Origin", and
  // headers beyond the CORS-safelisted ones (Content-Type and a few more) reach its script only
  // when "Access-Control-Expose-Headers" names them.
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;
  // When set, the body comes from here instead of `body`: `bodyStreamLength` bytes.
  std::shared_ptr<URLSchemeBodyStream> bodyStream;
  std::uint64_t bodyStreamLength = 0;
};

// Answers one scheme request. Call it once, from any thread; later calls are ignored. When the
// last copy is destroyed without an answer, the request fails with a load error, so a request
// is never left hanging.
class URLSchemeResponder {
 public:
  struct State;
  explicit URLSchemeResponder(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void operator()(URLSchemeResponse response) const;
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

// The shared answer slot behind a responder; a backend derives from it and delivers the answer.
struct URLSchemeResponder::State {
  virtual ~State() = default;
  // Runs at most once, with the first answer.
  virtual void deliver(URLSchemeResponse response) = 0;
  std::atomic_flag answered;  // set by the first call
};

inline void URLSchemeResponder::operator()(URLSchemeResponse response) const {
  if (state_ && !state_->answered.test_and_set()) state_->deliver(std::move(response));
}

// Serves the requests of one scheme. Runs on the main thread; may answer later.
using URLSchemeHandler = std::function<void(const URLSchemeRequest& request, URLSchemeResponder respond)>;

// Receives the value a page posted to a script message handler, as JSON text.
using ScriptMessageHandler = std::function<void(const std::string& messageJson)>;
// Receives what the top frame's document handed to the host's bridge relay: the text (the relay
// takes only text), and the location of the document that sent it, as the host's own script read
// it (none when it could not be read).
using BridgeMessageHandler =
    std::function<void(const std::string& text, const std::optional<Url>& documentURL)>;

// A batch of calls that the page's byte channel sent with its byte buffers out of band (on
// WebKitGTK, through Pelmora's web process extension): the batch's JSON text, in which a byte
// argument is {"PLMType": "ArrayBuffer", "buffer": <number>}, the location of the sending
// document as the web process named it (none when unreadable), and the reader of the buffers,
// by those numbers. The buffers are read only when asked, so that a sender that may not use the
// bridge costs no copy; readBuffers works only during the handler's call, once, and answers none
// (with the reason in `error`) when what came is not acceptable.
struct ByteBatch {
  std::string text;
  std::optional<Url> documentURL;
  std::function<std::optional<std::map<std::uint64_t, Bytes>>(std::string& error)> readBuffers;
  // Answers the message: the text reaches the page library's answer of the post (the results
  // of the batch's calls given before the answer). Once, during the handler's call; a batch left
  // unanswered is answered "" when the handler returns. Null when the message wants no answer
  // (a page library that does not take answers).
  std::function<void(const std::string& text)> answer;
};
using ByteBatchHandler = std::function<void(ByteBatch batch)>;

// The base is a web view without a page (loads do nothing, evaluations fail at once); every
// backend overrides all of it.
class WebView {
 public:
  // The script's value when it is a string (none otherwise), or an error.
  using EvaluateCompletion =
      std::function<void(const std::optional<std::string>& value, const std::optional<WebViewError>& error)>;

  virtual ~WebView() = default;

  // The delegate is not owned; set it to null before it goes away.
  void setDelegate(WebViewDelegate* delegate) { delegate_ = delegate; }
  WebViewDelegate* delegate() const { return delegate_; }

  virtual void loadRequest(const PLMURLRequest& request) {}
  virtual void loadHTMLString(const std::string& html, const std::optional<Url>& baseURL) {}
  // Loads the main frame's document again, as the user's reload does (a navigation of type 3,
  // asked about like any other); nothing before the first load.
  virtual void reload() {}

  // Evaluates `script` in the main frame. The completion (when given) runs on the main thread,
  // on a later turn of the loop in a backend with a page; completions of successive
  // evaluations run in call order.
  virtual void evaluateJavaScript(const std::string& script, EvaluateCompletion completion) {
    if (completion) completion(std::nullopt, WebViewError{"PLMWebView", 1, "The web view has no page.", std::nullopt});
  }

  // The URL of the current request (the page shown, or the one being loaded once its load
  // has started); none before the first load.
  virtual std::optional<Url> currentURL() const { return std::nullopt; }
  // The text of the main frame's location.href, as the web view last knew it (it follows
  // fragment changes); none before the first load.
  virtual std::optional<std::string> currentLocation() const { return std::nullopt; }
  // The URL of the document the main frame shows now: the last committed load, not one still
  // being loaded. Scripts evaluated now run in this document.
  virtual std::optional<Url> documentURL() const { return currentURL(); }
  // Whether this web view's URL loading can handle the request's scheme at all.
  virtual bool canHandleRequest(const PLMURLRequest& request) const { return false; }

  // The user agent sent with requests from now on; empty restores the web view's own.
  virtual void setCustomUserAgent(const std::string& userAgent) {}

  // Presentation settings, one per preference of the engine's updateSettings.
  virtual void setScalesPageToFit(bool scalesPageToFit) {}
  virtual void setAllowsInlineMediaPlayback(bool allows) {}
  virtual void setMediaPlaybackRequiresUserAction(bool required) {}
  virtual void setMediaPlaybackAllowsAirPlay(bool allows) {}
  virtual void setKeyboardDisplayRequiresUserAction(bool required) {}
  virtual void setSuppressesIncrementalRendering(bool suppresses) {}
  virtual void setGapBetweenPages(double gap) {}
  virtual void setPageLength(double length) {}
  // Positions in the lists "page", "column" and "unpaginated", "lefttoright", "toptobottom",
  // "bottomtotop", "righttoleft".
  virtual void setPaginationBreakingMode(int mode) {}
  virtual void setPaginationMode(int mode) {}
  // The scroll view of the page.
  virtual void setScrollViewBounces(bool bounces) {}
  virtual void setScrollViewDecelerationRate(double rate) {}

  // The settings this web view has no counterpart for, by setter name, each with the last
  // value it was given. Empty for a web view that applies them all.
  virtual std::map<std::string, Json> unsupportedSettings() const { return {}; }

  // Serves every request for `scheme` (lower case, e.g. "plmfile") from `handler`, in every
  // frame, fetch() included (the scheme is registered CORS-enabled). False when the scheme
  // cannot be registered (a built-in scheme, or one this web view serves already).
  virtual bool registerURLSchemeHandler(const std::string& scheme, URLSchemeHandler handler) { return false; }

  // Delivers window.webkit.messageHandlers.<name>.postMessage(value) of the main frame to
  // `handler`; a null handler removes it. False when the name cannot be registered.
  virtual bool setScriptMessageHandler(const std::string& name, ScriptMessageHandler handler) { return false; }

  // The bridge's message channel: a page calls it by dispatching the DOM event
  // "pelmora-nudge" on its document with the text as the event's `detail` (a string); a host
  // script in the top frame, out of the page's reach, cancels the event (so the page knows it
  // was taken) and delivers the text with the document's location to `handler`. Frames have
  // no such script, so nothing they send arrives. A null handler removes it. False when the
  // web view has no such channel (the page then falls back to the "vuro" frame navigation).
  virtual bool setBridgeMessageHandler(const std::string& name, BridgeMessageHandler handler) { return false; }

  // The byte channel (see ByteBatch): batches that arrive with buffers go to `handler`, whose
  // readBuffers checks and reads them (each and all together at most `maxBufferBytes`); a null
  // handler removes it. False when the web view has no byte channel.
  virtual bool setByteBatchHandler(ByteBatchHandler handler, std::size_t maxBufferBytes) { return false; }
  // Whether the page library of the document shown now takes a pass's results as one list,
  // `pelmora.exec.nativeResults([...])` (its byte channel batches ask for answers, which only a
  // library that has nativeResults does).
  virtual bool pageTakesResultLists() const { return false; }
  // Whether the document shown now has the byte channel, so that sendBytesToPage reaches it.
  virtual bool pageHasByteChannel() const { return false; }
  // Hands `bytes` to the page's byte channel, where the page takes them as an ArrayBuffer by
  // the number answered ({"PLMType": "ArrayBuffer", "buffer": <number>} in a result); none
  // when they cannot go (no channel, no shared memory): they then travel as Base64.
  virtual std::optional<std::uint64_t> sendBytesToPage(const Bytes& bytes) { return std::nullopt; }
  // The same for `length` bytes of an open file from `offset`: the page reads them from the file
  // itself (a read-only descriptor of it), so the host copies nothing; none when the file cannot
  // go (no channel, no descriptor): the caller then reads the bytes.
  virtual std::optional<std::uint64_t> sendFileBytesToPage(const ReadableFile& file, std::uint64_t offset,
                                                           std::size_t length) {
    return std::nullopt;
  }

  // The platform's widget for the view tree (a GtkWidget* with WebKitGTK), or null.
  virtual void* nativeView() const { return nullptr; }

  // The web view's subviews (platform/view_tree.h), for services that attach gestures to
  // the view showing the page; empty for a web view without a view tree.
  virtual std::vector<std::shared_ptr<PlatformView>> subviews() const { return {}; }

 private:
  WebViewDelegate* delegate_ = nullptr;
};

// Where the web views of one application keep their web data, all inside its sandbox: no two
// applications share a store. Absolute paths; an empty one leaves that kind of data where the
// platform keeps it.
struct WebsiteDataLocations {
  std::string dataDirectory;          // the web view's other persistent data
  std::string cacheDirectory;         // its disk cache and other caches
  std::string localStorageDirectory;  // localStorage, one database file per origin
  std::string indexedDBDirectory;     // IndexedDB, a folder per origin
  std::string cookieFile;             // the persistent cookie store
};

// Creates the web views of hosts (an engine's initWithFrame: asks it). The created view is
// placed in the factory's view tree (the window), behind what is already there.
class WebViewFactory {
 public:
  virtual ~WebViewFactory() = default;
  // A new web view with `frame` (an empty frame fills the window), or null when none can be made.
  virtual std::shared_ptr<WebView> createWebView(const PLMRect& frame) = 0;

  // The web views this factory creates from now on keep their data in `locations`. False when
  // the locations cannot be taken: a factory that has created a web view keeps the store it
  // gave it, and one without persistent storage takes none.
  virtual bool setWebsiteDataLocations(const WebsiteDataLocations& locations) { return false; }
};

}  // namespace pelmora
