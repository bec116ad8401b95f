#pragma once
// The "Range" request header of the plmfile: loader: one byte range of a file of known size.
//
//   bytes=a-b   bytes a to b, both included (b past the end stops at the end)
//   bytes=a-    from a to the end
//   bytes=-n    the last n bytes (the whole file when it is shorter)
// Whitespace around the parts is allowed and the unit is compared case-insensitively. A range
// that starts at or past the end, a suffix of 0 bytes, and any range of an empty file cannot be
// satisfied (416). A header that is not one well-formed byte range (another unit, several
// ranges, a last byte before the first, no digits, ...) is ignored, and the whole file is
// answered (200), as a server may.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelmora {

struct ByteRangeAnswer {
  enum class Kind { Whole, Partial, Unsatisfiable };
  Kind kind = Kind::Whole;
  // For Whole and Partial: the first byte and the count.
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

ByteRangeAnswer resolveByteRange(std::optional<std::string_view> rangeHeader, std::uint64_t size);

}  // namespace pelmora
