/*
 * Wraps one WebKitGTK view and turns its signals into delegate calls, handler calls and
 * completions. A load asked for by the host is remembered by URI, matched in the policy decision,
 * announced, and matched again when WebKit reports the start; the timeout and failure flags travel
 * beside it. Scheme requests arrive through one process-wide callback that finds the web view in a
 * map and answers through a responder usable from other threads. Loads wait until the frame rule
 * has been settled. Callbacks into the host may destroy the web view, so code that continues
 * afterwards checks the shared alive flag first.
 */
#include "platform/linux/web_view_webkitgtk.h"

#include "platform/linux/automation_webkitgtk.h"
#include "platform/linux/glib_guard.h"
#include "platform/linux/media_read_host.h"
#include "platform/linux/media_read_message.h"
#include "platform/linux/scheme_frame_rule_webkitgtk.h"
#include "platform/linux/scheme_body_input_stream.h"
#include "platform/linux/webkitgtk_compat.h"
#include "platform/linux/view_tree_gtk.h"
#include "platform/linux/website_data_webkitgtk.h"
#include "platform/linux/web_view_page_tools_webkitgtk.h"
#include "platform/linux/web_view_ui_webkitgtk.h"
#include "platform/linux/web_process_extensions.h"
#include "platform/linux/byte_channel_host.h"
#include "platform/file_manager.h"
#include "base/log.h"
#include "base/thread_sanitizer.h"

#include <gio/gunixfdlist.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <exception>
#include <set>
#include <utility>

namespace pelmora {

namespace {

// Schemes WebKitGTK loads by itself.
const std::set<std::string>& builtInSchemes() {
  static const std::set<std::string> schemes = {"http", "https", "file", "data", "blob", "about"};
  return schemes;
}

// Every live web view by its WebKit view, for serving scheme requests (main thread only).
std::map<WebKitWebView*, WebKitGTKWebView*>& liveViews() {
  static std::map<WebKitWebView*, WebKitGTKWebView*> views;
  return views;
}

// A scheme can be registered on a web context only once. The mark lives on the context itself:
// contexts come and go (one per app's web data), and a new one may reuse a finalised one's address.
bool markSchemeRegistered(WebKitWebContext* context, const std::string& scheme) {
  // The key includes the scheme, so one context carries one mark per scheme. The first call for a
  // pair returns true and sets the mark; later calls return false, and the caller then skips the
  // WebKit registration.
  const std::string key = "pelmora-registered-scheme-" + scheme;
  if (g_object_get_data(G_OBJECT(context), key.c_str())) return false;
  g_object_set_data(G_OBJECT(context), key.c_str(), GINT_TO_POINTER(1));
  return true;
}

// Null and empty URIs give no value, which callers treat the same as a URI that does not parse.
// Characters not allowed in a URL are encoded rather than making the parse fail.
std::optional<Url> parseWebKitURI(const char* uri) {
  if (!uri || !*uri) return std::nullopt;
  return Url::parse(uri, Url::InvalidCharacters::Encode);
}

// A null error leaves the default domain, code and description and fills in only the failing URL.
// For a cancelled load only the code is replaced; the domain stays WebKit's network error domain.
WebViewError errorFromGError(const GError* error, const char* failingURI) {
  WebViewError result;
  if (error) {
    result.domain = g_quark_to_string(error->domain);
    result.code = error->code;
    result.localizedDescription = error->message ? error->message : "";
    if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) {
      result.code = kPLMWebViewErrorCancelled;
    }
  }
  result.failingURL = parseWebKitURI(failingURI);
  return result;
}

// The headers of a scheme request (Origin, Range, ...), as the page sent them.
std::vector<std::pair<std::string, std::string>> schemeRequestHeaders(WebKitURISchemeRequest* request) {
  // Pairs in a vector, not a map, so a header name that comes up twice can keep both values. A
  // request without headers gives an empty list.
  std::vector<std::pair<std::string, std::string>> headers;
  SoupMessageHeaders* sent = webkit_uri_scheme_request_get_http_headers(request);
  if (!sent) return headers;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, sent);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) headers.emplace_back(name, value ? value : "");
  return headers;
}

// The match is exact: "about:blank" passes, while "about:blank#top" does not and goes through the
// normal policy path.
bool isWebKitOwnDocument(const std::string& uri) { return uri == "about:blank" || uri == "about:srcdoc"; }

// An answer slot for one scheme request; delivers on the main context.
struct SchemeResponderState final : URLSchemeResponder::State {
  // Holds its own reference, because the handler may answer long after WebKit's callback has
  // returned.
  explicit SchemeResponderState(WebKitURISchemeRequest* request)
      : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}

  // Runs on whichever thread drops the last responder, so nothing is done to the request here; its
  // reference moves into the slot and is given up on the main context. After a delivery the same
  // step only releases the reference.
  ~SchemeResponderState() override {
    WebKitURISchemeRequest* pending = request;
    const bool unanswered = !delivered;
    // The request belongs to the main context: finish (when nobody answered) and release it there.
    auto* slot = new std::pair<WebKitURISchemeRequest*, bool>(pending, unanswered);
    // Each hand-off is marked before the pointer leaves this thread, and each callback that opens
    // it marks the receipt first. Keep the two calls paired when adding a callback.
    handOffRelease(slot);
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          handOffAcquire(data);
          auto* slot = static_cast<std::pair<WebKitURISchemeRequest*, bool>*>(data);
          // WebKit keeps a request waiting until it is finished, so one that was dropped without
          // an answer is finished with an error. This also covers a handler that throws before
          // answering.
          if (slot->second) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "The request was not answered.");
            webkit_uri_scheme_request_finish_error(slot->first, error);
            g_error_free(error);
          }
          g_object_unref(slot->first);
          return G_SOURCE_REMOVE;
        },
        slot,
        [](gpointer data) {
          handOffAcquire(data);
          delete static_cast<std::pair<WebKitURISchemeRequest*, bool>*>(data);
        });
  }

  void deliver(URLSchemeResponse response) override {
    // Read by the destructor, which must not finish the request a second time. It is set when the
    // answer is queued, not when WebKit has received it.
    delivered = true;
    struct Answer {
      WebKitURISchemeRequest* request;
      URLSchemeResponse response;
    };
    // The answer takes a second reference, since this state may be destroyed before the main
    // context gets to run the callback. The cleanup function below gives that reference back.
    auto* answer = new Answer{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), std::move(response)};
    handOffRelease(answer);
    // Runs at once when the caller already owns the main context, otherwise later from the main
    // loop. The destructor queues with the same priority, so its release comes after an answer
    // queued earlier.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          handOffAcquire(data);
          auto* answer = static_cast<Answer*>(data);
          const Bytes& body = answer->response.body;
          // Copies the body, so the memory stream does not depend on the answer, which is deleted
          // right after this callback. With a streamed body these bytes go unused and are simply
          // released below.
          GBytes* bytes = g_bytes_new(body.data(), body.size());
          // A streamed body is read by WebKit piece by piece; a plain one is handed over whole.
          const bool streamed = answer->response.bodyStream != nullptr;
          GInputStream* stream = streamed ? newSchemeBodyInputStream(std::move(answer->response.bodyStream),
                                                                     answer->response.bodyStreamLength)
                                          : g_memory_input_stream_new_from_bytes(bytes);
          // The length is the stream's declared length for a streamed body and the byte count for
          // a plain one: a plain body of 5 bytes is announced as 5.
          WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(
              stream, static_cast<gint64>(streamed ? answer->response.bodyStreamLength : body.size()));
          webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer->response.status), nullptr);
          SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
          for (const auto& [name, value] : answer->response.headers) {
            soup_message_headers_append(headers, name.c_str(), value.c_str());
            // WebKit takes the content type separately from the headers, so it is set in both
            // places. The name is compared without regard to case, and if several such headers are
            // given the last one sets the type.
            if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
              webkit_uri_scheme_response_set_content_type(response, value.c_str());
            }
          }
          webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
          webkit_uri_scheme_request_finish_with_response(answer->request, response);
          // The response keeps its own reference to the stream and the request to the response, so
          // the local references can go now.
          g_object_unref(response);
          g_object_unref(stream);
          g_bytes_unref(bytes);
          return G_SOURCE_REMOVE;
        },
        answer, [](gpointer data) {
          handOffAcquire(data);
          auto* answer = static_cast<Answer*>(data);
          // This cleanup function also runs if the callback is dropped without being called, so
          // the reference and the answer are released here and not in the callback.
          g_object_unref(answer->request);
          delete answer;
        });
  }

  WebKitURISchemeRequest* request;
  bool delivered = false;
};

// A pending evaluation: its completion, dropped when the web view has gone.
struct PendingEvaluation {
  // Weak, so a pending evaluation does not prolong the flag. The view counts as gone when the
  // pointer has expired or when the flag it leads to is false.
  std::weak_ptr<bool> alive;
  WebView::EvaluateCompletion completion;
};

}  // namespace

// Entry of a script message handler: the signal connection and the callback.
struct WebKitGTKWebView::MessageHandlerEntry {
  WebKitGTKWebView* owner = nullptr;
  ScriptMessageHandler handler;
  // Kept because the signal's data is this entry and not the web view: disconnecting by the web
  // view's pointer would miss it.
  gulong signalId = 0;
};

// The byte channel's messages (web_process_extension/byte_channel.cc).
constexpr char kByteChannelReadyMessage[] = "pelmora-bytes-ready";
constexpr char kByteChannelBatchMessage[] = "pelmora-bytes-batch";
constexpr char kByteChannelAnsweredBatchMessage[] = "pelmora-bytes-batch-answered";
// Carries one number, the buffer's; the file result below carries three: buffer number, offset and
// length. Each message brings one file descriptor along.
constexpr char kByteChannelResultMessage[] = "pelmora-bytes-result";
constexpr char kByteChannelFileResultMessage[] = "pelmora-bytes-file-result";

// The isolated script world of the bridge relay: the page's own scripts never run in it, so
// what the relay reads (location.href) and posts cannot be changed by them.
constexpr char kBridgeWorldName[] = "pelmora-bridge";

// Entry of a bridge message handler: its handler registered in the bridge world, the relay
// script injected into the top frame only, and the callback.
struct WebKitGTKWebView::BridgeHandlerEntry {
  BridgeMessageHandler handler;
  // An owned reference. Removing the handler, or destroying the web view, first takes the script
  // out of the content manager and then releases it.
  WebKitUserScript* relay = nullptr;
  gulong signalId = 0;
  // The location the relay posted last and its parse: a page posts from one document many times.
  std::string lastLocationText;
  // Belongs to lastLocationText; the two must change together, or a message would be given the
  // location of another document.
  std::optional<Url> lastLocation;
};

namespace {

// The relay: takes the page's "pelmora-nudge" events (cancelling them, so the page knows
// they were taken) and posts their text with the document's location. A string `detail`
// reaches this world as it is; anything else is not taken.
std::string bridgeRelaySource(const std::string& handlerName) {
  // The name goes into the source between quotes without escaping, so the caller must have limited
  // its characters first. The handler object is looked up once, when the script runs, so it has to
  // be registered before the script is added. The listener captures at the document, which puts it
  // ahead of listeners on the event's target.
  return "(function(){var h=window.webkit.messageHandlers['" + handlerName +
         "'];document.addEventListener('pelmora-nudge',function(e){e.preventDefault();"
         "if(typeof e.detail==='string')h.postMessage({location:String(location.href),body:e.detail});},true);})();";
}

}  // namespace

// The GLib signal handlers; each one forwards to the delegate of the web view it belongs to.
struct WebKitGTKSignals {
  // Returning TRUE means the decision was settled here with use or ignore; FALSE leaves it to
  // WebKit. The order of the checks matters: a navigation already allowed and WebKit's own
  // documents are let through before the URL is parsed and the delegate asked.
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) {
    auto* self = static_cast<WebKitGTKWebView*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit decides: show or download
    WebKitNavigationAction* action = webkit_compat_navigationAction(decision);
    WebKitURIRequest* webKitRequest = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(webKitRequest) ? webkit_uri_request_get_uri(webKitRequest) : "";
    const int navigationType = static_cast<int>(webkit_navigation_action_get_navigation_type(action));
    const bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;

    // This is the second pass of a new-window request that the delegate has already allowed. The
    // mark is used up, so a later navigation to the same URI is asked about again.
    if (!newWindow && self->preapprovedURI_ == uri) {
      self->preapprovedURI_.reset();
      webkit_policy_decision_use(decision);
      return TRUE;
    }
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

    // Compared with the URI stored by loadRequest or loadHTMLString and cleared on a match, so it
    // vouches for one navigation. If the page later navigates to the same URI by itself, that
    // request has no main document URL.
    const bool hostLoad = !newWindow && self->hostLoadURI_ == uri;
    if (hostLoad) self->hostLoadURI_.reset();
    const bool mainFrame = hostLoad || newWindow;
    PLMURLRequest request(*url);
    if (mainFrame) request.mainDocumentURL = *url;

    bool allowed = true;
    // A copy that outlives the web view: the delegate may destroy it during the call, and reading
    // self->alive_ afterwards would then touch freed memory.
    auto alive = self->alive_;
    if (WebViewDelegate* delegate = self->delegate()) {
      // Set before the guarded call, so that an exception leaves the navigation refused. Without a
      // delegate everything reaching this point is allowed.
      allowed = false;  // a policy that throws refuses
      guarded("The navigation policy", [&] {
        allowed = delegate->webViewShouldStartLoadWithRequestNavigationType(*self, request, navigationType);
      });
    }
    // From here on self may be dangling. The decision belongs to WebKit and can still be ignored.
    if (!*alive) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (!allowed) {
      // The timer was started for this load, which will now not begin; left running, it could stop
      // some later load instead.
      if (hostLoad) self->cancelTimeout();
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (newWindow) {
      // No second window: the page opens here, as a main-frame load that is already allowed.
      webkit_policy_decision_ignore(decision);
      // Both marks are set before the load, because the new request comes back through this
      // function. The preapproved mark lets it pass without a second question, and the announced
      // mark makes its start count as known.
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
      // Kept with its type, since WebKit does not say here whether the main frame is the target.
      // If it is, the start in loadChanged finds the entry by URI and reports the type stored with
      // it.
      self->undeterminedAllowed_.emplace_back(uri, navigationType);
      // Frames navigate freely; only the latest few matter for the next main-frame start.
      while (self->undeterminedAllowed_.size() > 32) self->undeterminedAllowed_.pop_front();
    }
    webkit_policy_decision_use(decision);
    return TRUE;
  }

  // Handles the main frame's load stages. Start settles which allowed navigation this is, commit
  // records the document, and finish reports success unless loadFailed ran before it.
  static void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebKitGTKWebView*>(data);
    auto alive = self->alive_;
    switch (event) {
      case WEBKIT_LOAD_STARTED: {
        self->loadFailed_ = false;
        const char* current = webkit_web_view_get_uri(view);
        const std::string uri = current ? current : "";
        // Which navigation is starting: the announced main-frame one, unless an allowed
        // navigation of unknown frame has exactly this URI (it replaced the announced one).
        std::optional<int> resolvedType;
        // Searched from the newest entry back, so when one URI was allowed twice with different
        // types the latest type counts.
        for (auto it = self->undeterminedAllowed_.rbegin(); it != self->undeterminedAllowed_.rend(); ++it) {
          if (it->first == uri) {
            resolvedType = it->second;
            break;
          }
        }
        // Say A is announced. A start at A is the announced load. A start at B, with B in the
        // list, is not: B replaced A. A start at C, found in neither, still counts as announced,
        // for the URI may differ from the one asked for. With nothing announced, each start goes
        // to the resolve call below.
        const bool announced = self->announcedURI_ && (*self->announcedURI_ == uri || !resolvedType);
        // One start uses up all that was noted before it; entries left over could be mistaken for
        // the next load.
        self->announcedURI_.reset();
        self->undeterminedAllowed_.clear();
        WebViewDelegate* delegate = self->delegate();
        if (!announced) {
          // The running timer, if there is one, belongs to a load of the host that this navigation
          // has displaced.
          self->cancelTimeout();
          std::optional<Url> url = parseWebKitURI(current);
          if (delegate && url) {
            PLMURLRequest request(*url);
            request.mainDocumentURL = *url;
            guarded("The navigation delegate", [&] {
              delegate->webViewDidResolveMainFrameNavigation(*self, request,
                                                             resolvedType.value_or(PLMWebViewNavigationTypeOther));
            });
            // The delegate may have destroyed the web view or set another delegate, so the flag is
            // checked first and the pointer fetched again.
            if (!*alive) return;
            delegate = self->delegate();
          }
        }
        if (delegate) guarded("The navigation delegate", [&] { delegate->webViewDidStartLoad(*self); });
        break;
      }
      case WEBKIT_LOAD_FINISHED: {
        // WebKit reports a finish after a failure too. The flag is copied and cleared first, so it
        // cannot silence the finish of the next load.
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
        // Text and parse are stored together. The text is compared exactly with the URIs in byte
        // channel messages, while documentURL hands out the parse, which is empty when the URI
        // does not parse.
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

  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failingURI, GError* error, gpointer data) {
    auto* self = static_cast<WebKitGTKWebView*>(data);
    // Set before the delegate is told, since the finish event that follows must already see it.
    self->loadFailed_ = true;
    self->cancelTimeout();
    WebViewError failure = errorFromGError(error, failingURI);
    // Stopping a load makes WebKit report it as cancelled, so the flag set by the timer is what
    // tells a timeout from a real cancel. Domain, code and text are replaced; the failing URL
    // stays.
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

  static void webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    // The document that announced the channel is gone with its process. Until a new document
    // announces itself, sendBytesToPage and sendFileBytesToPage return no number.
    static_cast<WebKitGTKWebView*>(data)->pageHasByteChannel_ = false;
    static_cast<WebKitGTKWebView*>(data)->pageTakesResultLists_ = false;
    logf("ERROR: The web process of the web view ended ({}).",
         reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
  }

  static void scriptMessage(WebKitUserContentManager*, webkitgtk_compat::ScriptMessage* message, gpointer data) {
    auto* entry = static_cast<WebKitGTKWebView::MessageHandlerEntry*>(data);
    if (!entry->handler) return;
    // The fallback when there is no value or it has no JSON form, as with undefined. A posted
    // string arrives quoted: hi becomes "hi" with its quotation marks, unlike in bridgeMessage,
    // which passes plain text.
    std::string json = "null";
    if (JSCValue* value = webkitgtk_compat::scriptMessageValue(message)) {
      if (char* text = jsc_value_to_json(value, 0)) {
        json = text;
        g_free(text);
      }
    }
    ScriptMessageHandler handler = entry->handler;  // a copy: the handler may replace itself
    guarded("A script message handler", [&] { handler(json); });
  }

  // Takes an object with a location and a body. A location that is missing or not a string leaves
  // the location empty and the call still goes ahead; a body that is not a string stops it.
  static void bridgeMessage(WebKitUserContentManager*, webkitgtk_compat::ScriptMessage* message, gpointer data) {
    auto* entry = static_cast<WebKitGTKWebView::BridgeHandlerEntry*>(data);
    if (!entry->handler) return;
    JSCValue* value = webkitgtk_compat::scriptMessageValue(message);
    if (!value || !jsc_value_is_object(value)) return;
    std::optional<Url> location;
    if (JSCValue* href = jsc_value_object_get_property(value, "location")) {
      if (jsc_value_is_string(href)) {
        char* text = jsc_value_to_string(href);
        // Text equal to the last one reuses the earlier parse. The stored parse must hold a value
        // for this, so a location that failed to parse is parsed again each time.
        if (text && entry->lastLocation && entry->lastLocationText == text) {
          location = entry->lastLocation;
        } else {
          location = parseWebKitURI(text);
          entry->lastLocationText = text ? text : "";
          entry->lastLocation = location;
        }
        g_free(text);
      }
      g_object_unref(href);
    }
    // The text as it is: its JSON would be escaped here only to be read back, and JavaScriptCore
    // gives no JSON at all for a text of some 300 million characters or more (a 256 MiB write's
    // Base64), which would have turned the calls into an empty nudge and lost them.
    std::string body;
    // Separate from the text because an empty string is a valid body: it sets this flag and
    // reaches the handler as "".
    bool taken = false;
    if (JSCValue* posted = jsc_value_object_get_property(value, "body")) {
      if (jsc_value_is_string(posted)) {
        if (char* text = jsc_value_to_string(posted)) {
          body = text;
          g_free(text);
          taken = true;
        }
      }
      g_object_unref(posted);
    }
    if (!taken) {
      logLine("ERROR: A message to the bridge relay could not be read as text; its calls are not run.");
      return;
    }
    BridgeMessageHandler handler = entry->handler;  // a copy: the handler may replace itself
    guarded("A bridge message handler", [&] { handler(body, location); });
  }


  static void evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes ownership back from evaluateJavaScript, so the completion is freed on every path,
    // including when the web view has gone.
    std::unique_ptr<PendingEvaluation> pending(static_cast<PendingEvaluation*>(data));
    GError* error = nullptr;
    // Has to be called whatever became of the web view, since it hands over the value or error
    // that is released at the end. It works on the source object, not on our wrapper.
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    auto alive = pending->alive.lock();
    if (alive && *alive && pending->completion) {
      std::optional<std::string> text;
      std::optional<WebViewError> failure;
      // One of three outcomes: an error gives a failure, a string gives its text, and any other
      // value gives neither. A script returning 42 therefore completes with both arguments empty.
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

  static gboolean timeout(gpointer data) {
    auto* self = static_cast<WebKitGTKWebView*>(data);
    // Cleared first because returning G_SOURCE_REMOVE already ends the source. Stopping the load
    // leads to loadFailed, whose cancelTimeout would otherwise try to remove it again.
    self->timeoutSource_ = 0;
    if (webkit_web_view_is_loading(self->view_)) {
      // Set before the stop, so that loadFailed finds it even if WebKit reports the failure during
      // the call. When nothing is loading, the flag stays clear and no failure is made up.
      self->timedOut_ = true;
      webkit_web_view_stop_loading(self->view_);
    }
    return G_SOURCE_REMOVE;
  }

  // Registered once per context and scheme, without data of its own, so the web view is looked up
  // from the request. The handler then runs with a responder that may outlive this call.
  static void serveSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
    auto finishNotFound = [request](const char* message) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
    };
    auto found = liveViews().find(webkit_uri_scheme_request_get_web_view(request));
    const char* scheme = webkit_uri_scheme_request_get_scheme(request);
    const URLSchemeHandler* handler =
        found != liveViews().end() && scheme ? found->second->schemeHandlerFor(scheme) : nullptr;
    std::optional<Url> url = parseWebKitURI(webkit_uri_scheme_request_get_uri(request));
    // Reached when the web view is not in the map, has no handler for the scheme, or the URI does
    // not parse. The request is finished here, because no responder exists yet to do it.
    if (!handler || !url) {
      finishNotFound("No handler serves this request.");
      return;
    }
    URLSchemeRequest schemeRequest{*url, webkit_uri_scheme_request_get_http_method(request)
                                             ? webkit_uri_scheme_request_get_http_method(request)
                                             : "GET",
                                   schemeRequestHeaders(request), std::nullopt};
    // The view's current URI stands for the main document. It is left empty when the view has none
    // or when it does not parse.
    if (const char* document = webkit_web_view_get_uri(webkit_uri_scheme_request_get_web_view(request))) {
      schemeRequest.mainDocumentURL = parseWebKitURI(document);
    }
    // Created before the handler runs: if the handler throws or lets the responder go unused, the
    // state's destructor finishes the request with an error.
    URLSchemeResponder responder(std::make_shared<SchemeResponderState>(request));
    guarded("A URL scheme handler", [&] { (*handler)(schemeRequest, responder); });
  }

  static WebKitNavigationAction* webkit_compat_navigationAction(WebKitPolicyDecision* decision) {
    return webkitgtk_compat::navigationAction(decision);
  }
};

// Builds the view, starts the installation of the frame rule and connects the signals. Loads
// requested before the rule reports back are held, so the caller may ask for one straight after
// construction.
WebKitGTKWebView::WebKitGTKWebView(const PLMRect& frame, WebKitWebContext* context) {
  if (!context) context = webkit_web_context_get_default();
  useWebProcessExtensions(context);
  // Holds a reference of its own beside the view's, since the handler and style sheet methods use
  // the manager directly and the destructor needs it until the end.
  userContent_ = webkit_user_content_manager_new();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", userContent_, "web-context", context,
                                       "is-controlled-by-automation", automationEnabled(), nullptr));
  // A new widget's reference is floating. Sinking it makes it ours, so the view survives being
  // taken out of a container, and the destructor's unref matches it.
  g_object_ref_sink(view_);
  attachAutomation(view_);
  cancellable_ = g_cancellable_new();
  // From now on scheme requests of this view can be matched to this object; the destructor removes
  // the entry.
  liveViews()[view_] = this;

  if (frame.width > 0 && frame.height > 0) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(frame.width), static_cast<int>(frame.height));
  }
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // Console output is switched on by any value that is not empty and does not start with 0: "1"
  // and "yes" do, "0" and "0x" do not.
  if (const char* console = std::getenv("PELMORA_WEB_CONSOLE"); console && *console && *console != '0') {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  applyPageTools(view_, userContent_);
  applyAppUserInterface(view_);
  // The callback may come after the web view has been destroyed, so it holds its own copy of the
  // flag and checks it before using this.
  installSchemeFrameRule(userContent_, kMediaReadScheme, [alive = alive_, this](bool installed) {
    if (!*alive) return;
    // Settled must be set before the held load runs, or loadRequest would only hold it again. A
    // failed installation settles it as well: loads proceed, but schemeHandlerFor withholds the
    // media scheme.
    frameRuleSettled_ = true;
    frameRuleInstalled_ = installed;
    if (auto load = std::exchange(heldLoad_, nullptr)) load();
  });

  g_signal_connect(view_, "decide-policy", G_CALLBACK(WebKitGTKSignals::decidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(WebKitGTKSignals::loadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(WebKitGTKSignals::loadFailed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(WebKitGTKSignals::webProcessTerminated), this);
  g_signal_connect(view_, "user-message-received",
                   G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer self) -> gboolean {
                     auto* view = static_cast<WebKitGTKWebView*>(self);
                     const char* name = webkit_user_message_get_name(message);
                     auto found = view->extensionMessageHandlers_.find(name ? name : "");
                     // No handler under this name, so WebKit is left to deal with the message. If
                     // a handler throws, taken stays false and the result is the same.
                     if (found == view->extensionMessageHandlers_.end()) return FALSE;
                     bool taken = false;
                     guarded("A web process extension message handler", [&] { taken = found->second(message); });
                     return taken;
                   }),
                   this);
  // The byte channel's messages (web_process_extension/byte_channel.cc).
  setExtensionMessageHandler(kByteChannelReadyMessage, [this](WebKitUserMessage* message) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    // A message of the wrong form is ignored but still counts as taken, because its name belongs
    // to this channel. The page's channel state does not change.
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) return true;
    const char* uri = nullptr;
    g_variant_get(parameters, "(&s)", &uri);
    // Only the committed document's own announcement counts; one that is not (yet) the
    // committed document's leaves results on Base64.
    pageHasByteChannel_ = committedURI_ && uri && *committedURI_ == uri;
    return true;
  });
  // Two names lead to one method: this one for batches whose page expects no answer, the next for
  // those that wait for one. The flag passed on is the only difference.
  setExtensionMessageHandler(kByteChannelBatchMessage, [this](WebKitUserMessage* message) {
    receiveByteBatch(message, false);
    return true;
  });
  setExtensionMessageHandler(kByteChannelAnsweredBatchMessage, [this](WebKitUserMessage* message) {
    receiveByteBatch(message, true);
    return true;
  });
  // Media from the app's files reads through the view (media_read_host.h).
  if (usesWebProcessExtensions(context)) serveMediaReads(*this);
}

namespace {

// Answers a byte batch message; the web process hands the text to the page's answer function.
void answerByteBatch(WebKitUserMessage* message, const std::string& text) {
  webkit_user_message_send_reply(message,
                                 webkit_user_message_new(kByteChannelBatchMessage, g_variant_new("(s)", text.c_str())));
}

}  // namespace

void WebKitGTKWebView::receiveByteBatch(WebKitUserMessage* message, bool wantsAnswer) {
  // A batch that wants an answer is answered once, "" when nothing else answered it; its page
  // library takes result lists (pageTakesResultLists).
  bool answered = !wantsAnswer;
  // The first answer wins and later ones are ignored. For a batch that wants no answer, answered
  // starts out true, so the calls below send nothing.
  const auto answerOnce = [&answered, message](const std::string& text) {
    if (answered) return;
    answered = true;
    answerByteBatch(message, text);
  };
  // Without a handler the message is not even taken apart. With one, a message of the wrong form
  // is logged; in both cases a waiting page gets the empty answer.
  std::optional<ByteBatchMessageParts> parts = byteBatchHandler_ ? byteBatchMessageParts(message) : std::nullopt;
  if (byteBatchHandler_ && !parts) logLine("ERROR: Dropped a byte channel message of the wrong form.");
  if (!parts) {
    answerOnce("");
    return;
  }
  const std::vector<std::uint64_t>& bufferNumbers = parts->numbers;
  const std::vector<int>& fds = parts->fds;
  bool read = false;
  const std::size_t maxBytes = maxByteBatchBytes_;
  // A page posts many batches from one document: its location is parsed once.
  if (!lastBatchDocument_ || lastBatchDocument_->first != parts->documentURI) {
    lastBatchDocument_.emplace(parts->documentURI, parseWebKitURI(parts->documentURI.c_str()));
  }
  // Only the committed document may set this. A batch still arriving from an earlier document at
  // another URI is handled, but says nothing about the new page's abilities.
  if (wantsAnswer && committedURI_ && *committedURI_ == parts->documentURI) pageTakesResultLists_ = true;
  ByteBatch batch{std::move(parts->batchText), lastBatchDocument_->second,
                  [&](std::string& error) -> std::optional<std::map<std::uint64_t, Bytes>> {
                    // The buffers can be fetched once per batch. A second call sets the error text
                    // and returns no value, and the descriptors are not read again.
                    if (read) {
                      error = "the buffers were read already";
                      return std::nullopt;
                    }
                    read = true;
                    // The limit was copied before the handler ran, so a handler that sets a new
                    // limit does not change it for this batch. This function and the answer
                    // function refer to locals of this call and may be used only until the handler
                    // returns.
                    return readChannelBuffers(bufferNumbers, fds, maxBytes, error);
                  },
                  wantsAnswer ? std::function<void(const std::string&)>(answerOnce) : nullptr};
  ByteBatchHandler handler = byteBatchHandler_;  // a copy: the handler may replace itself
  guarded("The byte batch handler", [&] { handler(std::move(batch)); });
  // The descriptors are closed after the handler, since it may read the buffers at any point while
  // it runs, or not at all. Negative entries are skipped.
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
  // Covers a handler that gave no answer or threw. If it did answer, this does nothing.
  answerOnce("");
}

bool WebKitGTKWebView::setByteBatchHandler(ByteBatchHandler handler, std::size_t maxBufferBytes) {
  // The channel lives in the web process extension, so without one in this context the handler is
  // refused and the old handler and limit stay. An empty handler is accepted and turns incoming
  // batches away.
  if (!usesWebProcessExtensions(webkit_web_view_get_context(view_))) return false;
  byteBatchHandler_ = std::move(handler);
  maxByteBatchBytes_ = maxBufferBytes;
  return true;
}

bool WebKitGTKWebView::pageHasByteChannel() const { return pageHasByteChannel_; }

bool WebKitGTKWebView::pageTakesResultLists() const { return pageTakesResultLists_; }

// Puts the bytes into a sealed memory file and sends its descriptor, not the data, with the
// message. No value means nothing was sent, because the page has not announced the channel or the
// memory file could not be made.
std::optional<std::uint64_t> WebKitGTKWebView::sendBytesToPage(const Bytes& bytes) {
  if (!pageHasByteChannel_) return std::nullopt;
  const int fd = sealedMemfdWith(bytes);
  if (fd < 0) return std::nullopt;
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  // Incremented before use, so the first buffer is number 1. File results draw from the same
  // counter, which keeps the numbers distinct across both kinds.
  const std::uint64_t number = ++lastPageBuffer_;
  WebKitUserMessage* message =
      webkit_user_message_new_with_fd_list(kByteChannelResultMessage, g_variant_new("(t)", guint64{number}), fds);
  g_object_unref(fds);
  // No callback is given, so the number returned says that the message was handed to WebKit, not
  // that the page has received it.
  webkit_web_view_send_message_to_page(view_, message, nullptr, nullptr, nullptr);
  return number;
}

std::optional<std::uint64_t> WebKitGTKWebView::sendFileBytesToPage(const ReadableFile& file, std::uint64_t offset,
                                                                  std::size_t length) {
  // Does not read the file: the range travels as numbers beside the descriptor and is passed on as
  // given.
  if (!pageHasByteChannel_ || file.descriptor() < 0) return std::nullopt;
  // A descriptor of its own for the message, of the file the service opened (read only).
  const int fd = ::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  const std::uint64_t number = ++lastPageBuffer_;
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      kByteChannelFileResultMessage, g_variant_new("(ttt)", guint64{number}, guint64{offset}, guint64{length}), fds);
  g_object_unref(fds);
  webkit_web_view_send_message_to_page(view_, message, nullptr, nullptr, nullptr);
  return number;
}

void WebKitGTKWebView::setExtensionMessageHandler(const std::string& name, ExtensionMessageHandler handler) {
  // An empty handler removes the entry, and a new one replaces the old, so a name has at most one
  // handler. Removing an unknown name does nothing.
  if (handler) {
    extensionMessageHandlers_[name] = std::move(handler);
  } else {
    extensionMessageHandlers_.erase(name);
  }
}

WebKitGTKWebView::~WebKitGTKWebView() {
  *alive_ = false;
  // The timer's data is this object, so it must not fire after destruction. The alive flag was
  // cleared just before, which makes late callbacks drop their work.
  cancelTimeout();
  // Ends the evaluations still pending. Their callback still runs to free its data, but finds the
  // flag cleared and drops the completion.
  g_cancellable_cancel(cancellable_);
  // Must come before the widget is destroyed, since signals sent during that would reach a
  // half-destroyed object.
  g_signal_handlers_disconnect_by_data(view_, this);
  for (auto& [name, entry] : messageHandlers_) {
    // These signals sit on the content manager with the entry as data, so the call above did not
    // reach them. They are disconnected before the entries are freed.
    g_signal_handler_disconnect(userContent_, entry->signalId);
    webkit_user_content_manager_unregister_script_message_handler(userContent_, name.c_str());
  }
  messageHandlers_.clear();
  for (auto& [name, entry] : bridgeHandlers_) {
    g_signal_handler_disconnect(userContent_, entry->signalId);
    webkit_user_content_manager_unregister_script_message_handler_in_world(userContent_, name.c_str(),
                                                                           kBridgeWorldName);
    webkit_user_content_manager_remove_script(userContent_, entry->relay);
    webkit_user_script_unref(entry->relay);
  }
  bridgeHandlers_.clear();
  if (noBounceSheet_) webkit_user_style_sheet_unref(noBounceSheet_);
  // Done while view_ is still valid: a scheme request that arrives later finds no entry and is
  // answered as not found.
  liveViews().erase(view_);
  // Destroying takes the widget out of its container; the unref after it gives up the reference
  // taken at construction. The content manager and the cancellable follow.
  gtk_widget_destroy(GTK_WIDGET(view_));
  g_object_unref(view_);
  g_object_unref(userContent_);
  g_object_unref(cancellable_);
}

std::string WebKitGTKWebView::defaultUserAgent() {
  // Fresh settings carry WebKitGTK's own user agent, so no web view has to be created and one set
  // by setCustomUserAgent has no influence.
  WebKitSettings* settings = webkit_settings_new();
  std::string userAgent = webkit_settings_get_user_agent(settings) ? webkit_settings_get_user_agent(settings) : "";
  g_object_unref(settings);
  return userAgent;
}

void WebKitGTKWebView::configureProcessDefaults() {
  // Applies to the default context only. Contexts made by newWebContextForWebsiteData get the same
  // two settings when they are created.
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_cookie_manager_set_accept_policy(webkit_web_context_get_cookie_manager(context),
                                          WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
}

void WebKitGTKWebView::clearCachedResources() {
  webkit_web_context_clear_cache(webkit_web_context_get_default());
  clearCachedResourcesOfWebsiteDataContexts();
}

void* WebKitGTKWebView::nativeView() const { return GTK_WIDGET(view_); }
GtkWidget* WebKitGTKWebView::widget() const { return GTK_WIDGET(view_); }
std::vector<std::shared_ptr<PlatformView>> WebKitGTKWebView::subviews() const {
  return webKitWebViewSubviews(GTK_WIDGET(view_));
}

void WebKitGTKWebView::loadRequest(const PLMURLRequest& request) {
  if (!frameRuleSettled_) {
    // There is room for one held load, so a later loadRequest or loadHTMLString replaces it and
    // only the last one runs. The request is copied, and its timeout starts when the load is
    // really made.
    heldLoad_ = [this, request] { loadRequest(request); };
    return;
  }
  const std::string& uri = request.url.absoluteString();
  // Stored before WebKit is asked, because decidePolicy compares against it to recognise the load
  // as the host's and as the main frame's.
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
  // Without a base URL the document's URI is about:blank. With one, the policy decision is matched
  // against the base URL's text.
  hostLoadURI_ = baseURL ? baseURL->absoluteString() : std::string("about:blank");
  // HTML given as a string has no timeout of its own, and the timer of an earlier request must not
  // stop it.
  cancelTimeout();
  webkit_web_view_load_html(view_, html.c_str(), baseURL ? baseURL->absoluteString().c_str() : nullptr);
}

void WebKitGTKWebView::reload() {
  // Does nothing before the first load. A reload is not recorded as a load of the host, so it
  // starts no timeout either.
  if (webkit_web_view_get_uri(view_)) webkit_web_view_reload(view_);
}

void WebKitGTKWebView::evaluateJavaScript(const std::string& script, EvaluateCompletion completion) {
  // The length is passed explicitly, so the script need not end at a null character. The
  // evaluation data now belongs to the evaluated callback, which frees it.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      cancellable_, WebKitGTKSignals::evaluated,
                                      new PendingEvaluation{alive_, std::move(completion)});
}

// May already name a page that is still loading; documentURL gives the last committed one.
std::optional<Url> WebKitGTKWebView::currentURL() const { return parseWebKitURI(webkit_web_view_get_uri(view_)); }

std::optional<std::string> WebKitGTKWebView::currentLocation() const {
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || !*uri) return std::nullopt;
  return std::string(uri);
}

bool WebKitGTKWebView::canHandleRequest(const PLMURLRequest& request) const {
  // A URL without a scheme cannot be handled. Lower case matters because registerURLSchemeHandler
  // stores names only in lower case.
  auto scheme = request.url.schemeLowercased();
  if (!scheme) return false;
  return builtInSchemes().contains(*scheme) || schemeHandlers_.contains(*scheme);
}

void WebKitGTKWebView::setCustomUserAgent(const std::string& userAgent) {
  // Null makes WebKit return to its default user agent, so an empty string undoes an earlier
  // setting.
  webkit_settings_set_user_agent(webkit_web_view_get_settings(view_), userAgent.empty() ? nullptr : userAgent.c_str());
}

// Settings ------------------------------------------------------------------------------------

void WebKitGTKWebView::recordUnsupported(const char* setter, Json value, bool differs) {
  // Logged once per setter, not once per value: gap 10 is logged, gap 20 after it is not. A value
  // that asks for nothing different leaves the log message available for later.
  if (differs && !unsupportedLogged_[setter]) {
    unsupportedLogged_[setter] = true;
    logf("WebKitGTK has no counterpart for {}({}); it is ignored.", setter, value.dump());
  }
  // The latest value is recorded whether or not it was logged. It is moved here, so the log line
  // above has to read it first.
  unsupported_[setter] = std::move(value);
}

void WebKitGTKWebView::setScalesPageToFit(bool scales) { recordUnsupported("setScalesPageToFit", scales, scales); }

void WebKitGTKWebView::setAllowsInlineMediaPlayback(bool allows) {
  webkit_settings_set_media_playback_allows_inline(webkit_web_view_get_settings(view_), allows);
}

void WebKitGTKWebView::setMediaPlaybackRequiresUserAction(bool required) {
  webkit_settings_set_media_playback_requires_user_gesture(webkit_web_view_get_settings(view_), required);
}

// There is no AirPlay here: allowing it changes nothing, refusing it is what happens anyway.
void WebKitGTKWebView::setMediaPlaybackAllowsAirPlay(bool allows) {
  recordUnsupported("setMediaPlaybackAllowsAirPlay", allows, false);
}

// The on-screen keyboard belongs to the desktop (a compositor's input method); WebKitGTK
// raises it only for a focused field anyway.
void WebKitGTKWebView::setKeyboardDisplayRequiresUserAction(bool required) {
  // Here false is the value that asks for something different, so the flag is the inverse of the
  // setting.
  recordUnsupported("setKeyboardDisplayRequiresUserAction", required, !required);
}

void WebKitGTKWebView::setSuppressesIncrementalRendering(bool suppresses) {
  recordUnsupported("setSuppressesIncrementalRendering", suppresses, suppresses);
}

void WebKitGTKWebView::setGapBetweenPages(double gap) { recordUnsupported("setGapBetweenPages", gap, gap != 0); }

void WebKitGTKWebView::setPageLength(double length) { recordUnsupported("setPageLength", length, length != 0); }

void WebKitGTKWebView::setPaginationBreakingMode(int mode) {
  recordUnsupported("setPaginationBreakingMode", mode, mode != 0);
}

void WebKitGTKWebView::setPaginationMode(int mode) { recordUnsupported("setPaginationMode", mode, mode != 0); }

void WebKitGTKWebView::setScrollViewBounces(bool bounces) {
  // The sheet pointer doubles as the state: set means bouncing is off. Repeating a call with the
  // same value matches neither branch, so the sheet is not added or removed twice.
  if (!bounces && !noBounceSheet_) {
    noBounceSheet_ = webkit_user_style_sheet_new("html, body { overscroll-behavior: none; }",
                                                 WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_STYLE_LEVEL_USER,
                                                 nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(userContent_, noBounceSheet_);
  } else if (bounces && noBounceSheet_) {
    webkit_user_content_manager_remove_style_sheet(userContent_, noBounceSheet_);
    webkit_user_style_sheet_unref(noBounceSheet_);
    noBounceSheet_ = nullptr;
  }
}

// Kinetic scrolling follows the desktop's settings; the normal rate is what it does.
void WebKitGTKWebView::setScrollViewDecelerationRate(double rate) {
  recordUnsupported("setScrollViewDecelerationRate", rate, rate != kPLMScrollViewDecelerationRateNormal);
}

// Schemes and messages -----------------------------------------------------------------------

const URLSchemeHandler* WebKitGTKWebView::schemeHandlerFor(const std::string& scheme) const {
  // Without the frame rule the handler stays registered but is withheld, so the request is
  // answered as not found. Other schemes are not affected.
  if (scheme == kMediaReadScheme && !frameRuleInstalled_) return nullptr;
  auto found = schemeHandlers_.find(scheme);
  // Points into the map. It stays valid as handlers are added, since map entries do not move and
  // registerURLSchemeHandler neither replaces nor removes one.
  return found == schemeHandlers_.end() ? nullptr : &found->second;
}

bool WebKitGTKWebView::registerURLSchemeHandler(const std::string& scheme, URLSchemeHandler handler) {
  // A second handler for the same scheme is refused rather than replacing the first, unlike in the
  // message handler setters.
  if (!handler || scheme.empty() || builtInSchemes().contains(scheme) || schemeHandlers_.contains(scheme)) return false;
  for (char c : scheme) {
    // "app+x" passes; "App" is refused because lookups use the lower-case form. Nothing has been
    // registered yet at this point, so a refusal leaves no trace.
    if (!(g_ascii_islower(c) || g_ascii_isdigit(c) || c == '+' || c == '-' || c == '.')) return false;
  }
  WebKitWebContext* context = webkit_web_view_get_context(view_);
  // A second web view on the same context skips this block and only adds its own handler. The
  // shared callback tells the two apart by the requesting view.
  if (markSchemeRegistered(context, scheme)) {
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), WebKitGTKSignals::serveSchemeRequest, nullptr,
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                               scheme.c_str());
  }
  schemeHandlers_.emplace(scheme, std::move(handler));
  return true;
}

bool WebKitGTKWebView::setScriptMessageHandler(const std::string& name, ScriptMessageHandler handler) {
  auto existing = messageHandlers_.find(name);
  if (!handler) {
    if (existing != messageHandlers_.end()) {
      g_signal_handler_disconnect(userContent_, existing->second->signalId);
      webkit_user_content_manager_unregister_script_message_handler(userContent_, name.c_str());
      messageHandlers_.erase(existing);
    }
    return true;
  }
  if (existing != messageHandlers_.end()) {
    // Only the callback changes; the signal and the registration stay as they are. The entry's
    // address is the signal's data, so it must not be replaced.
    existing->second->handler = std::move(handler);
    return true;
  }
  auto entry = std::make_unique<MessageHandlerEntry>();
  entry->owner = this;
  entry->handler = std::move(handler);
  const std::string signal = "script-message-received::" + name;
  // Connected before the name is registered, so no message can arrive without a receiver. Moving
  // the unique_ptr into the map later does not change the address given here.
  entry->signalId = g_signal_connect(userContent_, signal.c_str(), G_CALLBACK(WebKitGTKSignals::scriptMessage),
                                     entry.get());
  if (!webkit_user_content_manager_register_script_message_handler(userContent_, name.c_str())) {
    // Registration failed, so the signal is undone before the entry is freed on return; otherwise
    // it would keep a dangling pointer.
    g_signal_handler_disconnect(userContent_, entry->signalId);
    return false;
  }
  messageHandlers_.emplace(name, std::move(entry));
  return true;
}

bool WebKitGTKWebView::setBridgeMessageHandler(const std::string& name, BridgeMessageHandler handler) {
  auto existing = bridgeHandlers_.find(name);
  if (!handler) {
    if (existing != bridgeHandlers_.end()) {
      // Undone in the reverse of the setup's sense: no more calls first, then the name and the
      // script, and last the entry that the signal pointed to.
      g_signal_handler_disconnect(userContent_, existing->second->signalId);
      webkit_user_content_manager_unregister_script_message_handler_in_world(userContent_, name.c_str(),
                                                                             kBridgeWorldName);
      webkit_user_content_manager_remove_script(userContent_, existing->second->relay);
      webkit_user_script_unref(existing->second->relay);
      bridgeHandlers_.erase(existing);
    }
    return true;
  }
  if (existing != bridgeHandlers_.end()) {
    existing->second->handler = std::move(handler);
    return true;
  }
  for (char c : name) {
    if (!g_ascii_isalnum(c) && c != '_') return false;  // the name is written into the relay's source
  }
  auto entry = std::make_unique<BridgeHandlerEntry>();
  entry->handler = std::move(handler);
  const std::string signal = "script-message-received::" + name;
  entry->signalId = g_signal_connect(userContent_, signal.c_str(), G_CALLBACK(WebKitGTKSignals::bridgeMessage),
                                     entry.get());
  // Registered in the isolated world, so the page's own world gets no message handler of this
  // name. The relay finds it because it is injected into the same world.
  if (!webkit_user_content_manager_register_script_message_handler_in_world(userContent_, name.c_str(),
                                                                            kBridgeWorldName)) {
    g_signal_handler_disconnect(userContent_, entry->signalId);
    return false;
  }
  // The top frame only: a frame, whatever its origin, gets no relay and reaches nothing.
  entry->relay = webkit_user_script_new_for_world(bridgeRelaySource(name).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorldName,
                                                  nullptr, nullptr);
  // Takes effect with the next document, as the script runs at document start; a page that is
  // already loaded gets no relay.
  webkit_user_content_manager_add_script(userContent_, entry->relay);
  bridgeHandlers_.emplace(name, std::move(entry));
  return true;
}

std::optional<Url> WebKitGTKWebView::documentURL() const { return committedURL_; }

// Timeout -------------------------------------------------------------------------------------

void WebKitGTKWebView::startTimeout(double seconds) {
  // One timer at a time: a new load takes over from the previous one. The flag is cleared too, so
  // an old timeout is not blamed on the new load.
  cancelTimeout();
  timedOut_ = false;
  if (seconds <= 0) return;
  // Seconds become whole milliseconds: 2.5 gives 2500. Zero and negative values returned above and
  // mean no limit.
  timeoutSource_ = g_timeout_add(static_cast<guint>(seconds * 1000), WebKitGTKSignals::timeout, this);
}

void WebKitGTKWebView::cancelTimeout() {
  if (timeoutSource_ != 0) {
    // Zero marks that there is no timer, so calling this twice is harmless, and the many paths
    // that end a load need not know whether one is running.
    g_source_remove(timeoutSource_);
    timeoutSource_ = 0;
  }
}

// Factory -------------------------------------------------------------------------------------

WebKitGTKWebViewFactory::~WebKitGTKWebViewFactory() {
  if (context_) g_object_unref(context_);
}

bool WebKitGTKWebViewFactory::setWebsiteDataLocations(const WebsiteDataLocations& locations) {
  // Once a web view exists the context can no longer be changed, or the views of one factory would
  // be split over two data stores.
  if (createdWebView_) return false;
  if (context_) g_object_unref(context_);
  context_ = newWebContextForWebsiteData(locations);
  return true;
}

std::shared_ptr<WebView> WebKitGTKWebViewFactory::createWebView(const PLMRect& frame) {
  // Set before the view is built, so the data locations are fixed from the first attempt on.
  createdWebView_ = true;
  auto view = std::make_shared<WebKitGTKWebView>(frame, context_);
  // Without a usable container the web view is returned unattached and not shown, and the caller
  // has to place its widget.
  if (container_ && GTK_IS_CONTAINER(container_)) {
    GtkWidget* widget = view->widget();
    if (GTK_IS_OVERLAY(container_) && gtk_bin_get_child(GTK_BIN(container_))) {
      // The main child is taken: the web view becomes the lowest overlay.
      gtk_overlay_add_overlay(GTK_OVERLAY(container_), widget);
      gtk_overlay_reorder_overlay(GTK_OVERLAY(container_), widget, 0);
    } else if (GTK_IS_BIN(container_) && gtk_bin_get_child(GTK_BIN(container_))) {
      // A plain bin holds one child, so the web view cannot be added. It is still returned and can
      // load pages, only outside the container.
      logLine("ERROR: The web view's container holds another child already; the web view is not shown.");
    } else {
      gtk_container_add(GTK_CONTAINER(container_), widget);
    }
    gtk_widget_show(widget);
  }
  return view;
}

}  // namespace pelmora
