#include "platform/linux/web_view/media_read_host.h"

#include "base/thread_sanitizer.h"
#include "platform/linux/web_process/media_read_message.h"
#include "platform/linux/web_view/web_view_webkitgtk.h"
#include "platform/media_read.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>

namespace pelmora {

namespace {

// Sends `answer` as the reply to `message` on the main context and releases the message.
void reply(WebKitUserMessage* message, MediaReadAnswer answer) {
  struct Pending {
    WebKitUserMessage* message;
    MediaReadAnswer answer;
  };
  auto* handed = new Pending{WEBKIT_USER_MESSAGE(g_object_ref(message)), std::move(answer)};
  handOffRelease(handed);
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        handOffAcquire(data);
        auto* pending = static_cast<Pending*>(data);
        MediaReadAnswer& answer = pending->answer;
        auto* bytes = new Bytes(std::move(answer.bytes));
        GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                                  [](gpointer bytes) { delete static_cast<Bytes*>(bytes); }, bytes);
        // The "ay" is the bytes themselves, not a copy.
        GVariant* items[] = {g_variant_new_int32(answer.status), g_variant_new_uint64(answer.total),
                             g_variant_new_string(g_utf8_validate(answer.contentType.c_str(), -1, nullptr)
                                                      ? answer.contentType.c_str()
                                                      : ""),
                             g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, body, TRUE)};
        g_bytes_unref(body);
        webkit_user_message_send_reply(pending->message,
                                       webkit_user_message_new(kMediaReadMessage, g_variant_new_tuple(items, 4)));
        return G_SOURCE_REMOVE;
      },
      handed,
      [](gpointer data) {
        handOffAcquire(data);
        auto* pending = static_cast<Pending*>(data);
        g_object_unref(pending->message);
        delete pending;
      });
}

MediaReadAnswer withStatus(int status) {
  MediaReadAnswer answer;
  answer.status = status;
  return answer;
}

// The answer slot of one read: the handler's response, cut to the range, becomes the reply;
// a read the handler drops unanswered is answered 500.
struct MediaReadResponderState final : URLSchemeResponder::State {
  MediaReadResponderState(WebKitUserMessage* message, std::uint64_t offset, std::uint64_t length)
      : message(WEBKIT_USER_MESSAGE(g_object_ref(message))), offset(offset), length(length) {}
  ~MediaReadResponderState() override {
    if (!delivered) reply(message, withStatus(500));
    g_object_unref(message);
  }
  void deliver(URLSchemeResponse response) override {
    delivered = true;
    reply(message, mediaReadAnswer(std::move(response), offset, length));
  }

  WebKitUserMessage* message;
  std::uint64_t offset;
  std::uint64_t length;
  bool delivered = false;
};

}  // namespace

namespace {
bool& appFilesLoadInNetworkPages() {
  static bool load = false;
  return load;
}
}  // namespace

void setAppFilesLoadInNetworkPages(bool load) { appFilesLoadInNetworkPages() = load; }

void serveMediaReads(WebKitGTKWebView& view) {
  // The media source's reads carry neither the Origin nor the Referer of the document that
  // plays, so the loader cannot tell a frame of another origin inside the app's page from the
  // page. A local scheme is one that WebKit lets only local documents (file: and local schemes)
  // load at all: a remote page or frame is refused before any read.
  if (!appFilesLoadInNetworkPages()) {
    webkit_security_manager_register_uri_scheme_as_local(
        webkit_web_context_get_security_manager(webkit_web_view_get_context(view.webKitWebView())), kMediaReadScheme);
  }
  view.setExtensionMessageHandler(kMediaReadMessage, [&view](WebKitUserMessage* message) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kMediaReadParameters))) {
      reply(message, withStatus(400));
      return true;
    }
    const char* uri = nullptr;
    guint64 offset = 0;
    guint32 length = 0;
    g_variant_get(parameters, "(&stu)", &uri, &offset, &length);
    std::optional<Url> url = Url::parse(uri);
    std::optional<URLSchemeRequest> request =
        url && url->scheme() == kMediaReadScheme && length <= kMediaReadMaxLength
            ? mediaReadRequest(*url, offset, length, view.documentURL())
            : std::nullopt;
    if (!request) {
      reply(message, withStatus(400));
      return true;
    }
    const URLSchemeHandler* handler = view.schemeHandlerFor(kMediaReadScheme);
    if (!handler) {
      reply(message, withStatus(404));
      return true;
    }
    URLSchemeResponder responder(std::make_shared<MediaReadResponderState>(message, offset, length));
    (*handler)(*request, responder);
    return true;
  });
}

}  // namespace pelmora
