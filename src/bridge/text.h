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

// Number of UTF-16 code units of UTF-8 text (how the page measures a batch's length).
inline std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) units += (c >= 0xF0) ? 2 : 1;  // four-byte sequences are surrogate pairs
  }
  return units;
}

}  // namespace pelmora
