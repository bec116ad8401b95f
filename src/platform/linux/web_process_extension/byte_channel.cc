// The web process side of the byte channel: byte buffers between the app's page and the host
// in shared memory instead of Base64 text.
//
// Into the main world of every main frame's document it puts a native object, window
// `pelmoraByteChannel` (not enumerable, read-only), with three functions the page library uses:
//   stage(view)         copies the bytes of a Uint8Array once, now, into a sealed memfd and
//                       answers the buffer's number (the batch names the buffer by it);
//   post(text, numbers, answer)
//                       sends one message to the host: the batch text, the document's URI and
//                       the staged buffers named, as file descriptors; answers true when sent.
//                       With an `answer` function the host answers the batch; a text it answers
//                       (the results its calls gave while it ran the batch) goes to
//                       `answer(text)`, while the document that posted is still the page's;
//   drop(numbers)       lets staged buffers go that will not be posted;
//   take(number, done)  the ArrayBuffer of a result the host sent (its memfd read straight into
//                       the new buffer's memory, one copy); when the bytes have not arrived yet,
//                       answers null and calls done(buffer) once they have. A result of an app
//                       file's bytes comes as a read-only descriptor of the file itself and the
//                       range ("pelmora-bytes-file-result"): the page cache's bytes are read
//                       into the buffer, and the host copies nothing.
// An ArrayBuffer over the memfd's own mapping (jsc_value_new_array_buffer with outside memory)
// would save that copy, but the web process aborts on it: outside memory would need JSC's
// primitive Gigacage off, which WebKit forbids in its web process.
// The object's message to the host when a document gets it ("pelmora-bytes-ready") tells the host
// that results may go by memfd to this document. Frames other than the main frame, and other
// script worlds, get nothing. A new document drops whatever the previous one left.

#include "platform/linux/web_process_extension/web_process_features.h"

#include <webkit2/webkit-web-extension.h>
#include <gio/gunixfdlist.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace pelmora::web_process {

namespace {

constexpr char kChannelProperty[] = "pelmoraByteChannel";
constexpr char kReadyMessage[] = "pelmora-bytes-ready";
constexpr char kBatchMessage[] = "pelmora-bytes-batch";
// A batch whose page takes the host's answer: the host answers it with the results its calls
// gave while it ran the batch.
constexpr char kAnsweredBatchMessage[] = "pelmora-bytes-batch-answered";
constexpr char kResultMessage[] = "pelmora-bytes-result";
// A result's bytes in a file of the app's: a read-only descriptor of the file, and the range.
constexpr char kFileResultMessage[] = "pelmora-bytes-file-result";
constexpr char kStateKey[] = "pelmora-byte-channel";
constexpr unsigned kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

// A result's bytes: its sealed memfd and their count, or the file that holds them at `offset`
// (which a writer may have cut meanwhile: what it still holds of the range is the result).
struct Arrived {
  int fd = -1;
  std::size_t size = 0;
  std::uint64_t offset = 0;
  bool inFile = false;
};

// What one web page holds between its document's calls.
struct PageState {
  WebKitWebPage* page = nullptr;
  // Counts the documents the main world has had: an answer for an earlier one is dropped.
  std::uint64_t document = 0;
  double nextNumber = 1;
  std::map<double, int> staged;                // buffer number -> sealed memfd
  std::map<std::uint64_t, Arrived> arrived;    // result number -> its bytes, not taken yet
  std::map<std::uint64_t, JSCValue*> waiting;  // result number -> the page's done callback

  void clear() {
    for (auto& [number, fd] : staged) close(fd);
    staged.clear();
    for (auto& [number, bytes] : arrived) close(bytes.fd);
    arrived.clear();
    for (auto& [number, callback] : waiting) g_object_unref(callback);
    waiting.clear();
  }
  ~PageState() { clear(); }
};

PageState* stateOf(WebKitWebPage* page) {
  return static_cast<PageState*>(g_object_get_data(G_OBJECT(page), kStateKey));
}

JSCValue* undefinedIn(JSCContext* context) { return jsc_value_new_undefined(context); }

JSCValue* throwIn(JSCContext* context, const char* text) {
  jsc_context_throw(context, text);
  return undefinedIn(context);
}

// A memfd holding `size` bytes from `data`, sealed against any change; -1 on failure.
int sealedCopy(const void* data, std::size_t size) {
  int fd = memfd_create("pelmora-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  const auto* from = static_cast<const char*>(data);
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, from + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    written += static_cast<std::size_t>(n);
  }
  if (fcntl(fd, F_ADD_SEALS, kSeals) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A new ArrayBuffer with the bytes, or an exception thrown in `context` (and undefined); closes
// the memfd either way.
JSCValue* arrayBufferOf(JSCContext* context, Arrived bytes) {
  JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, bytes.size);
  JSCValue* buffer = array ? jsc_value_typed_array_get_buffer(array) : nullptr;
  if (array) g_object_unref(array);
  gsize size = 0;
  auto* data = buffer ? static_cast<char*>(jsc_value_array_buffer_get_data(buffer, &size)) : nullptr;
  std::size_t done = 0;
  bool ended = false;
  while (buffer && done < bytes.size && size == bytes.size) {
    const ssize_t n = pread(bytes.fd, data + done, bytes.size - done, static_cast<off_t>(bytes.offset + done));
    if (n < 0 && errno == EINTR) continue;
    ended = n == 0;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(bytes.fd);
  if (buffer && done != bytes.size && ended && bytes.inFile) {
    JSCValue* end = jsc_value_new_number(context, static_cast<double>(done));
    JSCValue* begin = jsc_value_new_number(context, 0);
    JSCValue* shorter = jsc_value_object_invoke_method(buffer, "slice", JSC_TYPE_VALUE, begin, JSC_TYPE_VALUE, end,
                                                       G_TYPE_NONE);
    g_object_unref(begin);
    g_object_unref(end);
    g_object_unref(buffer);
    return shorter;
  }
  if (!buffer || done != bytes.size) {
    if (buffer) g_object_unref(buffer);
    return throwIn(context, "pelmoraByteChannel.take: the result's bytes could not be read");
  }
  return buffer;
}

JSCValue* stage(GPtrArray* args, gpointer data) {
  auto* state = static_cast<PageState*>(data);
  JSCContext* context = jsc_context_get_current();
  if (args->len < 1 || !jsc_value_is_typed_array(static_cast<JSCValue*>(args->pdata[0]))) {
    return throwIn(context, "pelmoraByteChannel.stage: expected a Uint8Array");
  }
  auto* view = static_cast<JSCValue*>(args->pdata[0]);
  const gsize size = jsc_value_typed_array_get_size(view);
  gsize length = 0;
  const void* bytes = size > 0 ? jsc_value_typed_array_get_data(view, &length) : nullptr;
  const int fd = sealedCopy(bytes, size);
  if (fd < 0) return throwIn(context, "pelmoraByteChannel.stage: no shared memory for the bytes");
  const double number = state->nextNumber++;
  state->staged[number] = fd;
  return jsc_value_new_number(context, number);
}

// A posted batch waiting for the host's answer: the page, its document then, and the page's
// function that takes the answer.
struct PendingAnswer {
  PageState* state;
  std::uint64_t document;
  JSCValue* answer;
};

// The host's answer to a batch: results text for the page's answer function, or "" for none.
void answeredBatch(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(data));
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  const char* text = nullptr;
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) g_variant_get(parameters, "(&s)", &text);
  // The page state lives as long as the page, which outlives its messages' answers.
  if (text && *text && stateOf(WEBKIT_WEB_PAGE(source)) == pending->state &&
      pending->state->document == pending->document) {
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(pending->answer), text);
    JSCValue* outcome = jsc_value_function_call(pending->answer, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    if (outcome) g_object_unref(outcome);
    g_object_unref(value);
  }
  if (reply) g_object_unref(reply);
  g_object_unref(pending->answer);
}

JSCValue* post(GPtrArray* args, gpointer data) {
  auto* state = static_cast<PageState*>(data);
  JSCContext* context = jsc_context_get_current();
  if (args->len < 2 || !jsc_value_is_string(static_cast<JSCValue*>(args->pdata[0])) ||
      !jsc_value_is_array(static_cast<JSCValue*>(args->pdata[1]))) {
    return throwIn(context, "pelmoraByteChannel.post: expected the batch text and an array of buffer numbers");
  }
  auto* numbers = static_cast<JSCValue*>(args->pdata[1]);
  GUnixFDList* fds = nullptr;
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("at"));
  std::vector<double> taken;
  bool complete = true;
  JSCValue* lengthValue = jsc_value_object_get_property(numbers, "length");
  const double count = jsc_value_to_double(lengthValue);
  g_object_unref(lengthValue);
  for (guint i = 0; complete && i < count; ++i) {
    JSCValue* item = jsc_value_object_get_property_at_index(numbers, i);
    const double number = jsc_value_is_number(item) ? jsc_value_to_double(item) : -1;
    g_object_unref(item);
    auto found = state->staged.find(number);
    const bool twice = std::find(taken.begin(), taken.end(), number) != taken.end();
    if (found != state->staged.end() && !twice && !fds) fds = g_unix_fd_list_new();
    if (found == state->staged.end() || twice || g_unix_fd_list_append(fds, found->second, nullptr) < 0) {
      complete = false;
      break;
    }
    g_variant_builder_add(&list, "t", static_cast<guint64>(number));
    taken.push_back(number);
  }
  if (!complete) {
    g_variant_builder_clear(&list);
    if (fds) g_object_unref(fds);
    return throwIn(context, "pelmoraByteChannel.post: a buffer number that is not staged, or given twice");
  }
  // The descriptors were duplicated into the list; the staged ones go now.
  for (double number : taken) {
    close(state->staged[number]);
    state->staged.erase(number);
  }
  char* text = jsc_value_to_string(static_cast<JSCValue*>(args->pdata[0]));
  WebKitFrame* frame = webkit_web_page_get_main_frame(state->page);
  const char* uri = frame ? webkit_frame_get_uri(frame) : nullptr;
  GVariant* parameters = g_variant_new("(ss@at)", uri ? uri : "", text ? text : "", g_variant_builder_end(&list));
  g_free(text);
  JSCValue* answer = args->len >= 3 ? static_cast<JSCValue*>(args->pdata[2]) : nullptr;
  const bool answered = answer && jsc_value_is_function(answer);
  const char* name = answered ? kAnsweredBatchMessage : kBatchMessage;
  // A batch without buffers carries no descriptor list at all.
  WebKitUserMessage* message = fds ? webkit_user_message_new_with_fd_list(name, parameters, fds)
                                   : webkit_user_message_new(name, parameters);
  if (fds) g_object_unref(fds);
  if (answered) {
    // The host answers it: "" or the results its calls gave while the host ran it.
    auto* pending = new PendingAnswer{state, state->document, JSC_VALUE(g_object_ref(answer))};
    webkit_web_page_send_message_to_view(state->page, message, nullptr, answeredBatch, pending);
  } else {
    webkit_web_page_send_message_to_view(state->page, message, nullptr, nullptr, nullptr);
  }
  return jsc_value_new_boolean(context, TRUE);
}

JSCValue* drop(GPtrArray* args, gpointer data) {
  auto* state = static_cast<PageState*>(data);
  JSCContext* context = jsc_context_get_current();
  if (args->len >= 1 && jsc_value_is_array(static_cast<JSCValue*>(args->pdata[0]))) {
    auto* numbers = static_cast<JSCValue*>(args->pdata[0]);
    JSCValue* lengthValue = jsc_value_object_get_property(numbers, "length");
    const double count = jsc_value_to_double(lengthValue);
    g_object_unref(lengthValue);
    for (guint i = 0; i < count; ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(numbers, i);
      if (jsc_value_is_number(item)) {
        if (auto found = state->staged.find(jsc_value_to_double(item)); found != state->staged.end()) {
          close(found->second);
          state->staged.erase(found);
        }
      }
      g_object_unref(item);
    }
  }
  return undefinedIn(context);
}

JSCValue* take(GPtrArray* args, gpointer data) {
  auto* state = static_cast<PageState*>(data);
  JSCContext* context = jsc_context_get_current();
  if (args->len < 1 || !jsc_value_is_number(static_cast<JSCValue*>(args->pdata[0]))) {
    return throwIn(context, "pelmoraByteChannel.take: expected a result's buffer number");
  }
  const double number = jsc_value_to_double(static_cast<JSCValue*>(args->pdata[0]));
  if (!(number >= 1 && number < 9007199254740992.0)) return throwIn(context, "pelmoraByteChannel.take: bad number");
  const auto key = static_cast<std::uint64_t>(number);
  if (auto found = state->arrived.find(key); found != state->arrived.end()) {
    const Arrived bytes = found->second;
    state->arrived.erase(found);
    return arrayBufferOf(context, bytes);
  }
  JSCValue* done = args->len >= 2 ? static_cast<JSCValue*>(args->pdata[1]) : nullptr;
  if (done && jsc_value_is_function(done) && !state->waiting.count(key)) state->waiting[key] = JSC_VALUE(g_object_ref(done));
  return jsc_value_new_null(context);
}

// A result's bytes from the host: a memfd sealed against shrinking (so that it can be read whole),
// or (`inFile`) a regular file of the app's and the range of it that is the result.
void receiveResult(PageState* state, WebKitUserMessage* message, bool inFile) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(inFile ? "(ttt)" : "(t)")) || !fds ||
      g_unix_fd_list_get_length(fds) != 1) {
    return;
  }
  guint64 number = 0, offset = 0, length = 0;
  if (inFile) {
    g_variant_get(parameters, "(ttt)", &number, &offset, &length);
  } else {
    g_variant_get(parameters, "(t)", &number);
  }
  const int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return;
  struct stat info {};
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0;
  const int seals = inFile ? 0 : fcntl(fd, F_GET_SEALS);
  constexpr guint64 kMaxOffset = static_cast<guint64>(INT64_MAX);
  const bool whole = inFile ? length <= kMaxOffset && offset <= kMaxOffset - length
                            : seals >= 0 && (seals & F_SEAL_SHRINK);
  if (!regular || !whole) {
    close(fd);
    return;
  }
  const Arrived bytes{fd, inFile ? static_cast<std::size_t>(length) : static_cast<std::size_t>(info.st_size), offset,
                      inFile};
  if (auto waiting = state->waiting.find(number); waiting != state->waiting.end()) {
    JSCValue* done = waiting->second;
    state->waiting.erase(waiting);
    JSCContext* context = jsc_value_get_context(done);
    JSCValue* buffer = arrayBufferOf(context, bytes);
    JSCValue* answer = jsc_value_function_call(done, JSC_TYPE_VALUE, buffer, G_TYPE_NONE);
    if (answer) g_object_unref(answer);
    g_object_unref(buffer);
    g_object_unref(done);
    return;
  }
  if (auto old = state->arrived.find(number); old != state->arrived.end()) {
    close(old->second.fd);
    state->arrived.erase(old);
  }
  state->arrived[number] = bytes;
}

void addFunction(JSCContext* context, JSCValue* object, const char* name, GCallback callback, PageState* state) {
  JSCValue* function = jsc_value_new_function_variadic(context, name, callback, state, nullptr, JSC_TYPE_VALUE);
  jsc_value_object_define_property_data(object, name, JSC_VALUE_PROPERTY_CONFIGURABLE, function);
  g_object_unref(function);
}

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (world != webkit_script_world_get_default() || !webkit_frame_is_main_frame(frame)) return;
  PageState* state = stateOf(page);
  if (!state) return;
  state->clear();
  ++state->document;
  JSCContext* context = webkit_frame_get_js_context(frame);
  JSCValue* channel = jsc_value_new_object(context, nullptr, nullptr);
  addFunction(context, channel, "stage", G_CALLBACK(stage), state);
  addFunction(context, channel, "post", G_CALLBACK(post), state);
  addFunction(context, channel, "drop", G_CALLBACK(drop), state);
  addFunction(context, channel, "take", G_CALLBACK(take), state);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, kChannelProperty, JSC_VALUE_PROPERTY_CONFIGURABLE, channel);
  g_object_unref(global);
  g_object_unref(channel);
  g_object_unref(context);
  const char* uri = webkit_frame_get_uri(frame);
  WebKitUserMessage* ready = webkit_user_message_new(kReadyMessage, g_variant_new("(s)", uri ? uri : ""));
  webkit_web_page_send_message_to_view(page, ready, nullptr, nullptr, nullptr);
}

gboolean pageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  const bool inFile = name && std::strcmp(name, kFileResultMessage) == 0;
  if (!name || (!inFile && std::strcmp(name, kResultMessage) != 0)) return FALSE;
  if (PageState* state = stateOf(page)) receiveResult(state, message, inFile);
  return TRUE;
}

void pageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  auto* state = new PageState;
  state->page = page;
  g_object_set_data_full(G_OBJECT(page), kStateKey, state, [](gpointer data) { delete static_cast<PageState*>(data); });
  g_signal_connect(page, "user-message-received", G_CALLBACK(pageMessage), nullptr);
}

}  // namespace

void startByteChannel(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowObjectCleared),
                   nullptr);
}

}  // namespace pelmora::web_process
