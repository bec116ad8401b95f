#pragma once
// A GInputStream over a URLSchemeBodyStream, for WebKit to read a scheme response's body in
// pieces; the body's reads (file reads) never happen on the main thread.
//
// WebKit reads a scheme's body 8 KiB at a time and sends each piece on to the web process at
// once, keeping in the host what the web process has not taken yet: the faster it is answered,
// the more of the body the host holds. So:
// - a body of at most kPromptBodyBytes is read ahead a piece (1 MiB) at a time on a worker thread
//   and WebKit's reads are answered from it at once (the stream is pollable): no trip to a worker
//   thread and back for every 8 KiB, and the host holds at most about that much of the body;
// - a longer body is read as WebKit asks, each read on one of GIO's worker threads, a pace the
//   web process keeps up with, so that the host's memory stays flat whatever the body's length.

#include "platform/web_view.h"

#include <gio/gio.h>

#include <cstdint>
#include <memory>

namespace pelmora {

inline constexpr std::uint64_t kPromptBodyBytes = 32u << 20;

// A new stream (one reference, for the caller) that reads `body`, `length` bytes, until it ends.
GInputStream* newSchemeBodyInputStream(std::shared_ptr<URLSchemeBodyStream> body, std::uint64_t length);

}  // namespace pelmora
