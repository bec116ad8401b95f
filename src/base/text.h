#pragma once
// Small text helpers shared by the bridge.

#include <string>
#include <string_view>

namespace pelmora {

// ASCII lower-casing, as service, preference and timer names are compared.
inline std::string lowercased(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// True when UTF-8 text is at least `count` UTF-16 code units long (how the page measures a
// batch); counting stops there, so a text of many megabytes is not walked to its end.
inline bool utf16LengthReaches(std::string_view utf8, std::size_t count) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) units += (c >= 0xF0) ? 2 : 1;  // four-byte sequences are surrogate pairs
    if (units >= count) return true;
  }
  return count == 0;
}

// The deepest nesting of arrays and objects in JSON text, counted without parsing; counting
// stops once it passes `limit`. Brackets inside strings do not count. Text that is not JSON
// gets some count, which only matters when it passes the limit.
inline std::size_t jsonNestingDepth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) {
        deepest = depth;
        if (deepest > limit) return deepest;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// Page or file text made safe for one log line: control characters (a newline would start a
// forged line) become \n, \r, \t or \xNN; everything else stays as it is.
inline std::string escapedForLog(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      escaped += c;
      continue;
    }
    switch (c) {
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      case '\t': escaped += "\\t"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        escaped += "\\x";
        escaped += kHex[byte >> 4];
        escaped += kHex[byte & 0xF];
      }
    }
  }
  return escaped;
}

}  // namespace pelmora
