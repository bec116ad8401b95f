/*
 * Wraps a shared C++ body in a GObject so that GIO can pull bytes from it. The factory stores the
 * body and releases the stream to whichever thread comes next; reads then forward to the body, and
 * close or finalize drops the reference. A null body pointer means closed or never filled, and
 * reads as end of stream.
 */
#include "platform/linux/scheme_body_input_stream.h"

#include "base/thread_sanitizer.h"

#include <limits>

namespace pelmora {

namespace {

struct PelmoraSchemeBodyStream {
  GInputStream parent;
  // Held by pointer because GObject allocates the instance as raw memory and runs no C++
  // constructor or destructor on it.
  std::shared_ptr<URLSchemeBodyStream>* body;
};

struct PelmoraSchemeBodyStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(PelmoraSchemeBodyStream, pelmora_scheme_body_stream, G_TYPE_INPUT_STREAM)

// GInputStream runs one operation at a time, each on whichever of GIO's threads takes it: each
// takes the stream from the one before (base/thread_sanitizer.h).
struct StreamTurn {
  explicit StreamTurn(const void* stream) : stream(stream) { handOffAcquire(stream); }
  ~StreamTurn() { handOffRelease(stream); }
  const void* stream;
};

gssize readBody(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  // Lives until the function returns, so the early exits hand the stream on too.
  const StreamTurn turn(stream);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  auto* self = reinterpret_cast<PelmoraSchemeBodyStream*>(stream);
  if (!self->body || !*self->body) return 0;
  // The result is signed: on 64-bit, a count of 2^63 is cut to 2^63 - 1.
  const std::size_t want = std::min<gsize>(count, std::numeric_limits<gssize>::max());
  const std::int64_t read = (*self->body)->read(static_cast<std::uint8_t*>(buffer), want);
  if (read < 0) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "The response body could not be read.");
    return -1;
  }
  return static_cast<gssize>(read);
}

gboolean closeBody(GInputStream* stream, GCancellable*, GError**) {
  const StreamTurn turn(stream);
  auto* self = reinterpret_cast<PelmoraSchemeBodyStream*>(stream);
  delete self->body;  // the file closes here, as soon as WebKit is done with it
  self->body = nullptr;
  return TRUE;
}

void finalizeBody(GObject* object) {
  // Acquires without a release, since no operation follows.
  handOffAcquire(object);
  auto* self = reinterpret_cast<PelmoraSchemeBodyStream*>(object);
  // Does nothing after a close, which left the pointer null.
  delete self->body;
  self->body = nullptr;
  G_OBJECT_CLASS(pelmora_scheme_body_stream_parent_class)->finalize(object);
}

void pelmora_scheme_body_stream_class_init(PelmoraSchemeBodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalizeBody;
  G_INPUT_STREAM_CLASS(klass)->read_fn = readBody;
  G_INPUT_STREAM_CLASS(klass)->close_fn = closeBody;
}

void pelmora_scheme_body_stream_init(PelmoraSchemeBodyStream* self) { self->body = nullptr; }

}  // namespace

GInputStream* newSchemeBodyInputStream(std::shared_ptr<URLSchemeBodyStream> body) {
  auto* stream = static_cast<PelmoraSchemeBodyStream*>(g_object_new(pelmora_scheme_body_stream_get_type(), nullptr));
  stream->body = new std::shared_ptr<URLSchemeBodyStream>(std::move(body));
  // Must follow the store of the body, which the first read acquires.
  handOffRelease(stream);
  return G_INPUT_STREAM(stream);
}

}  // namespace pelmora
