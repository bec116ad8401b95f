#pragma once
// The texts an HTTP/1.1 request may hold where it names a method and header fields. A CR or LF
// ends a line on the wire, so a text holding one writes request lines and header lines of its
// own; a NUL ends the text early in C code on the way. These rules say what may be sent as it
// stands; what fails them is refused, never cleaned up silently.

#include <string_view>

namespace pelmora::http_text {

// A token (RFC 9110, section 5.6.2): what a method and a field name are made of. Never empty.
inline bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (letterOrDigit) continue;
    switch (c) {
      case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
      case '^': case '_': case '`': case '|': case '~':
        continue;
      default:
        return false;
    }
  }
  return true;
}

// A field value (RFC 9110, section 5.5): visible ASCII, spaces and tabs, and bytes from 0x80 on
// (UTF-8 text passes); no CR, LF, NUL or other control byte. May be empty.
inline bool isFieldValue(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace pelmora::http_text
