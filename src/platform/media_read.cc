/*
 * Turns an offset and a length into a GET request with a Range header, and later reduces the
 * response to at most that many bytes. Both public functions need the same offset and length,
 * because the second checks where a partial answer starts, or cuts a whole one, against them.
 * Content-Range supplies the total for a 206 or 416, the body's size that for a 200. An answer
 * that cannot be used becomes a default MediaReadAnswer, whose status is 500.
 */
#include "platform/media_read.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>

namespace pelmora {

namespace {

// Names match without regard to ASCII case, so "content-range" is found too; the first match wins.
std::optional<std::string> responseHeader(const URLSchemeResponse& response, std::string_view name) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (const auto& [key, value] : response.headers) {
    if (std::equal(key.begin(), key.end(), name.begin(), name.end(),
                   [&](char a, char b) { return lower(a) == lower(b); })) {
      return value;
    }
  }
  return std::nullopt;
}

// The whole text must be digits: "12x", "+5", an empty text and a number past 64 bits all give
// none.
std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "bytes a-b/N" or "bytes */N": the first byte (none for "*") and N.
struct ContentRange {
  std::optional<std::uint64_t> first;
  std::uint64_t total = 0;
};

std::optional<ContentRange> parseContentRange(std::string_view text) {
  constexpr std::string_view kUnit = "bytes ";
  if (!text.starts_with(kUnit)) return std::nullopt;
  text.remove_prefix(kUnit.size());
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::optional<std::uint64_t> total = decimal(text.substr(slash + 1));
  if (!total) return std::nullopt;
  const std::string_view range = text.substr(0, slash);
  if (range == "*") return ContentRange{std::nullopt, *total};
  std::optional<std::uint64_t> first = decimal(range.substr(0, range.find('-')));
  if (!first || range.find('-') == std::string_view::npos) return std::nullopt;
  return ContentRange{first, *total};
}

// Up to `length` bytes from `body`, after skipping `skip` bytes; none when a read fails.
std::optional<Bytes> readBody(URLSchemeBodyStream& body, std::uint64_t skip, std::uint64_t length) {
  std::uint8_t discard[64 * 1024];
  while (skip > 0) {
    const std::int64_t read = body.read(discard, static_cast<std::size_t>(std::min<std::uint64_t>(skip, sizeof discard)));
    if (read < 0) return std::nullopt;
    // The stream ended before the wanted start: an empty result, not a failure.
    if (read == 0) return Bytes();
    skip -= static_cast<std::uint64_t>(read);
  }
  Bytes bytes;
  // Allocated in full before reading, so the caller has to bound `length` by the stream's size;
  // the resize at the end drops what an early end left unfilled.
  bytes.resize(static_cast<std::size_t>(length));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const std::int64_t read = body.read(bytes.data() + filled, bytes.size() - filled);
    if (read < 0) return std::nullopt;
    if (read == 0) break;
    filled += static_cast<std::size_t>(read);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

std::optional<URLSchemeRequest> mediaReadRequest(const Url& url, std::uint64_t offset, std::uint64_t length,
                                                 std::optional<Url> mainDocumentURL) {
  // Zero is tested first because length - 1 would wrap. The last byte's position must fit in 64
  // bits: offset 100 and length 50 end at 149.
  if (length == 0 || offset > std::numeric_limits<std::uint64_t>::max() - (length - 1)) return std::nullopt;
  URLSchemeRequest request{url, "GET"};
  request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1));
  request.mainDocumentURL = std::move(mainDocumentURL);
  return request;
}

MediaReadAnswer mediaReadAnswer(URLSchemeResponse response, std::uint64_t offset, std::uint64_t length) {
  MediaReadAnswer answer;
  const int status = response.status;
  if (status == 403 || status == 404) {
    answer.status = status;
    return answer;
  }
  const std::optional<std::string> rangeHeader = responseHeader(response, "Content-Range");
  const std::optional<ContentRange> range = rangeHeader ? parseContentRange(*rangeHeader) : std::nullopt;
  if (status == 416) {
    answer.status = 416;
    answer.total = range ? range->total : 0;
    return answer;
  }
  if (status != 200 && status != 206) return answer;
  answer.contentType = responseHeader(response, "Content-Type").value_or("");
  // 206 must start where asked; 200 is the whole resource, which is cut here.
  std::uint64_t skip = 0;
  if (status == 206) {
    // A "*" range has no first byte and so never equals `offset`. Returning a fresh answer also
    // drops the content type set above.
    if (!range || range->first != offset) return MediaReadAnswer();
    answer.total = range->total;
  } else {
    skip = offset;
    answer.total = response.bodyStream ? response.bodyStreamLength : response.body.size();
    // True for an empty resource even at offset 0.
    if (offset >= answer.total) {
      answer.status = 416;
      return answer;
    }
  }
  if (response.bodyStream) {
    // For a 200 with offset 900, length 200 and a stream of 1000 bytes, 900 are skipped and 100
    // read. A 206 skips nothing.
    std::optional<Bytes> bytes =
        readBody(*response.bodyStream, skip, std::min<std::uint64_t>(length, response.bodyStreamLength - std::min(skip, response.bodyStreamLength)));
    if (!bytes) return MediaReadAnswer();
    answer.bytes = std::move(*bytes);
  } else if (skip < response.body.size()) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(length, response.body.size() - skip));
    answer.bytes.assign(response.body.begin() + static_cast<std::ptrdiff_t>(skip),
                        response.body.begin() + static_cast<std::ptrdiff_t>(skip + count));
  }
  answer.status = status;
  return answer;
}

}  // namespace pelmora
