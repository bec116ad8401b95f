#include "platform/linux/web_view/scheme_body_input_stream.h"

#include "base/thread_sanitizer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace pelmora {

namespace {

// What a worker reads of a body at a time when the body is read ahead.
constexpr std::size_t kPieceBytes = 1 << 20;

// The body read ahead, shared by the stream and the worker reading for it.
struct ReadAhead {
  std::mutex lock;
  std::condition_variable changed;
  std::shared_ptr<URLSchemeBodyStream> body;  // null once closed
  // Read ahead (prompt answers) or read as WebKit asks, on GIO's worker threads.
  bool prompt = false;
  // Pieces read and not yet taken, in order; the first is being taken from `taken` on.
  std::vector<std::vector<std::uint8_t>> pieces;
  std::size_t taken = 0;
  // Pieces taken, kept for the next reads: the same few buffers serve a whole body instead of
  // one allocation per piece on whichever worker thread reads it.
  std::vector<std::vector<std::uint8_t>> spare;
  bool reading = false;  // a worker reads the next piece
  bool ended = false;    // the body has no more
  bool failed = false;   // the body could not be read
  // Woken (cancelled) when a piece arrives, for the source of a read that would have blocked.
  GCancellable* arrival = nullptr;

  ~ReadAhead() {
    if (arrival) g_object_unref(arrival);
  }

  bool readable() const { return !pieces.empty() || ended || failed || !body; }
};

struct PelmoraSchemeBodyStream {
  GInputStream parent;
  std::shared_ptr<ReadAhead>* readAhead;
};

struct PelmoraSchemeBodyStreamClass {
  GInputStreamClass parent_class;
};

void pollableInterfaceInit(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(PelmoraSchemeBodyStream, pelmora_scheme_body_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, pollableInterfaceInit))

// GInputStream runs one operation at a time, each on whichever of GIO's threads takes it: each
// takes the stream from the one before (base/thread_sanitizer.h).
struct StreamTurn {
  explicit StreamTurn(const void* stream) : stream(stream) { handOffAcquire(stream); }
  ~StreamTurn() { handOffRelease(stream); }
  const void* stream;
};

std::shared_ptr<ReadAhead> readAheadOf(GInputStream* stream) {
  auto* self = reinterpret_cast<PelmoraSchemeBodyStream*>(stream);
  return self->readAhead ? *self->readAhead : nullptr;
}

void wake(GCancellable* arrival) {
  if (!arrival) return;
  g_cancellable_cancel(arrival);
  g_object_unref(arrival);
}

using PieceJob = std::pair<std::shared_ptr<ReadAhead>, std::shared_ptr<URLSchemeBodyStream>>;

// Reads the next piece on a worker thread, and the one after it while that one is taken.
// REQUIRES: `state->lock` held.
void readNextPiece(const std::shared_ptr<ReadAhead>& state) {
  if (state->reading || state->ended || state->failed || !state->body || state->pieces.size() >= 2) return;
  state->reading = true;
  GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_set_task_data(task, new PieceJob(state, state->body), [](gpointer data) { delete static_cast<PieceJob*>(data); });
  g_task_run_in_thread(task, [](GTask*, gpointer, gpointer data, GCancellable*) {
    auto& [state, body] = *static_cast<PieceJob*>(data);
    std::vector<std::uint8_t> piece;
    {
      std::lock_guard guard(state->lock);
      if (!state->spare.empty()) {
        piece = std::move(state->spare.back());
        state->spare.pop_back();
      }
    }
    piece.resize(kPieceBytes);
    std::size_t filled = 0;
    bool ended = false, failed = false;
    while (filled < piece.size()) {
      const std::int64_t count = body->read(piece.data() + filled, piece.size() - filled);
      if (count < 0) {
        failed = true;
        break;
      }
      if (count == 0) {
        ended = true;
        break;
      }
      filled += static_cast<std::size_t>(count);
    }
    piece.resize(filled);
    GCancellable* arrival = nullptr;
    {
      std::lock_guard guard(state->lock);
      state->reading = false;
      if (!piece.empty() && state->body) state->pieces.push_back(std::move(piece));
      state->ended = state->ended || ended;
      state->failed = state->failed || failed;
      arrival = std::exchange(state->arrival, nullptr);
      readNextPiece(state);
    }
    state->changed.notify_all();
    wake(arrival);
  });
  g_object_unref(task);
}

// Takes up to `count` bytes read ahead. REQUIRES: `state->lock` held and something readable.
gssize takeBytes(ReadAhead& state, void* buffer, gsize count, GError** error) {
  if (!state.pieces.empty()) {
    std::vector<std::uint8_t>& piece = state.pieces.front();
    const std::size_t length =
        std::min<std::size_t>({count, piece.size() - state.taken, static_cast<std::size_t>(std::numeric_limits<gssize>::max())});
    std::memcpy(buffer, piece.data() + state.taken, length);
    state.taken += length;
    if (state.taken == piece.size()) {
      state.spare.push_back(std::move(piece));
      state.pieces.erase(state.pieces.begin());
      state.taken = 0;
    }
    return static_cast<gssize>(length);
  }
  if (state.failed) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "The response body could not be read.");
    return -1;
  }
  return 0;  // the end, or closed
}

gssize readNonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
  const StreamTurn turn(stream);
  std::shared_ptr<ReadAhead> state = readAheadOf(G_INPUT_STREAM(stream));
  if (!state) return 0;
  std::lock_guard guard(state->lock);
  readNextPiece(state);
  if (!state->readable()) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "The next piece is being read.");
    return -1;
  }
  const gssize taken = takeBytes(*state, buffer, count, error);
  readNextPiece(state);
  return taken;
}

gboolean isReadable(GPollableInputStream* stream) {
  std::shared_ptr<ReadAhead> state = readAheadOf(G_INPUT_STREAM(stream));
  if (!state) return TRUE;
  std::lock_guard guard(state->lock);
  return state->readable();
}

// Only a body read ahead answers at once; GIO reads the others on its worker threads.
gboolean canPoll(GPollableInputStream* stream) {
  std::shared_ptr<ReadAhead> state = readAheadOf(G_INPUT_STREAM(stream));
  return !state || state->prompt;
}

GSource* createSource(GPollableInputStream* stream, GCancellable* cancellable) {
  std::shared_ptr<ReadAhead> state = readAheadOf(G_INPUT_STREAM(stream));
  GSource* wakeUp = nullptr;
  if (state) {
    std::lock_guard guard(state->lock);
    if (!state->readable()) {
      readNextPiece(state);
      if (!state->arrival) state->arrival = g_cancellable_new();
      wakeUp = g_cancellable_source_new(state->arrival);
    }
  }
  // Something to read already: a source that is ready at once.
  if (!wakeUp) wakeUp = g_timeout_source_new(0);
  GSource* source = g_pollable_source_new_full(stream, wakeUp, cancellable);
  g_source_unref(wakeUp);
  return source;
}

void pollableInterfaceInit(GPollableInputStreamInterface* iface) {
  iface->can_poll = canPoll;
  iface->is_readable = isReadable;
  iface->create_source = createSource;
  iface->read_nonblocking = readNonblocking;
}

// A blocking read: GIO's worker thread for a body that is not read ahead.
gssize readBody(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  const StreamTurn turn(stream);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  std::shared_ptr<ReadAhead> state = readAheadOf(stream);
  if (!state) return 0;
  std::unique_lock guard(state->lock);
  if (!state->prompt) {
    std::shared_ptr<URLSchemeBodyStream> body = state->body;
    guard.unlock();
    if (!body) return 0;
    const std::size_t want = std::min<gsize>(count, std::numeric_limits<gssize>::max());
    const std::int64_t read = body->read(static_cast<std::uint8_t*>(buffer), want);
    if (read < 0) {
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "The response body could not be read.");
      return -1;
    }
    return static_cast<gssize>(read);
  }
  readNextPiece(state);
  state->changed.wait(guard, [&] { return state->readable(); });
  const gssize taken = takeBytes(*state, buffer, count, error);
  readNextPiece(state);
  return taken;
}

void closeReadAhead(GInputStream* stream) {
  auto* self = reinterpret_cast<PelmoraSchemeBodyStream*>(stream);
  if (!self->readAhead) return;
  std::shared_ptr<ReadAhead> state = *self->readAhead;
  delete self->readAhead;
  self->readAhead = nullptr;
  GCancellable* arrival = nullptr;
  {
    std::lock_guard guard(state->lock);
    // The file closes here, or when a worker still reading is done with it.
    state->body.reset();
    state->pieces.clear();
    state->spare.clear();
    arrival = std::exchange(state->arrival, nullptr);
  }
  state->changed.notify_all();
  wake(arrival);
}

gboolean closeBody(GInputStream* stream, GCancellable*, GError**) {
  const StreamTurn turn(stream);
  closeReadAhead(stream);
  return TRUE;
}

void finalizeBody(GObject* object) {
  handOffAcquire(object);
  closeReadAhead(G_INPUT_STREAM(object));
  G_OBJECT_CLASS(pelmora_scheme_body_stream_parent_class)->finalize(object);
}

void pelmora_scheme_body_stream_class_init(PelmoraSchemeBodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalizeBody;
  G_INPUT_STREAM_CLASS(klass)->read_fn = readBody;
  G_INPUT_STREAM_CLASS(klass)->close_fn = closeBody;
}

void pelmora_scheme_body_stream_init(PelmoraSchemeBodyStream* self) { self->readAhead = nullptr; }

}  // namespace

GInputStream* newSchemeBodyInputStream(std::shared_ptr<URLSchemeBodyStream> body, std::uint64_t length) {
  auto* stream = static_cast<PelmoraSchemeBodyStream*>(g_object_new(pelmora_scheme_body_stream_get_type(), nullptr));
  auto state = std::make_shared<ReadAhead>();
  state->body = std::move(body);
  state->prompt = length <= kPromptBodyBytes;
  stream->readAhead = new std::shared_ptr<ReadAhead>(std::move(state));
  handOffRelease(stream);
  return G_INPUT_STREAM(stream);
}

}  // namespace pelmora
