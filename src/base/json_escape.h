#pragma once
// Writes text between the quotes of a JSON string literal exactly as jsonText does, without
// building a Json value or running the serialiser over every character: the bridge quotes the
// text of all of a pass's results this way.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace pelmora {

namespace json_escape_detail {

// 0: written as it is; 1: a byte of a multi-byte UTF-8 sequence; otherwise the letter after
// the backslash ('u' for \u00XX).
constexpr std::array<char, 256> makeEscapeTable() {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  for (int c = 0x80; c < 0x100; ++c) table[c] = 1;
  return table;
}
inline constexpr auto kEscape = makeEscapeTable();

// The length of the well-formed UTF-8 sequence at `at` (Unicode's table 3-7: no overlong forms,
// no surrogates, nothing past U+10FFFF), or 0.
inline std::size_t wellFormedSequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  const std::size_t left = text.size() - at;
  auto continuation = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte(at + i) >= low && byte(at + i) <= high;
  };
  if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace json_escape_detail

// Appends `text` escaped as between the quotes of jsonText(Json(text)): '"', '\\' and control
// characters escaped (\b \t \n \f \r, else \u00xx), everything else as it is. Returns false,
// with `out` holding part of the text, when `text` is not well-formed UTF-8 (jsonText would
// replace the ill-formed bytes).
inline bool appendJsonEscaped(std::string& out, std::string_view text) {
  using namespace json_escape_detail;
  std::size_t plain = 0;  // start of the run not yet appended
  std::size_t i = 0;
  while (i < text.size()) {
    const char kind = kEscape[static_cast<unsigned char>(text[i])];
    if (kind == 0) {
      ++i;
      continue;
    }
    if (kind == 1) {
      const std::size_t length = wellFormedSequenceLength(text, i);
      if (length == 0) return false;
      i += length;
      continue;
    }
    out.append(text.data() + plain, i - plain);
    out += '\\';
    if (kind == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto byte = static_cast<unsigned char>(text[i]);
      out.append("u00", 3);
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += kind;
    }
    plain = ++i;
  }
  out.append(text.data() + plain, text.size() - plain);
  return true;
}

// Appends `text` with every ill-formed UTF-8 sequence replaced by U+FFFD, as the serialiser's
// replacing error handler does; answers whether it was well-formed already.
inline bool appendWellFormedUtf8(std::string& out, std::string_view text) {
  using namespace json_escape_detail;
  bool wellFormed = true;
  std::size_t plain = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = wellFormedSequenceLength(text, i);
    if (length > 0) {
      i += length;
      continue;
    }
    wellFormed = false;
    out.append(text.data() + plain, i - plain);
    out.append("\xEF\xBF\xBD");
    plain = ++i;
  }
  out.append(text.data() + plain, text.size() - plain);
  return wellFormed;
}

}  // namespace pelmora
