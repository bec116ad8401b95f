#pragma once
// The platform web view on WebKitGTK 4.1 (webkit2gtk-4.1, GTK 3).
//
// Events, as the delegate receives them:
//   decide-policy (navigation action)  -> webViewShouldStartLoadWithRequestNavigationType; the
//       navigation type codes are WebKit's own (the same 0..5). WebKitGTK does not tell the UI
//       process which frame a navigation targets, so a request is marked main-frame only for
//       the loads this web view was asked for (loadRequest, loadHTMLString); any other is asked
//       about with an unknown frame, and when it turns out to start the main frame's load,
//       webViewDidResolveMainFrameNavigation comes right before webViewDidStartLoad.
//       "about:blank" and "about:srcdoc" (documents WebKit makes itself) are not asked about.
//       A request for a new window is asked about as a main-frame navigation and, when
//       allowed, loads in this web view.
//   load-changed STARTED                -> webViewDidStartLoad (main frame only, as WebKit reports)
//   load-changed FINISHED               -> webViewDidFinishLoad, unless the load failed
//   load-failed                         -> webViewDidFailLoadWithError; WebKit's "cancelled"
//       (WEBKIT_NETWORK_ERROR_CANCELLED) becomes kPLMWebViewErrorCancelled, and WebKit's own
//       error page is not shown.
//
// Evaluation: webkit_web_view_evaluate_javascript in the main frame; a string value is
// answered, any other value answers none. Completions of a web view that goes away are dropped.
//
// Settings: media playback settings map onto WebKitSettings; a scroll view that must not bounce
// gets the user style sheet "overscroll-behavior: none". Pagination, page gap and length,
// viewport scaling, AirPlay, keyboard display, incremental rendering and the deceleration rate
// have no WebKitGTK counterpart: they are recorded (unsupportedSettings) and logged once when
// they ask for something other than WebKitGTK's own behaviour.
//
// URL schemes: registered on the default web context (once per scheme, for every web view of
// the process) and as CORS-enabled with its security manager; each request is served by the
// handler of the web view that made it. Script message handlers live in the web view's own
// user content manager. The request timeout (PLMURLRequest::timeoutInterval) of a loadRequest
// bounds its whole main-frame load: when it runs out the load is stopped and fails with
// the code -1001, "The request timed out.".
//
// The class is defined by concern: web_view_webkitgtk.cc (construction, navigations and loads,
// evaluation, the factory), web_view_schemes_webkitgtk.cc, web_view_messages_webkitgtk.cc,
// web_view_byte_channel_webkitgtk.cc and web_view_settings_webkitgtk.cc.

#include "platform/web_view.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitUserStyleSheet WebKitUserStyleSheet;
typedef struct _GCancellable GCancellable;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserMessage WebKitUserMessage;

namespace pelmora {

class WebKitGTKWebView final : public WebView {
 public:
  // The code of a load stopped because its request's timeout ran out.
  static constexpr long kTimedOutErrorCode = -1001;

  // A new web view, not yet in any container; `frame` sizes it when it is not empty. It uses
  // `context` (its web data store) when given, else WebKit's default context.
  explicit WebKitGTKWebView(const PLMRect& frame = {}, WebKitWebContext* context = nullptr);
  ~WebKitGTKWebView() override;

  WebKitGTKWebView(const WebKitGTKWebView&) = delete;
  WebKitGTKWebView& operator=(const WebKitGTKWebView&) = delete;

  // The user agent WebKitGTK sends when none is set (what navigator.userAgent says in a
  // fresh web view).
  static std::string defaultUserAgent();

  // The process-wide web settings the application starts with: every cookie accepted, and the
  // cache model of an application that keeps its documents. WebKitGTK keeps its own cache
  // sizes; there is no per-application URL cache to size.
  static void configureProcessDefaults();
  // Drops the process's cached resources (on a memory warning).
  static void clearCachedResources();

  // Messages that Pelmora's web process extension sends about this view's page, by name (see
  // web_process_extensions.h). A handler answers with webkit_user_message_send_reply when the
  // message wants a reply, now or later (it may keep a reference), and returns true when it took
  // the message; messages without a handler are left to WebKit, which answers them empty.
  using ExtensionMessageHandler = std::function<bool(WebKitUserMessage* message)>;
  void setExtensionMessageHandler(const std::string& name, ExtensionMessageHandler handler);

  void loadRequest(const PLMURLRequest& request) override;
  void loadHTMLString(const std::string& html, const std::optional<Url>& baseURL) override;
  void reload() override;
  void evaluateJavaScript(const std::string& script, EvaluateCompletion completion) override;
  std::optional<Url> currentURL() const override;
  std::optional<std::string> currentLocation() const override;
  bool canHandleRequest(const PLMURLRequest& request) const override;
  void setCustomUserAgent(const std::string& userAgent) override;

  void setScalesPageToFit(bool scalesPageToFit) override;
  void setAllowsInlineMediaPlayback(bool allows) override;
  void setMediaPlaybackRequiresUserAction(bool required) override;
  void setMediaPlaybackAllowsAirPlay(bool allows) override;
  void setKeyboardDisplayRequiresUserAction(bool required) override;
  void setSuppressesIncrementalRendering(bool suppresses) override;
  void setGapBetweenPages(double gap) override;
  void setPageLength(double length) override;
  void setPaginationBreakingMode(int mode) override;
  void setPaginationMode(int mode) override;
  void setScrollViewBounces(bool bounces) override;
  void setScrollViewDecelerationRate(double rate) override;
  std::map<std::string, Json> unsupportedSettings() const override { return unsupported_; }

  bool registerURLSchemeHandler(const std::string& scheme, URLSchemeHandler handler) override;
  bool setScriptMessageHandler(const std::string& name, ScriptMessageHandler handler) override;
  bool setBridgeMessageHandler(const std::string& name, BridgeMessageHandler handler) override;
  std::optional<Url> documentURL() const override;
  bool setByteBatchHandler(ByteBatchHandler handler, std::size_t maxBufferBytes) override;
  // The byte batch handler set, and its limit (benches stand in for it and put it back).
  const ByteBatchHandler& byteBatchHandler() const { return byteBatchHandler_; }
  std::size_t maxByteBatchBytes() const { return maxByteBatchBytes_; }
  bool pageHasByteChannel() const override;
  bool pageTakesResultLists() const override;
  std::optional<std::uint64_t> sendBytesToPage(const Bytes& bytes) override;
  std::optional<std::uint64_t> sendFileBytesToPage(const ReadableFile& file, std::uint64_t offset,
                                                   std::size_t length) override;

  void* nativeView() const override;
  // The scroll view of the page over its content view (platform/linux/web_view/view_tree_gtk.h).
  std::vector<std::shared_ptr<PlatformView>> subviews() const override;
  GtkWidget* widget() const;
  WebKitWebView* webKitWebView() const { return view_; }
  // The handler this web view serves `scheme` with, or null.
  const URLSchemeHandler* schemeHandlerFor(const std::string& scheme) const;

 private:
  friend struct WebKitGTKSignals;
  struct MessageHandlerEntry;
  struct BridgeHandlerEntry;

  // Records a setting WebKitGTK cannot apply; logs it once when `differs` (it asks for
  // something WebKitGTK does not do anyway).
  void recordUnsupported(const char* setter, Json value, bool differs);
  void startTimeout(double seconds);
  void receiveByteBatch(WebKitUserMessage* message, bool wantsAnswer);
  void cancelTimeout();
  // Takes the messages of the web process extension, the byte channel's among them (at construction).
  void connectWebProcessMessages();
  // Unregisters every script and bridge message handler (at destruction).
  void removeMessageHandlers();

  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* userContent_ = nullptr;
  WebKitUserStyleSheet* noBounceSheet_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::map<std::string, Json> unsupported_;
  std::map<std::string, bool> unsupportedLogged_;
  std::map<std::string, URLSchemeHandler> schemeHandlers_;
  std::map<std::string, std::unique_ptr<MessageHandlerEntry>> messageHandlers_;
  std::map<std::string, std::unique_ptr<BridgeHandlerEntry>> bridgeHandlers_;
  std::map<std::string, ExtensionMessageHandler> extensionMessageHandlers_;
  // The byte channel: its batch handler and limit, whether the committed document announced the
  // channel, and the number of the last result buffer sent to the page.
  ByteBatchHandler byteBatchHandler_;
  std::size_t maxByteBatchBytes_ = 0;
  bool pageHasByteChannel_ = false;
  bool pageTakesResultLists_ = false;
  std::uint64_t lastPageBuffer_ = 0;
  // The URI of the main frame's last committed load (see documentURL), and its parse.
  std::optional<std::string> committedURI_;
  std::optional<Url> committedURL_;
  // The document URI the last byte batch came from, and its parse.
  std::optional<std::pair<std::string, std::optional<Url>>> lastBatchDocument_;

  // Navigation bookkeeping (see the header comment).
  std::optional<std::string> hostLoadURI_;        // asked for by loadRequest/loadHTMLString, not yet decided
  std::optional<std::string> announcedURI_;       // allowed as a main-frame navigation, not yet started
  std::optional<std::string> preapprovedURI_;     // allowed already (a new-window request loading here)
  std::deque<std::pair<std::string, int>> undeterminedAllowed_;  // allowed with an unknown frame: URI, type
  bool loadFailed_ = false;
  bool timedOut_ = false;
  unsigned timeoutSource_ = 0;
  // The rule that keeps the app's files from frames of other pages (scheme_frame_rule_webkitgtk.h):
  // loads wait until it is in place, and without it the app's files are not served.
  bool frameRuleSettled_ = false;
  bool frameRuleInstalled_ = false;
  std::function<void()> heldLoad_;
};

// Makes WebKitGTK web views inside a GTK container (a window or an overlay): each new web view
// is added to it, behind its other children, and shown.
class WebKitGTKWebViewFactory final : public WebViewFactory {
 public:
  explicit WebKitGTKWebViewFactory(GtkWidget* container) : container_(container) {}
  ~WebKitGTKWebViewFactory() override;
  std::shared_ptr<WebView> createWebView(const PLMRect& frame) override;
  // The web views made after this share one web context over a data manager with `locations`
  // (platform/linux/web_view/website_data_webkitgtk.h); before, they use WebKit's default context.
  bool setWebsiteDataLocations(const WebsiteDataLocations& locations) override;

 private:
  GtkWidget* container_;
  WebKitWebContext* context_ = nullptr;  // owned; null: the default context
  bool createdWebView_ = false;
};

}  // namespace pelmora
