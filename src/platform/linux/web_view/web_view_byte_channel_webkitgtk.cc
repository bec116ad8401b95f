// WebKitGTKWebView's messages from Pelmora's web process extension (web_process_extensions.h),
// and the byte channel that runs over them: batches of calls with their byte buffers from the
// page, result buffers to it (the shared memory itself is byte_channel_host.h's).

#include "platform/linux/web_view/web_view_webkitgtk.h"

#include "platform/linux/web_process/byte_channel_host.h"
#include "platform/linux/glib_guard.h"
#include "platform/linux/web_process/web_process_extensions.h"
#include "platform/linux/web_view/web_view_signals_webkitgtk.h"
#include "platform/file_manager.h"
#include "base/log.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <utility>

namespace pelmora {

// The byte channel's messages (web_process_extension/byte_channel.cc).
constexpr char kByteChannelReadyMessage[] = "pelmora-bytes-ready";
constexpr char kByteChannelBatchMessage[] = "pelmora-bytes-batch";
constexpr char kByteChannelAnsweredBatchMessage[] = "pelmora-bytes-batch-answered";
constexpr char kByteChannelResultMessage[] = "pelmora-bytes-result";
constexpr char kByteChannelFileResultMessage[] = "pelmora-bytes-file-result";

void WebKitGTKWebView::connectWebProcessMessages() {
  g_signal_connect(view_, "user-message-received",
                   G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer self) -> gboolean {
                     auto* view = static_cast<WebKitGTKWebView*>(self);
                     const char* name = webkit_user_message_get_name(message);
                     auto found = view->extensionMessageHandlers_.find(name ? name : "");
                     if (found == view->extensionMessageHandlers_.end()) return FALSE;
                     bool taken = false;
                     guarded("A web process extension message handler", [&] { taken = found->second(message); });
                     return taken;
                   }),
                   this);
  // The byte channel's messages (web_process_extension/byte_channel.cc).
  setExtensionMessageHandler(kByteChannelReadyMessage, [this](WebKitUserMessage* message) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) return true;
    const char* uri = nullptr;
    g_variant_get(parameters, "(&s)", &uri);
    // Only the committed document's own announcement counts; one that is not (yet) the
    // committed document's leaves results on Base64.
    pageHasByteChannel_ = committedURI_ && uri && *committedURI_ == uri;
    return true;
  });
  setExtensionMessageHandler(kByteChannelBatchMessage, [this](WebKitUserMessage* message) {
    receiveByteBatch(message, false);
    return true;
  });
  setExtensionMessageHandler(kByteChannelAnsweredBatchMessage, [this](WebKitUserMessage* message) {
    receiveByteBatch(message, true);
    return true;
  });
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
  const auto answerOnce = [&answered, message](const std::string& text) {
    if (answered) return;
    answered = true;
    answerByteBatch(message, text);
  };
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
  if (wantsAnswer && committedURI_ && *committedURI_ == parts->documentURI) pageTakesResultLists_ = true;
  ByteBatch batch{std::move(parts->batchText), lastBatchDocument_->second,
                  [&](std::string& error) -> std::optional<std::map<std::uint64_t, Bytes>> {
                    if (read) {
                      error = "the buffers were read already";
                      return std::nullopt;
                    }
                    read = true;
                    return readChannelBuffers(bufferNumbers, fds, maxBytes, error);
                  },
                  wantsAnswer ? std::function<void(const std::string&)>(answerOnce) : nullptr};
  ByteBatchHandler handler = byteBatchHandler_;  // a copy: the handler may replace itself
  guarded("The byte batch handler", [&] { handler(std::move(batch)); });
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
  answerOnce("");
}

bool WebKitGTKWebView::setByteBatchHandler(ByteBatchHandler handler, std::size_t maxBufferBytes) {
  if (!usesWebProcessExtensions(webkit_web_view_get_context(view_))) return false;
  byteBatchHandler_ = std::move(handler);
  maxByteBatchBytes_ = maxBufferBytes;
  return true;
}

bool WebKitGTKWebView::pageHasByteChannel() const { return pageHasByteChannel_; }

bool WebKitGTKWebView::pageTakesResultLists() const { return pageTakesResultLists_; }

std::optional<std::uint64_t> WebKitGTKWebView::sendBytesToPage(const Bytes& bytes) {
  if (!pageHasByteChannel_) return std::nullopt;
  const int fd = sealedMemfdWith(bytes);
  if (fd < 0) return std::nullopt;
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  const std::uint64_t number = ++lastPageBuffer_;
  WebKitUserMessage* message =
      webkit_user_message_new_with_fd_list(kByteChannelResultMessage, g_variant_new("(t)", guint64{number}), fds);
  g_object_unref(fds);
  webkit_web_view_send_message_to_page(view_, message, nullptr, nullptr, nullptr);
  return number;
}

std::optional<std::uint64_t> WebKitGTKWebView::sendFileBytesToPage(const ReadableFile& file, std::uint64_t offset,
                                                                  std::size_t length) {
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
  if (handler) {
    extensionMessageHandlers_[name] = std::move(handler);
  } else {
    extensionMessageHandlers_.erase(name);
  }
}

}  // namespace pelmora
