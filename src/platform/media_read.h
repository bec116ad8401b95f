#pragma once
// Reading a piece of a media URL through the web view's own URL scheme handler, for a media
// player that cannot load the scheme itself (platform/linux/web_view/media_read_host.h uses it
// for WebKitGTK's). The read is an ordinary scheme request with "Range: bytes=a-b" and the web view's
// main document, so the handler's access rules hold unchanged; its answer is cut down to what
// the player asked for, read a piece at a time from the handler's body stream.

#include "platform/web_view.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pelmora {

struct MediaReadAnswer {
  // As media_read_message.h says: 206/200 with bytes, 416, 403, 404, 400, 500.
  int status = 500;
  // The resource's size; 0 when the answer does not say.
  std::uint64_t total = 0;
  std::string contentType;
  Bytes bytes;
};

// The scheme request for `length` bytes of `url` from `offset` on; none when the range does not
// fit in 64 bits or `length` is 0.
std::optional<URLSchemeRequest> mediaReadRequest(const Url& url, std::uint64_t offset, std::uint64_t length,
                                                 std::optional<Url> mainDocumentURL);

// What the handler's `response` to mediaReadRequest(..., offset, length, ...) gives: at most
// `length` bytes starting at `offset`, read from its body stream (only that far) or cut from its
// body. Blocks on the body stream's reads.
MediaReadAnswer mediaReadAnswer(URLSchemeResponse response, std::uint64_t offset, std::uint64_t length);

}  // namespace pelmora
