/*
 * Turns the text of a Range header and a file's size into the one stretch of bytes to send. Text
 * that cannot be understood falls back to the whole file, while a readable range that holds no
 * byte of the file is unsatisfiable. resolveByteRange splits the text at the equals sign and the
 * dash, and the helpers trim and check the pieces.
 */
#include "plugins/file/byte_range.h"

#include <limits>

namespace pelmora {

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Digits only, at least one; a value beyond 64 bits saturates (it lies past any file's end).
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since the product could wrap. A saturated value stays at the
    // maximum, but the loop goes on so that a later non-digit still rejects the text.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      value = std::numeric_limits<std::uint64_t>::max();
    } else {
      value = value * 10 + digit;
    }
  }
  return value;
}

bool unitIsBytes(std::string_view unit) {
  constexpr std::string_view kBytes = "bytes";
  if (unit.size() != kBytes.size()) return false;
  for (std::size_t i = 0; i < unit.size(); ++i) {
    const char c = unit[i] >= 'A' && unit[i] <= 'Z' ? static_cast<char>(unit[i] + 32) : unit[i];
    if (c != kBytes[i]) return false;
  }
  return true;
}

}  // namespace

ByteRangeAnswer resolveByteRange(std::optional<std::string_view> rangeHeader, std::uint64_t size) {
  const ByteRangeAnswer whole{ByteRangeAnswer::Kind::Whole, 0, size};
  const ByteRangeAnswer unsatisfiable{ByteRangeAnswer::Kind::Unsatisfiable, 0, 0};
  if (!rangeHeader) return whole;
  const std::string_view header = trimmed(*rangeHeader);
  const std::size_t equals = header.find('=');
  if (equals == std::string_view::npos || !unitIsBytes(trimmed(header.substr(0, equals)))) return whole;
  const std::string_view spec = trimmed(header.substr(equals + 1));
  // The answer holds a single stretch, so a list such as 0-9,20-29 gets the whole file.
  if (spec.find(',') != std::string_view::npos) return whole;
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view firstText = trimmed(spec.substr(0, dash));
  const std::string_view lastText = trimmed(spec.substr(dash + 1));

  if (firstText.empty()) {
    const std::optional<std::uint64_t> suffix = number(lastText);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return unsatisfiable;
    // Counted from the end: -200 of 1000 bytes gives offset 800 and length 200. The minimum keeps
    // -5000 from wrapping the subtraction and gives all 1000.
    const std::uint64_t length = std::min(*suffix, size);
    return {ByteRangeAnswer::Kind::Partial, size - length, length};
  }
  const std::optional<std::uint64_t> first = number(firstText);
  if (!first) return whole;
  std::optional<std::uint64_t> last;
  if (!lastText.empty()) {
    last = number(lastText);
    if (!last || *last < *first) return whole;
  }
  // Must come before size - 1 below, which would wrap for an empty file.
  if (*first >= size) return unsatisfiable;
  // Both ends are inclusive, hence the added 1: of 1000 bytes, 0-499 gives 500, and 900-5000 stops
  // at 999 and gives 100.
  const std::uint64_t end = last ? std::min(*last, size - 1) : size - 1;
  return {ByteRangeAnswer::Kind::Partial, *first, end - *first + 1};
}

}  // namespace pelmora
