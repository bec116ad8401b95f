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

}  // namespace pelmora
