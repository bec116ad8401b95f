#pragma once
// A GInputStream over a URLSchemeBodyStream, for WebKit to read a scheme response's body in
// pieces. WebKit reads it asynchronously; GIO runs each read on a worker thread, so the body's
// reads (file reads) never happen on the main thread.

#include "platform/web_view.h"

#include <gio/gio.h>

#include <memory>

namespace pelmora {

// A new stream (one reference, for the caller) that reads `body` until it ends.
GInputStream* newSchemeBodyInputStream(std::shared_ptr<URLSchemeBodyStream> body);

}  // namespace pelmora
