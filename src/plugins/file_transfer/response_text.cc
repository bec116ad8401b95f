/*
 * Turns response bytes into UTF-8 text, strictly checked, with Latin-1 as an optional second
 * reading. decodeCut first looks for a character broken off at the end and otherwise leaves the
 * work to decode.
 */
#include "plugins/file_transfer/response_text.h"

#include <algorithm>

namespace pelmora::response_text {

namespace {

bool validUTF8(const std::uint8_t* bytes, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t lead = bytes[i];
    std::size_t extra = 0;
    std::uint32_t minimum = 0;
    std::uint32_t point = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, minimum = 0x80, point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, minimum = 0x800, point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, minimum = 0x10000, point = lead & 0x07;
    } else {
      return false;
    }
    // A sequence that runs past the end is invalid here; decodeCut drops such a tail before it
    // asks.
    if (i + extra >= n) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      point = (point << 6) | (bytes[i + k] & 0x3F);
    }
    // Refuses overlong forms (C0 80 gives 0, below the minimum 0x80), surrogates (ED A0 80 gives
    // 0xD800) and values past the Unicode range.
    if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

bool isValidUTF8(const Bytes& bytes) { return validUTF8(bytes.data(), bytes.size()); }

std::optional<std::string> decode(const Bytes& bytes, bool latin1Fallback) {
  if (isValidUTF8(bytes)) return std::string(bytes.begin(), bytes.end());
  if (!latin1Fallback) return std::nullopt;
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    if (byte < 0x80) {
      text.push_back(static_cast<char>(byte));
    } else {
      // Latin-1 bytes equal their code points, so E9 becomes C3 A9.
      text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return text;
}

CutText decodeCut(const Bytes& bytes, bool latin1Fallback) {
  // The last lead byte within the last four bytes, and how long its sequence would be.
  std::size_t keep = bytes.size();
  // With E2 82 at the end, 82 is passed over as a continuation byte; E2 at back 2 announces 3
  // bytes, so both are dropped.
  for (std::size_t back = 1; back <= std::min<std::size_t>(4, bytes.size()); ++back) {
    const std::uint8_t byte = bytes[bytes.size() - back];
    if ((byte & 0xC0) == 0x80) continue;
    const std::size_t length = byte < 0x80 ? 1 : (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 0;
    if (length > back) keep = bytes.size() - back;
    break;
  }
  if (keep < bytes.size()) {
    // If what remains is not UTF-8 either, the tail was no cut character, and all the bytes go to
    // decode.
    if (validUTF8(bytes.data(), keep)) return CutText{std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep)), true};
  }
  return CutText{decode(bytes, latin1Fallback), false};
}

}  // namespace pelmora::response_text
