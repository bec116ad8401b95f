// WebKitGTKWebView's URL scheme handlers: a scheme's registration on the web context, and each
// request WebKit makes of it served by the handler of the web view that made it, its answer
// delivered on the main context.

#include "platform/linux/web_view/web_view_webkitgtk.h"

#include "platform/linux/glib_guard.h"
#include "platform/linux/web_process/media_read_message.h"
#include "platform/linux/web_view/scheme_body_input_stream.h"
#include "platform/linux/web_view/web_view_signals_webkitgtk.h"
#include "base/thread_sanitizer.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <set>
#include <utility>

namespace pelmora {

// Every live web view by its WebKit view, for serving scheme requests (main thread only).
std::map<WebKitWebView*, WebKitGTKWebView*>& liveViews() {
  static std::map<WebKitWebView*, WebKitGTKWebView*> views;
  return views;
}

namespace {

// Schemes WebKitGTK loads by itself.
const std::set<std::string>& builtInSchemes() {
  // Compared in lower case. registerURLSchemeHandler refuses these names, and canHandleRequest
  // accepts them without a handler.
  static const std::set<std::string> schemes = {"http", "https", "file", "data", "blob", "about"};
  return schemes;
}

// A scheme can be registered on a web context only once. The mark lives on the context itself:
// contexts come and go (one per app's web data), and a new one may reuse a finalised one's address.
bool markSchemeRegistered(WebKitWebContext* context, const std::string& scheme) {
  // The value 1 is only a non-null mark. True means the caller is the first for this context and
  // must register the scheme; false means that is done already.
  const std::string key = "pelmora-registered-scheme-" + scheme;
  if (g_object_get_data(G_OBJECT(context), key.c_str())) return false;
  g_object_set_data(G_OBJECT(context), key.c_str(), GINT_TO_POINTER(1));
  return true;
}

// The headers of a scheme request (Origin, Range, ...), as the page sent them.
std::vector<std::pair<std::string, std::string>> schemeRequestHeaders(WebKitURISchemeRequest* request) {
  // A header sent twice gives two pairs, in the order sent; a request without headers gives an
  // empty list.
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

// An answer slot for one scheme request; delivers on the main context.
struct SchemeResponderState final : URLSchemeResponder::State {
  // The reference keeps the request alive after serveSchemeRequest returns, for a handler that
  // answers later.
  explicit SchemeResponderState(WebKitURISchemeRequest* request)
      : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}

  // May run on whichever thread drops the last responder, so it only copies the pointer and the
  // flag into a slot of their own: this object is gone by the time a queued callback runs.
  ~SchemeResponderState() override {
    WebKitURISchemeRequest* pending = request;
    const bool unanswered = !delivered;
    // The request belongs to the main context: finish (when nobody answered) and release it there.
    auto* slot = new std::pair<WebKitURISchemeRequest*, bool>(pending, unanswered);
    handOffRelease(slot);
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          handOffAcquire(data);
          auto* slot = static_cast<std::pair<WebKitURISchemeRequest*, bool>*>(data);
          // A handler that drops its responder without calling deliver leaves the flag true, and
          // the page's load fails here instead of waiting forever. After a deliver, only the
          // reference is released.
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
    // Set before the hand-off, so that a destructor running right after this call does not also
    // finish the request with an error.
    delivered = true;
    struct Answer {
      WebKitURISchemeRequest* request;
      URLSchemeResponse response;
    };
    // The answer holds a reference of its own, because this state may be destroyed before the
    // callback runs.
    auto* answer = new Answer{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), std::move(response)};
    handOffRelease(answer);
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          handOffAcquire(data);
          auto* answer = static_cast<Answer*>(data);
          const Bytes& body = answer->response.body;
          // g_bytes_new copies the body, so WebKit can go on reading it after the answer is
          // deleted.
          GBytes* bytes = g_bytes_new(body.data(), body.size());
          // A streamed body is read by WebKit piece by piece; a plain one is handed over whole.
          const bool streamed = answer->response.bodyStream != nullptr;
          // Whether the body is streamed was noted before this move, since the pointer can't tell
          // afterwards and the length below still depends on it.
          GInputStream* stream = streamed ? newSchemeBodyInputStream(std::move(answer->response.bodyStream),
                                                                     answer->response.bodyStreamLength)
                                          : g_memory_input_stream_new_from_bytes(bytes);
          WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(
              stream, static_cast<gint64>(streamed ? answer->response.bodyStreamLength : body.size()));
          webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer->response.status), nullptr);
          SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
          // Repeated headers are all kept. WebKit holds the content type apart from the headers,
          // so it is set as well, whatever the case of the name; with several, the last one
          // counts.
          for (const auto& [name, value] : answer->response.headers) {
            soup_message_headers_append(headers, name.c_str(), value.c_str());
            if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
              webkit_uri_scheme_response_set_content_type(response, value.c_str());
            }
          }
          webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
          webkit_uri_scheme_request_finish_with_response(answer->request, response);
          g_object_unref(response);
          g_object_unref(stream);
          g_bytes_unref(bytes);
          return G_SOURCE_REMOVE;
        },
        answer, [](gpointer data) {
          // GLib calls this once the callback is done with the answer, so the answer is freed here
          // and not in the callback.
          handOffAcquire(data);
          auto* answer = static_cast<Answer*>(data);
          g_object_unref(answer->request);
          delete answer;
        });
  }

  WebKitURISchemeRequest* request;
  bool delivered = false;
};

}  // namespace

void WebKitGTKSignals::serveSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  auto finishNotFound = [request](const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  // One callback serves all views of a context, so the handler is looked up by the view that made
  // the request. A view no longer in the map gets the not-found error.
  auto found = liveViews().find(webkit_uri_scheme_request_get_web_view(request));
  const char* scheme = webkit_uri_scheme_request_get_scheme(request);
  const URLSchemeHandler* handler =
      found != liveViews().end() && scheme ? found->second->schemeHandlerFor(scheme) : nullptr;
  std::optional<Url> url = parseWebKitURI(webkit_uri_scheme_request_get_uri(request));
  if (!handler || !url) {
    finishNotFound("No handler serves this request.");
    return;
  }
  URLSchemeRequest schemeRequest{*url, webkit_uri_scheme_request_get_http_method(request)
                                           ? webkit_uri_scheme_request_get_http_method(request)
                                           : "GET",
                                 schemeRequestHeaders(request), std::nullopt};
  // Reached only when the view was found among the live ones, so it can be asked for its address.
  // This is the top document's address, even when a frame made the request.
  if (const char* document = webkit_web_view_get_uri(webkit_uri_scheme_request_get_web_view(request))) {
    schemeRequest.mainDocumentURL = parseWebKitURI(document);
  }
  // The handler may answer at once or keep the responder for later; SchemeResponderState covers
  // the case where it does neither.
  URLSchemeResponder responder(std::make_shared<SchemeResponderState>(request));
  guarded("A URL scheme handler", [&] { (*handler)(schemeRequest, responder); });
}

bool WebKitGTKWebView::canHandleRequest(const PLMURLRequest& request) const {
  auto scheme = request.url.schemeLowercased();
  if (!scheme) return false;
  // Asks only whether a handler exists, not whether the frame rule is in place: that is checked
  // when a request is served.
  return builtInSchemes().contains(*scheme) || schemeHandlers_.contains(*scheme);
}

const URLSchemeHandler* WebKitGTKWebView::schemeHandlerFor(const std::string& scheme) const {
  // Until the rule that blocks foreign frames is installed, requests of this scheme are answered
  // as not found, because the loader could not tell such a frame from the app's page.
  if (scheme == kMediaReadScheme && !frameRuleInstalled_) return nullptr;
  auto found = schemeHandlers_.find(scheme);
  // Points into the map, so it is good only while the entry stays there.
  return found == schemeHandlers_.end() ? nullptr : &found->second;
}

bool WebKitGTKWebView::registerURLSchemeHandler(const std::string& scheme, URLSchemeHandler handler) {
  // A second handler for a scheme is refused and the first one stays. These checks come before the
  // context is touched, as WebKit has no call to take a registration back.
  if (!handler || scheme.empty() || builtInSchemes().contains(scheme) || schemeHandlers_.contains(scheme)) return false;
  for (char c : scheme) {
    // Upper case is refused because lookups use the lower-case scheme: "plmfile" passes, "PlmFile"
    // does not.
    if (!(g_ascii_islower(c) || g_ascii_isdigit(c) || c == '+' || c == '-' || c == '.')) return false;
  }
  WebKitWebContext* context = webkit_web_view_get_context(view_);
  // A second view on the same context skips this block but still stores its own handler below. No
  // user data is needed, since serveSchemeRequest finds the view from the request.
  if (markSchemeRegistered(context, scheme)) {
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), WebKitGTKSignals::serveSchemeRequest, nullptr,
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                               scheme.c_str());
  }
  schemeHandlers_.emplace(scheme, std::move(handler));
  return true;
}

}  // namespace pelmora
