#include "base/property_list_depth.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace pelmora {

namespace {

// libplist reads anything that starts so as its binary form.
constexpr std::string_view kBinaryMagic = "bplist";
constexpr std::size_t kTrailerBytes = 32;
// Shared references can make a small file expand into a huge tree; walking it is refused
// beyond this many visits (libplist would build that whole tree).
constexpr std::size_t kMaxVisits = 4'000'000;

std::optional<std::uint64_t> bigEndian(std::string_view bytes, std::size_t offset, std::size_t width) {
  if (width == 0 || width > 8 || offset > bytes.size() || bytes.size() - offset < width) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

// The length of the object whose marker is at `offset`: its low nibble, or the integer object
// that follows when the nibble is 0xF. `next` becomes the offset just past the length.
std::optional<std::uint64_t> objectLength(std::string_view bytes, std::size_t offset, std::size_t end,
                                          std::size_t& next) {
  const unsigned marker = static_cast<unsigned char>(bytes[offset]);
  next = offset + 1;
  if ((marker & 0x0F) != 0x0F) return marker & 0x0F;
  if (next >= end) return std::nullopt;
  const unsigned intMarker = static_cast<unsigned char>(bytes[next]);
  if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) return std::nullopt;
  const std::size_t width = std::size_t{1} << (intMarker & 0x0F);
  const auto value = bigEndian(bytes, next + 1, width);
  if (!value || next + 1 + width > end) return std::nullopt;
  next += 1 + width;
  return value;
}

// A string libplist can give back: ASCII, or UTF-16 without broken surrogate pairs, without a
// NUL character, ending before the offset table. libplist reads a string with a NUL and then
// aborts on an assertion (its length against its strlen) when the value or key is taken.
bool isWellFormedString(std::string_view bytes, std::size_t offset, std::size_t end) {
  const unsigned kind = static_cast<unsigned char>(bytes[offset]) >> 4;
  if (kind != 0x5 && kind != 0x6) return false;
  std::size_t start = 0;
  const auto length = objectLength(bytes, offset, end, start);
  if (!length) return false;
  const std::uint64_t size = kind == 0x5 ? *length : *length * 2;
  if (*length > end || start > end || size > end - start) return false;
  if (kind == 0x5) return bytes.substr(start, static_cast<std::size_t>(size)).find('\0') == std::string_view::npos;
  for (std::uint64_t i = 0; i < *length; ++i) {
    const auto unit = *bigEndian(bytes, static_cast<std::size_t>(start + i * 2), 2);
    if (unit == 0) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (++i >= *length) return false;
      const auto low = *bigEndian(bytes, static_cast<std::size_t>(start + i * 2), 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
    }
  }
  return true;
}

// A dictionary key libplist can take: a well-formed string. libplist takes any object as a
// key and then aborts on an assertion when the dictionary is walked.
bool isWellFormedKey(std::string_view bytes, std::size_t offset, std::size_t end) {
  return isWellFormedString(bytes, offset, end);
}

bool binaryNestingWithin(std::string_view bytes, std::size_t maxDepth) {
  if (bytes.size() < kBinaryMagic.size() + kTrailerBytes) return false;
  const std::size_t trailer = bytes.size() - kTrailerBytes;
  const std::size_t offsetWidth = static_cast<unsigned char>(bytes[trailer + 6]);
  const std::size_t referenceWidth = static_cast<unsigned char>(bytes[trailer + 7]);
  const auto objectCount = bigEndian(bytes, trailer + 8, 8);
  const auto topObject = bigEndian(bytes, trailer + 16, 8);
  const auto offsetTable = bigEndian(bytes, trailer + 24, 8);
  if (!objectCount || !topObject || !offsetTable || *topObject >= *objectCount) return false;
  if (offsetWidth == 0 || offsetWidth > 8 || referenceWidth == 0 || referenceWidth > 8) return false;
  if (*offsetTable > trailer || *objectCount > (trailer - *offsetTable) / offsetWidth) return false;

  auto objectOffset = [&](std::uint64_t index) -> std::optional<std::size_t> {
    if (index >= *objectCount) return std::nullopt;
    const auto offset = bigEndian(bytes, static_cast<std::size_t>(*offsetTable + index * offsetWidth), offsetWidth);
    if (!offset || *offset >= trailer) return std::nullopt;
    return static_cast<std::size_t>(*offset);
  };

  std::vector<std::pair<std::uint64_t, std::size_t>> pending{{*topObject, 1}};
  std::size_t visits = 0;
  while (!pending.empty()) {
    const auto [index, depth] = pending.back();
    pending.pop_back();
    if (++visits > kMaxVisits) return false;
    const auto offset = objectOffset(index);
    if (!offset) return false;
    const unsigned marker = static_cast<unsigned char>(bytes[*offset]);
    const unsigned kind = marker >> 4;
    const bool array = kind == 0xA || kind == 0xC;  // arrays and sets
    const bool dictionary = kind == 0xD;
    if ((kind == 0x5 || kind == 0x6) && !isWellFormedString(bytes, *offset, trailer)) return false;
    if (!array && !dictionary) continue;
    if (depth > maxDepth) return false;

    std::uint64_t count = marker & 0x0F;
    std::size_t references = *offset + 1;
    if (count == 0x0F) {  // the count follows as an integer object
      if (references >= trailer) return false;
      const unsigned intMarker = static_cast<unsigned char>(bytes[references]);
      if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) return false;
      const std::size_t width = std::size_t{1} << (intMarker & 0x0F);
      const auto value = bigEndian(bytes, references + 1, width);
      if (!value) return false;
      count = *value;
      references += 1 + width;
    }
    const std::uint64_t referenceCount = dictionary ? count * 2 : count;
    if (count > trailer || references > trailer || referenceCount > (trailer - references) / referenceWidth) {
      return false;
    }
    for (std::uint64_t i = 0; i < referenceCount; ++i) {
      const auto child = bigEndian(bytes, static_cast<std::size_t>(references + i * referenceWidth), referenceWidth);
      if (!child) return false;
      if (dictionary && i < count) {
        // libplist takes any object as a key, and then aborts on an assertion when the
        // dictionary is walked: keys must be strings (ASCII, UTF-16 or UTF-8).
        const auto keyOffset = objectOffset(*child);
        if (!keyOffset || !isWellFormedKey(bytes, *keyOffset, trailer)) return false;
        continue;
      }
      pending.emplace_back(*child, depth + 1);
    }
  }
  return true;
}

bool startsWithAt(std::string_view text, std::size_t at, std::string_view prefix) {
  return at <= text.size() && text.substr(at, prefix.size()) == prefix;
}

bool isNameEnd(std::string_view text, std::size_t at) {
  if (at >= text.size()) return true;
  const char c = text[at];
  return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool xmlNestingWithin(std::string_view text, std::size_t maxDepth) {
  // XML has no NUL character; libplist reads one into a string and then aborts on an
  // assertion when the string is taken.
  if (text.find('\0') != std::string_view::npos) return false;
  std::size_t depth = 0;
  std::size_t at = 0;
  while ((at = text.find('<', at)) != std::string_view::npos) {
    auto skipPast = [&](std::string_view end) {
      const std::size_t found = text.find(end, at);
      at = found == std::string_view::npos ? text.size() : found + end.size();
    };
    if (startsWithAt(text, at, "<!--")) {
      skipPast("-->");
    } else if (startsWithAt(text, at, "<![CDATA[")) {
      skipPast("]]>");
    } else if (startsWithAt(text, at, "<!") || startsWithAt(text, at, "<?")) {
      skipPast(">");
    } else if (startsWithAt(text, at, "</")) {
      const std::size_t name = at + 2;
      if ((startsWithAt(text, name, "array") && isNameEnd(text, name + 5)) ||
          (startsWithAt(text, name, "dict") && isNameEnd(text, name + 4))) {
        if (depth > 0) --depth;
      }
      skipPast(">");
    } else {
      const std::size_t name = at + 1;
      const bool container = (startsWithAt(text, name, "array") && isNameEnd(text, name + 5)) ||
                             (startsWithAt(text, name, "dict") && isNameEnd(text, name + 4));
      const std::size_t close = text.find('>', at);
      const bool empty = close != std::string_view::npos && close > at && text[close - 1] == '/';
      if (container && !empty && ++depth > maxDepth) return false;
      at = close == std::string_view::npos ? text.size() : close + 1;
    }
  }
  return true;
}

}  // namespace

bool propertyListNestingWithin(std::string_view bytes, std::size_t maxDepth) {
  if (bytes.substr(0, kBinaryMagic.size()) == kBinaryMagic) return binaryNestingWithin(bytes, maxDepth);
  return xmlNestingWithin(bytes, maxDepth);
}

}  // namespace pelmora
