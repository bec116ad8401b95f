// The web view's construction, its navigations and loads, script evaluation and its factory; the
// other concerns have files of their own (see the header).

#include "platform/linux/web_view/web_view_webkitgtk.h"

#include "platform/linux/web_view/automation_webkitgtk.h"
#include "platform/linux/glib_guard.h"
#include "platform/linux/web_view/media_read_host.h"
#include "platform/linux/web_process/media_read_message.h"
#include "platform/linux/web_view/scheme_frame_rule_webkitgtk.h"
#include "platform/linux/web_view/view_tree_gtk.h"
#include "platform/linux/web_process/web_process_extensions.h"
#include "platform/linux/web_view/web_view_page_tools_webkitgtk.h"
#include "platform/linux/web_view/web_view_signals_webkitgtk.h"
#include "platform/linux/web_view/web_view_ui_webkitgtk.h"
#include "platform/linux/web_view/website_data_webkitgtk.h"
#include "base/log.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <utility>

namespace pelmora {

std::optional<Url> parseWebKitURI(const char* uri) {
  // Null and empty both give no URL, so callers can pass on what a WebKit getter returned without
  // checking it.
  if (!uri || !*uri) return std::nullopt;
  return Url::parse(uri, Url::InvalidCharacters::Encode);
}

// With a null error the result keeps its default domain, code and description, and only the
// failing URL is filled in.
WebViewError errorFromGError(const GError* error, const char* failingURI) {
  WebViewError result;
  if (error) {
    result.domain = g_quark_to_string(error->domain);
    result.code = error->code;
    result.localizedDescription = error->message ? error->message : "";
    if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) {
      // Only the code is replaced, so the host can recognise a cancelled load by its own constant;
      // the domain stays WebKit's.
      result.code = kPLMWebViewErrorCancelled;
    }
  }
  result.failingURL = parseWebKitURI(failingURI);
  return result;
}

namespace {

bool isWebKitOwnDocument(const std::string& uri) { return uri == "about:blank" || uri == "about:srcdoc"; }

// A pending evaluation: its completion, dropped when the web view has gone.
struct PendingEvaluation {
  std::weak_ptr<bool> alive;
  WebView::EvaluateCompletion completion;
};

}  // namespace

// Apart from responses, each path settles the decision with use or ignore and returns TRUE. What
// it allows is noted in announcedURI_ or undeterminedAllowed_, from which loadChanged later works
// out which navigation has started.
gboolean WebKitGTKSignals::decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebKitGTKWebView*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit decides: show or download
  WebKitNavigationAction* action = webkit_compat_navigationAction(decision);
  WebKitURIRequest* webKitRequest = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(webKitRequest) ? webkit_uri_request_get_uri(webKitRequest) : "";
  const int navigationType = static_cast<int>(webkit_navigation_action_get_navigation_type(action));
  const bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;

  // This is the load started below in place of a new window, which the delegate has already
  // allowed. The approval is used up at once, so a later navigation to the same URI is asked about
  // again.
  if (!newWindow && self->preapprovedURI_ == uri) {
    self->preapprovedURI_.reset();
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // These go through without asking the delegate and leave no note for loadChanged.
  if (!newWindow && isWebKitOwnDocument(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  std::optional<Url> url = parseWebKitURI(uri.c_str());
  if (!url) {
    logf("ERROR: Refusing a navigation to a URL that does not parse: {}", uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // The decision is not asked which frame it is for. A navigation counts as main-frame only if its
  // URI is the one the host just loaded or if it wanted a new window; for others the frame is
  // unknown and mainDocumentURL stays unset.
  const bool hostLoad = !newWindow && self->hostLoadURI_ == uri;
  if (hostLoad) self->hostLoadURI_.reset();
  const bool mainFrame = hostLoad || newWindow;
  PLMURLRequest request(*url);
  if (mainFrame) request.mainDocumentURL = *url;

  bool allowed = true;
  // The delegate may destroy the web view during the call. This copy of the shared flag outlives
  // it and can still be read afterwards.
  auto alive = self->alive_;
  if (WebViewDelegate* delegate = self->delegate()) {
    allowed = false;  // a policy that throws refuses
    guarded("The navigation policy", [&] {
      allowed = delegate->webViewShouldStartLoadWithRequestNavigationType(*self, request, navigationType);
    });
  }
  // `self` is gone here and must not be touched, but the decision still has to be settled.
  if (!*alive) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!allowed) {
    // loadRequest armed the timer before this decision; a refused load must not leave it running.
    if (hostLoad) self->cancelTimeout();
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (newWindow) {
    // No second window: the page opens here, as a main-frame load that is already allowed.
    webkit_policy_decision_ignore(decision);
    // Both notes are set before the load: preapprovedURI_ lets it past the delegate when it comes
    // back through here, and announcedURI_ makes loadChanged treat it as already announced.
    self->announcedURI_ = uri;
    self->preapprovedURI_ = uri;
    WebKitURIRequest* load = webkit_uri_request_new(uri.c_str());
    webkit_web_view_load_request(self->view_, load);
    g_object_unref(load);
    return TRUE;
  }
  if (mainFrame) {
    self->announcedURI_ = uri;
  } else {
    // The type is kept along with the URI so that loadChanged can report it if this turns out to
    // be the main frame's navigation.
    self->undeterminedAllowed_.emplace_back(uri, navigationType);
    // Frames navigate freely; only the latest few matter for the next main-frame start.
    while (self->undeterminedAllowed_.size() > 32) self->undeterminedAllowed_.pop_front();
  }
  webkit_policy_decision_use(decision);
  return TRUE;
}

void WebKitGTKSignals::loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebKitGTKWebView*>(data);
  // Delegate calls below may destroy the web view; the copied flag tells.
  auto alive = self->alive_;
  switch (event) {
    case WEBKIT_LOAD_STARTED: {
      self->loadFailed_ = false;
      const char* current = webkit_web_view_get_uri(view);
      const std::string uri = current ? current : "";
      // Which navigation is starting: the announced main-frame one, unless an allowed
      // navigation of unknown frame has exactly this URI (it replaced the announced one).
      std::optional<int> resolvedType;
      // Searched from the newest, so a URI allowed more than once gives its latest type.
      for (auto it = self->undeterminedAllowed_.rbegin(); it != self->undeterminedAllowed_.rend(); ++it) {
        if (it->first == uri) {
          resolvedType = it->second;
          break;
        }
      }
      // With A announced and B allowed for an unknown frame, a start at B is B's own navigation
      // and counts as not announced. A start at C, which matches neither, is still taken for the
      // announced one.
      const bool announced = self->announcedURI_ && (*self->announcedURI_ == uri || !resolvedType);
      // The notes serve one start only; left in place, they could be matched to a later
      // navigation.
      self->announcedURI_.reset();
      self->undeterminedAllowed_.clear();
      WebViewDelegate* delegate = self->delegate();
      if (!announced) {
        // The timer was armed for a host load, and this navigation is not known to be one.
        self->cancelTimeout();
        std::optional<Url> url = parseWebKitURI(current);
        if (delegate && url) {
          PLMURLRequest request(*url);
          request.mainDocumentURL = *url;
          guarded("The navigation delegate", [&] {
            // The delegate has not yet heard of this as a main-frame navigation, so it is told
            // before webViewDidStartLoad. Without a matching note the type is Other.
            delegate->webViewDidResolveMainFrameNavigation(*self, request,
                                                           resolvedType.value_or(PLMWebViewNavigationTypeOther));
          });
          if (!*alive) return;
          // Fetched again because the call may have replaced or cleared the delegate.
          delegate = self->delegate();
        }
      }
      if (delegate) guarded("The navigation delegate", [&] { delegate->webViewDidStartLoad(*self); });
      break;
    }
    case WEBKIT_LOAD_FINISHED: {
      // WebKit reports a finish after a failure too. The flag set by loadFailed keeps the delegate
      // from hearing of both for one load.
      const bool failed = self->loadFailed_;
      self->loadFailed_ = false;
      self->cancelTimeout();
      if (failed) break;  // the failure was reported already
      if (WebViewDelegate* delegate = self->delegate()) {
        guarded("The navigation delegate", [&] { delegate->webViewDidFinishLoad(*self); });
      }
      break;
    }
    case WEBKIT_LOAD_COMMITTED: {
      // Same-document changes after this (pushState) keep the document, and for a file
      // page its path too; the view's URI during a later provisional load is not the
      // document's, so only commits count.
      const char* uri = webkit_web_view_get_uri(view);
      // The text is kept beside the parsed form, so a URI that does not parse is still recorded.
      self->committedURI_ = uri ? std::optional<std::string>(uri) : std::nullopt;
      self->committedURL_ = uri ? parseWebKitURI(uri) : std::nullopt;
      // A new document: it has the byte channel once its own announcement comes.
      self->pageHasByteChannel_ = false;
      self->pageTakesResultLists_ = false;
      break;
    }
    case WEBKIT_LOAD_REDIRECTED:
      break;
  }
}

gboolean WebKitGTKSignals::loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failingURI, GError* error,
                                      gpointer data) {
  auto* self = static_cast<WebKitGTKWebView*>(data);
  // Read when the finish that follows this failure arrives in loadChanged.
  self->loadFailed_ = true;
  self->cancelTimeout();
  WebViewError failure = errorFromGError(error, failingURI);
  // After a timeout the load fails because timeout() stopped it, which by itself would look like a
  // cancellation. The error is rewritten, and the flag cleared so the next failure keeps its own
  // error.
  if (self->timedOut_) {
    self->timedOut_ = false;
    failure.domain = "PLMWebView";
    failure.code = WebKitGTKWebView::kTimedOutErrorCode;
    failure.localizedDescription = "The request timed out.";
  }
  if (WebViewDelegate* delegate = self->delegate()) {
    guarded("The navigation delegate", [&] { delegate->webViewDidFailLoadWithError(*self, failure); });
  }
  return TRUE;  // the host shows its own error page; WebKit's is not wanted
}

void WebKitGTKSignals::webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  // Both flags describe the page that ran in the ended process, so they no longer hold.
  static_cast<WebKitGTKWebView*>(data)->pageHasByteChannel_ = false;
  static_cast<WebKitGTKWebView*>(data)->pageTakesResultLists_ = false;
  logf("ERROR: The web process of the web view ended ({}).",
       reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
}

void WebKitGTKSignals::evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes over what evaluateJavaScript allocated, so it is freed on each path, including when the
  // completion is dropped.
  std::unique_ptr<PendingEvaluation> pending(static_cast<PendingEvaluation*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  auto alive = pending->alive.lock();
  // The lock fails once the flag itself is freed; a flag that still exists but is false means the
  // web view was destroyed while someone else held a copy. Either way the completion is not
  // called.
  if (alive && *alive && pending->completion) {
    // Only a string result is passed on. A script that yields a number, an object or undefined
    // completes with neither text nor error.
    std::optional<std::string> text;
    std::optional<WebViewError> failure;
    if (error) {
      failure = errorFromGError(error, nullptr);
    } else if (value && jsc_value_is_string(value)) {
      char* chars = jsc_value_to_string(value);
      text = chars ? chars : "";
      g_free(chars);
    }
    guarded("An evaluation completion", [&] { pending->completion(text, failure); });
  }
  if (error) g_error_free(error);
  if (value) g_object_unref(value);
}

gboolean WebKitGTKSignals::timeout(gpointer data) {
  auto* self = static_cast<WebKitGTKWebView*>(data);
  // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; otherwise
  // cancelTimeout, reached through loadFailed, would remove it as well.
  self->timeoutSource_ = 0;
  if (webkit_web_view_is_loading(self->view_)) {
    // Set before the stop, since the failure it causes may be reported during that call and
    // loadFailed reads the flag.
    self->timedOut_ = true;
    webkit_web_view_stop_loading(self->view_);
  }
  return G_SOURCE_REMOVE;
}

WebKitNavigationAction* WebKitGTKSignals::webkit_compat_navigationAction(WebKitPolicyDecision* decision) {
  return webkitgtk_compat::navigationAction(decision);
}

WebKitGTKWebView::WebKitGTKWebView(const PLMRect& frame, WebKitWebContext* context) {
  if (!context) context = webkit_web_context_get_default();
  useWebProcessExtensions(context);
  userContent_ = webkit_user_content_manager_new();
  // These properties can be set only at construction, hence g_object_new with all three.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", userContent_, "web-context", context,
                                       "is-controlled-by-automation", automationEnabled(), nullptr));
  // A new widget has a floating reference; sinking it makes it ours, so the view survives being
  // taken out of its container until the destructor lets go.
  g_object_ref_sink(view_);
  attachAutomation(view_);
  cancellable_ = g_cancellable_new();
  liveViews()[view_] = this;

  // An empty frame requests no size and leaves it to the container.
  if (frame.width > 0 && frame.height > 0) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(frame.width), static_cast<int>(frame.height));
  }
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // Unset, empty or starting with 0 leaves console output off; a value such as 1 turns it on.
  if (const char* console = std::getenv("PELMORA_WEB_CONSOLE"); console && *console && *console != '0') {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  applyPageTools(view_, userContent_);
  applyAppUserInterface(view_);
  // Loads wait in heldLoad_ until this callback has run, whether the rule was installed or not. It
  // can arrive after the web view is gone, so it checks its own copy of the flag before touching
  // `this`.
  installSchemeFrameRule(userContent_, kMediaReadScheme, [alive = alive_, this](bool installed) {
    if (!*alive) return;
    frameRuleSettled_ = true;
    frameRuleInstalled_ = installed;
    // frameRuleSettled_ is already true, so the load goes through instead of being held again. It
    // is moved out first so that it runs only once.
    if (auto load = std::exchange(heldLoad_, nullptr)) load();
  });

  // `this` is the data of each connection, and the destructor disconnects them by it.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(WebKitGTKSignals::decidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(WebKitGTKSignals::loadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(WebKitGTKSignals::loadFailed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(WebKitGTKSignals::webProcessTerminated), this);
  connectWebProcessMessages();
  // Media from the app's files reads through the view (media_read_host.h).
  if (usesWebProcessExtensions(context)) serveMediaReads(*this);
}

// The flag is cleared before anything is torn down, so callbacks that come during or after this
// see that the web view has gone.
WebKitGTKWebView::~WebKitGTKWebView() {
  *alive_ = false;
  cancelTimeout();
  // Pending evaluations still reach evaluated(), which frees their data but no longer calls the
  // completions.
  g_cancellable_cancel(cancellable_);
  // Done before the widget is destroyed, so that no handler runs on a half-destroyed object.
  g_signal_handlers_disconnect_by_data(view_, this);
  removeMessageHandlers();
  if (noBounceSheet_) webkit_user_style_sheet_unref(noBounceSheet_);
  liveViews().erase(view_);
  // Destroying takes the widget out of its container, which drops the container's reference; the
  // unref after it gives back the one sunk in the constructor.
  gtk_widget_destroy(GTK_WIDGET(view_));
  g_object_unref(view_);
  g_object_unref(userContent_);
  g_object_unref(cancellable_);
}

void* WebKitGTKWebView::nativeView() const { return GTK_WIDGET(view_); }
GtkWidget* WebKitGTKWebView::widget() const { return GTK_WIDGET(view_); }
std::vector<std::shared_ptr<PlatformView>> WebKitGTKWebView::subviews() const {
  return webKitWebViewSubviews(GTK_WIDGET(view_));
}

void WebKitGTKWebView::loadRequest(const PLMURLRequest& request) {
  if (!frameRuleSettled_) {
    // The request is copied, as the caller's may be gone by then. There is one slot: a later
    // loadRequest or loadHTMLString replaces a held one, so only the last runs.
    heldLoad_ = [this, request] { loadRequest(request); };
    return;
  }
  const std::string& uri = request.url.absoluteString();
  // Set before the load, because decidePolicy compares against it to recognise the host's own
  // navigation.
  hostLoadURI_ = uri;
  startTimeout(request.timeoutInterval);
  WebKitURIRequest* webKitRequest = webkit_uri_request_new(uri.c_str());
  webkit_web_view_load_request(view_, webKitRequest);
  g_object_unref(webKitRequest);
}

void WebKitGTKWebView::loadHTMLString(const std::string& html, const std::optional<Url>& baseURL) {
  if (!frameRuleSettled_) {
    heldLoad_ = [this, html, baseURL] { loadHTMLString(html, baseURL); };
    return;
  }
  // Without a base URL WebKit gives the document the URI about:blank, so that is the one to
  // expect.
  hostLoadURI_ = baseURL ? baseURL->absoluteString() : std::string("about:blank");
  // No timer is armed for HTML given directly, and one left from an earlier request must not stop
  // this load.
  cancelTimeout();
  webkit_web_view_load_html(view_, html.c_str(), baseURL ? baseURL->absoluteString().c_str() : nullptr);
}

void WebKitGTKWebView::reload() {
  // Before anything has been loaded there is no URI and so nothing to reload.
  if (webkit_web_view_get_uri(view_)) webkit_web_view_reload(view_);
}

void WebKitGTKWebView::evaluateJavaScript(const std::string& script, EvaluateCompletion completion) {
  // evaluated() takes ownership of the PendingEvaluation. It holds the flag weakly, so a pending
  // script does not keep it in existence.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      cancellable_, WebKitGTKSignals::evaluated,
                                      new PendingEvaluation{alive_, std::move(completion)});
}

// This follows the view's URI, which during a provisional load is already that of the page to
// come; documentURL stays with the last commit.
std::optional<Url> WebKitGTKWebView::currentURL() const { return parseWebKitURI(webkit_web_view_get_uri(view_)); }

// The URI is returned as WebKit spells it, without parsing, so one that Url cannot parse is still
// reported.
std::optional<std::string> WebKitGTKWebView::currentLocation() const {
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || !*uri) return std::nullopt;
  return std::string(uri);
}

std::optional<Url> WebKitGTKWebView::documentURL() const { return committedURL_; }

// Timeout -------------------------------------------------------------------------------------

void WebKitGTKWebView::startTimeout(double seconds) {
  // At most one timer runs per web view; a new load replaces the timer of the one before.
  cancelTimeout();
  timedOut_ = false;
  // Zero or a negative interval means no timeout.
  if (seconds <= 0) return;
  // Seconds become whole milliseconds: 1.5 gives 1500.
  timeoutSource_ = g_timeout_add(static_cast<guint>(seconds * 1000), WebKitGTKSignals::timeout, this);
}

void WebKitGTKWebView::cancelTimeout() {
  // Zero means no timer. Clearing the id makes repeated calls harmless, where removing a source
  // twice would draw a GLib warning.
  if (timeoutSource_ != 0) {
    g_source_remove(timeoutSource_);
    timeoutSource_ = 0;
  }
}

// Factory -------------------------------------------------------------------------------------

WebKitGTKWebViewFactory::~WebKitGTKWebViewFactory() {
  if (context_) g_object_unref(context_);
}

bool WebKitGTKWebViewFactory::setWebsiteDataLocations(const WebsiteDataLocations& locations) {
  // A web view keeps the context it was built with, so the locations can change only before the
  // first one is created. Until then a later call replaces the earlier context.
  if (createdWebView_) return false;
  if (context_) g_object_unref(context_);
  context_ = newWebContextForWebsiteData(locations);
  return true;
}

std::shared_ptr<WebView> WebKitGTKWebViewFactory::createWebView(const PLMRect& frame) {
  createdWebView_ = true;
  // A null context_ means no locations were set, and the web view uses the default context.
  auto view = std::make_shared<WebKitGTKWebView>(frame, context_);
  // Without a container the web view is returned unplaced, and its widget is not shown here.
  if (container_ && GTK_IS_CONTAINER(container_)) {
    GtkWidget* widget = view->widget();
    // An overlay is also a GtkBin, so it has to be tested first; otherwise an occupied overlay
    // would end in the error below.
    if (GTK_IS_OVERLAY(container_) && gtk_bin_get_child(GTK_BIN(container_))) {
      // The main child is taken: the web view becomes the lowest overlay.
      gtk_overlay_add_overlay(GTK_OVERLAY(container_), widget);
      gtk_overlay_reorder_overlay(GTK_OVERLAY(container_), widget, 0);
    } else if (GTK_IS_BIN(container_) && gtk_bin_get_child(GTK_BIN(container_))) {
      logLine("ERROR: The web view's container holds another child already; the web view is not shown.");
    } else {
      // Reached by an overlay or bin that is still empty, and by containers that take several
      // children.
      gtk_container_add(GTK_CONTAINER(container_), widget);
    }
    gtk_widget_show(widget);
  }
  return view;
}

}  // namespace pelmora
