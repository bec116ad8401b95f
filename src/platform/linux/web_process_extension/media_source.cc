// A GStreamer source for the app's file URLs (plmfile:), registered in the web process when the
// module loads. WebKit's media player builds its pipeline from GStreamer's URI handlers and never
// asks the scheme handlers of the web view, so without this element a <video> or <audio> of a
// plmfile: URL has no source. The element reads through the host: each piece of the URL is a
// kMediaReadMessage (media_read_message.h) to the page's web view, which answers it with its own
// plmfile: handler, under the same access rules as every other load of that scheme.
//
// Threads: GstBaseSrc asks for bytes on a streaming thread, and WebKit sends user messages from
// the web process's main thread only. A read therefore hands its message to the main context and
// waits for the reply; unlock() (a flush, a seek, teardown) wakes it, and the reply that comes
// later is dropped. Nothing ever waits on the main thread: WebKit starts the pipeline there, so
// the size is unknown at start and learnt by the first read (or a duration query) off it.
//
// The page: a message goes through the one WebKitWebPage of the web process. A GStreamer element
// has no tie to the page of its media element that WebKit exposes, so when the process holds
// several pages (views that share it) the source cannot tell whose media it plays, and fails.

#include "platform/linux/web_process/media_read_message.h"
#include "platform/linux/web_process_extension/web_process_features.h"

#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

GST_DEBUG_CATEGORY_STATIC(pelmora_file_src_debug);
#define GST_CAT_DEFAULT pelmora_file_src_debug

namespace pelmora::web_process {

namespace {

// Asked for beyond what a read needs, so that a demuxer's many small reads cost few messages.
constexpr guint kReadAhead = 256 * 1024;
// Pieces kept for reading again (at most this many times kMediaReadMaxLength bytes).
constexpr std::size_t kCachedPieces = 4;
// How long a read waits for the host before it fails the stream (the host always answers; this
// only keeps a lost reply from stalling the pipeline for good).
constexpr auto kReplyTimeout = std::chrono::seconds(60);

GThread* mainThread = nullptr;

// The live pages of this web process (main thread only).
std::vector<WebKitWebPage*>& pages() {
  static std::vector<WebKitWebPage*> list;
  return list;
}

// One message and its reply, shared by the streaming thread that waits and the main thread that
// sends it and takes the reply; the waiter may give up first (abandoned).
struct Exchange {
  std::string uri;
  guint64 offset = 0;
  guint32 length = 0;

  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool abandoned = false;
  int status = 0;
  guint64 total = 0;
  GBytes* bytes = nullptr;
  std::string failure;

  ~Exchange() {
    if (bytes) g_bytes_unref(bytes);
  }
};
using SharedExchange = std::shared_ptr<Exchange>;

void finish(Exchange& exchange, int status, guint64 total, GBytes* bytes, std::string failure) {
  std::lock_guard<std::mutex> lock(exchange.mutex);
  exchange.status = status;
  exchange.total = total;
  exchange.bytes = bytes;
  exchange.failure = std::move(failure);
  exchange.done = true;
  exchange.changed.notify_all();
}

void replied(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SharedExchange> exchange(static_cast<SharedExchange*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) {
    finish(**exchange, 0, 0, nullptr, error ? error->message : "no reply");
    g_clear_error(&error);
    return;
  }
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kMediaReadReply))) {
    finish(**exchange, 0, 0, nullptr, "the host does not read media");
  } else {
    gint32 status = 0;
    guint64 total = 0;
    GVariant* bytes = nullptr;
    g_variant_get(parameters, "(it&s@ay)", &status, &total, nullptr, &bytes);
    finish(**exchange, status, total, g_variant_get_data_as_bytes(bytes), {});
    g_variant_unref(bytes);
  }
  g_object_unref(reply);
}

gboolean sendRead(gpointer data) {
  const SharedExchange& exchange = *static_cast<SharedExchange*>(data);
  {
    std::lock_guard<std::mutex> lock(exchange->mutex);
    if (exchange->abandoned) return G_SOURCE_REMOVE;
  }
  if (pages().size() != 1) {
    finish(*exchange, 0, 0, nullptr,
           pages().empty() ? "no page to read through"
                           : "this web process holds several pages, and which one plays the media is not known");
    return G_SOURCE_REMOVE;
  }
  WebKitUserMessage* message = webkit_user_message_new(
      kMediaReadMessage, g_variant_new(kMediaReadParameters, exchange->uri.c_str(), exchange->offset, exchange->length));
  webkit_web_page_send_message_to_view(pages().front(), message, nullptr, replied, new SharedExchange(exchange));
  return G_SOURCE_REMOVE;
}

bool onMainThread() { return g_thread_self() == mainThread; }

// The element ---------------------------------------------------------------------------------

// Everything of the element beyond GstBaseSrc's own; guarded by `mutex`, which is never held
// while waiting for the host.
struct SourceState {
  std::mutex mutex;
  std::string uri;
  bool flushing = false;
  SharedExchange pending;
  bool sizeKnown = false;
  guint64 size = 0;
  // The last pieces read, the latest first: a demuxer reads the header, the index at the end
  // and the frames in turn, so one piece alone would be read again and again.
  struct Piece {
    guint64 offset;
    GBytes* bytes;
  };
  std::vector<Piece> cache;

  void remember(guint64 offset, GBytes* bytes) {
    if (cache.size() == kCachedPieces) {
      g_bytes_unref(cache.back().bytes);
      cache.pop_back();
    }
    cache.insert(cache.begin(), Piece{offset, g_bytes_ref(bytes)});
  }
  void dropCache() {
    for (Piece& piece : cache) g_bytes_unref(piece.bytes);
    cache.clear();
  }
};

struct PelmoraFileSrc {
  GstBaseSrc parent;
  SourceState* state;
};

struct PelmoraFileSrcClass {
  GstBaseSrcClass parent_class;
};

void pelmoraFileSrcURIHandlerInit(gpointer iface, gpointer);

#define PELMORA_FILE_SRC(object) (reinterpret_cast<PelmoraFileSrc*>(object))

G_DEFINE_TYPE_WITH_CODE(PelmoraFileSrc, pelmora_file_src, GST_TYPE_BASE_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, pelmoraFileSrcURIHandlerInit))

GstStaticPadTemplate sourceTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

enum class Fetched { Bytes, End, Flushing, Failed };

// Asks the host for `length` bytes from `offset` and keeps them in the cache. Streaming threads
// only. Failed has posted the element's error.
Fetched fetch(PelmoraFileSrc* source, guint64 offset, guint32 length) {
  SourceState& state = *source->state;
  auto exchange = std::make_shared<Exchange>();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.flushing) return Fetched::Flushing;
    exchange->uri = state.uri;
    exchange->offset = offset;
    exchange->length = length;
    state.pending = exchange;
  }
  GST_LOG_OBJECT(source, "reading %u bytes at %" G_GUINT64_FORMAT, length, offset);
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, sendRead, new SharedExchange(exchange),
                             [](gpointer data) { delete static_cast<SharedExchange*>(data); });
  bool abandoned = false;
  bool timedOut = false;
  {
    std::unique_lock<std::mutex> lock(exchange->mutex);
    timedOut = !exchange->changed.wait_for(lock, kReplyTimeout,
                                           [&] { return exchange->done || exchange->abandoned; });
    if (timedOut) exchange->abandoned = true;
    abandoned = exchange->abandoned;
  }
  std::string uri;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.pending.reset();
    uri = state.uri;
    if (abandoned && !timedOut) return Fetched::Flushing;
    const int status = exchange->status;
    if (!timedOut && (status == 200 || status == 206 || status == 416) && exchange->total > 0) {
      state.sizeKnown = true;
      state.size = exchange->total;
    }
    if (!timedOut && status == 416) return Fetched::End;
    if (!timedOut && (status == 200 || status == 206)) {
      if (!exchange->bytes || g_bytes_get_size(exchange->bytes) == 0) return Fetched::End;
      state.remember(offset, exchange->bytes);
      return Fetched::Bytes;
    }
  }
  // Posted without the lock: the bus's synchronous handlers may ask the element back.
  if (timedOut) {
    GST_ELEMENT_ERROR(source, RESOURCE, READ, ("The app did not answer for %s.", uri.c_str()), (nullptr));
  } else if (exchange->status == 403) {
    GST_ELEMENT_ERROR(source, RESOURCE, NOT_AUTHORIZED, ("This page may not read %s.", uri.c_str()), (nullptr));
  } else if (exchange->status == 404) {
    GST_ELEMENT_ERROR(source, RESOURCE, NOT_FOUND, ("No file at %s.", uri.c_str()), (nullptr));
  } else {
    GST_ELEMENT_ERROR(source, RESOURCE, READ, ("Could not read %s.", uri.c_str()),
                      ("status %d: %s", exchange->status, exchange->failure.c_str()));
  }
  return Fetched::Failed;
}

// The size when known, else learnt with a first read (off the main thread only).
bool knownSize(PelmoraFileSrc* source, guint64* size) {
  SourceState& state = *source->state;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.sizeKnown || onMainThread()) {
      *size = state.size;
      return state.sizeKnown;
    }
  }
  if (fetch(source, 0, kReadAhead) == Fetched::Failed) return false;
  std::lock_guard<std::mutex> lock(state.mutex);
  *size = state.size;
  return state.sizeKnown;
}

// GstBaseSrc keeps the size it got at start, when it was not known yet; it learns it here.
void publishSize(PelmoraFileSrc* source, guint64 size) {
  GST_OBJECT_LOCK(source);
  GST_BASE_SRC(source)->segment.duration = static_cast<gint64>(size);
  GST_OBJECT_UNLOCK(source);
}

// Copies what the cache holds from `position` on; the count.
gsize copyFromCache(SourceState& state, guint64 position, guint8* into, gsize length) {
  std::lock_guard<std::mutex> lock(state.mutex);
  for (const SourceState::Piece& piece : state.cache) {
    gsize cached = 0;
    const auto* data = static_cast<const guint8*>(g_bytes_get_data(piece.bytes, &cached));
    if (position < piece.offset || position - piece.offset >= cached) continue;
    const gsize skip = static_cast<gsize>(position - piece.offset);
    const gsize count = std::min<gsize>(length, cached - skip);
    std::memcpy(into, data + skip, count);
    return count;
  }
  return 0;
}

GstFlowReturn create(GstBaseSrc* base, guint64 offset, guint size, GstBuffer** out) {
  PelmoraFileSrc* source = PELMORA_FILE_SRC(base);
  SourceState& state = *source->state;
  if (size == 0) size = base->blocksize ? base->blocksize : 4096;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
  if (!buffer) return GST_FLOW_ERROR;
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  gsize filled = 0;
  Fetched last = Fetched::Bytes;
  while (filled < size) {
    const guint64 position = offset + filled;
    if (const gsize copied = copyFromCache(state, position, map.data + filled, size - filled)) {
      filled += copied;
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      if (state.sizeKnown && position >= state.size) break;
    }
    const guint want = std::min<guint>(std::max<guint>(static_cast<guint>(size - filled), kReadAhead),
                                       kMediaReadMaxLength);
    last = fetch(source, position, want);
    if (last != Fetched::Bytes) break;
  }
  gst_buffer_unmap(buffer, &map);
  guint64 total = 0;
  bool sizeKnown = false;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    sizeKnown = state.sizeKnown;
    total = state.size;
  }
  if (sizeKnown) publishSize(source, total);
  if (last == Fetched::Flushing || last == Fetched::Failed) {
    gst_buffer_unref(buffer);
    return last == Fetched::Flushing ? GST_FLOW_FLUSHING : GST_FLOW_ERROR;
  }
  if (filled == 0) {
    gst_buffer_unref(buffer);
    return GST_FLOW_EOS;
  }
  gst_buffer_set_size(buffer, static_cast<gssize>(filled));
  GST_BUFFER_OFFSET(buffer) = offset;
  GST_BUFFER_OFFSET_END(buffer) = offset + filled;
  *out = buffer;
  return GST_FLOW_OK;
}

gboolean getSize(GstBaseSrc* base, guint64* size) { return knownSize(PELMORA_FILE_SRC(base), size); }

gboolean isSeekable(GstBaseSrc*) { return TRUE; }

gboolean query(GstBaseSrc* base, GstQuery* query) {
  if (GST_QUERY_TYPE(query) == GST_QUERY_DURATION) {
    GstFormat format = GST_FORMAT_UNDEFINED;
    gst_query_parse_duration(query, &format, nullptr);
    guint64 size = 0;
    if (format == GST_FORMAT_BYTES && knownSize(PELMORA_FILE_SRC(base), &size)) {
      publishSize(PELMORA_FILE_SRC(base), size);
      gst_query_set_duration(query, GST_FORMAT_BYTES, static_cast<gint64>(size));
      return TRUE;
    }
  }
  return GST_BASE_SRC_CLASS(pelmora_file_src_parent_class)->query(base, query);
}

gboolean unlock(GstBaseSrc* base) {
  SourceState& state = *PELMORA_FILE_SRC(base)->state;
  std::lock_guard<std::mutex> lock(state.mutex);
  state.flushing = true;
  if (state.pending) {
    std::lock_guard<std::mutex> exchangeLock(state.pending->mutex);
    state.pending->abandoned = true;
    state.pending->changed.notify_all();
  }
  return TRUE;
}

gboolean unlockStop(GstBaseSrc* base) {
  SourceState& state = *PELMORA_FILE_SRC(base)->state;
  std::lock_guard<std::mutex> lock(state.mutex);
  state.flushing = false;
  return TRUE;
}

gboolean start(GstBaseSrc* base) {
  SourceState& state = *PELMORA_FILE_SRC(base)->state;
  std::unique_lock<std::mutex> lock(state.mutex);
  if (state.uri.empty()) {
    lock.unlock();
    GST_ELEMENT_ERROR(base, RESOURCE, NOT_FOUND, ("No URL to read."), (nullptr));
    return FALSE;
  }
  state.flushing = false;
  state.sizeKnown = false;
  state.size = 0;
  state.dropCache();
  return TRUE;
}

gboolean stop(GstBaseSrc* base) {
  SourceState& state = *PELMORA_FILE_SRC(base)->state;
  std::lock_guard<std::mutex> lock(state.mutex);
  state.dropCache();
  return TRUE;
}

void finalize(GObject* object) {
  SourceState* state = PELMORA_FILE_SRC(object)->state;
  state->dropCache();
  delete state;
  G_OBJECT_CLASS(pelmora_file_src_parent_class)->finalize(object);
}

void pelmora_file_src_init(PelmoraFileSrc* source) {
  source->state = new SourceState();
  gst_base_src_set_format(GST_BASE_SRC(source), GST_FORMAT_BYTES);
}

void pelmora_file_src_class_init(PelmoraFileSrcClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalize;
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &sourceTemplate);
  gst_element_class_set_static_metadata(element, "Pelmora app file source", "Source/File",
                                        "Reads the app's plmfile: URLs through the host", "Pelmora");
  GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
  base->create = create;
  base->get_size = getSize;
  base->is_seekable = isSeekable;
  base->query = query;
  base->unlock = unlock;
  base->unlock_stop = unlockStop;
  base->start = start;
  base->stop = stop;
}

GstURIType uriType(GType) { return GST_URI_SRC; }

const gchar* const* uriProtocols(GType) {
  static const gchar* const protocols[] = {kMediaReadScheme, nullptr};
  return protocols;
}

gchar* getURI(GstURIHandler* handler) {
  SourceState& state = *PELMORA_FILE_SRC(handler)->state;
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.uri.empty() ? nullptr : g_strdup(state.uri.c_str());
}

gboolean setURI(GstURIHandler* handler, const gchar* uri, GError** error) {
  if (GST_STATE(handler) > GST_STATE_READY) {
    g_set_error_literal(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE, "The URL of a playing source stays.");
    return FALSE;
  }
  if (!uri || !gst_uri_has_protocol(uri, kMediaReadScheme)) {
    g_set_error_literal(error, GST_URI_ERROR, GST_URI_ERROR_UNSUPPORTED_PROTOCOL, "Not a plmfile: URL.");
    return FALSE;
  }
  SourceState& state = *PELMORA_FILE_SRC(handler)->state;
  std::lock_guard<std::mutex> lock(state.mutex);
  state.uri = uri;
  return TRUE;
}

void pelmoraFileSrcURIHandlerInit(gpointer iface, gpointer) {
  auto* handler = static_cast<GstURIHandlerInterface*>(iface);
  handler->get_type = uriType;
  handler->get_protocols = uriProtocols;
  handler->get_uri = getURI;
  handler->set_uri = setURI;
}

// GStreamer's start (reading its plugin registry) and the source's registration, on a thread of
// their own: they run beside the web process's own start-up instead of before it.
gpointer startGStreamer(gpointer) {
  // WebKit initialises GStreamer itself when a page first plays media; this only comes first.
  GError* error = nullptr;
  if (!gst_init_check(nullptr, nullptr, &error)) {
    g_warning("Pelmora: no GStreamer in the web process, so media from the app's files do not play: %s",
              error ? error->message : "");
    g_clear_error(&error);
    return nullptr;
  }
  GST_DEBUG_CATEGORY_INIT(pelmora_file_src_debug, "pelmorafilesrc", 0, "Pelmora app file source");
  // Above every other source, though no other reads this scheme.
  if (!gst_element_register(nullptr, "pelmorafilesrc", GST_RANK_PRIMARY + 100, pelmora_file_src_get_type())) {
    g_warning("Pelmora: the source for the app's files could not be registered");
  }
  return nullptr;
}

GThread* gstreamerStarting = nullptr;

// Waited for when a document gets its window, before any of its script runs or its markup makes
// a media element: the source is registered before WebKit could look for one.
void gstreamerStarted(WebKitScriptWorld*, WebKitWebPage*, WebKitFrame*, gpointer) {
  if (!gstreamerStarting) return;
  g_thread_join(gstreamerStarting);
  gstreamerStarting = nullptr;
}

}  // namespace

void startMediaSource(WebKitWebExtension* extension) {
  mainThread = g_thread_self();
  g_signal_connect(extension, "page-created", G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                     pages().push_back(page);
                     g_object_weak_ref(
                         G_OBJECT(page),
                         [](gpointer, GObject* gone) {
                           std::erase(pages(), reinterpret_cast<WebKitWebPage*>(gone));
                         },
                         nullptr);
                   }),
                   nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(gstreamerStarted), nullptr);
  gstreamerStarting = g_thread_try_new("pelmora-gstreamer", startGStreamer, nullptr, nullptr);
  if (!gstreamerStarting) startGStreamer(nullptr);
}

}  // namespace pelmora::web_process
