#pragma once
// Property lists nested as deep as a test asks, in the binary and the XML form.

#include <cstddef>
#include <cstdint>
#include <string>

namespace pelmora::testing {

inline void appendBigEndian(std::string& out, std::uint64_t value, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// A binary property list of `depth` arrays, each holding the next; the innermost is empty.
// With `selfReference`, the innermost array holds itself instead (a cycle).
inline std::string deepBinaryPropertyList(std::size_t depth, bool selfReference = false) {
  std::string out = "bplist00";
  std::string offsets;
  for (std::size_t i = 0; i < depth; ++i) {
    appendBigEndian(offsets, out.size(), 4);
    const bool last = i + 1 == depth;
    if (last && !selfReference) {
      out += static_cast<char>(0xA0);
    } else {
      out += static_cast<char>(0xA1);
      appendBigEndian(out, last ? i : i + 1, 4);
    }
  }
  const std::size_t offsetTable = out.size();
  out += offsets;
  out.append(6, '\0');
  out += static_cast<char>(4);  // offset width
  out += static_cast<char>(4);  // reference width
  appendBigEndian(out, depth, 8);
  appendBigEndian(out, 0, 8);
  appendBigEndian(out, offsetTable, 8);
  return out;
}

// An XML property list: a dictionary holding `depth - 1` nested arrays.
inline std::string deepXmlPropertyList(std::size_t depth) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>k</key>";
  for (std::size_t i = 1; i < depth; ++i) out += "<array>";
  for (std::size_t i = 1; i < depth; ++i) out += "</array>";
  out += "</dict></plist>\n";
  return out;
}

// A binary property list (found by fuzzing) whose root dictionary has a UTF-16 key with NUL
// characters: libplist 2.2 reads it, then aborts in plist_dict_next_item.
inline std::string binaryPropertyListWithANulInAKey() {
  return std::string(
      "\x62\x70\x6c\x69\x73\x74\x30\x30\xd3\x01\x02\x03\x04\x0b\x0c\x6b\x51\x51\x51\x61\x6e\xa4"
      "\x05\x06\x07\x08\x10\x01\x23\x40\x04\x00\x00\x00\x00\x00\x00\x09\xd1\x09\x0a\x51\x64\x42"
      "\x00\x01\x51\x76\x10\x05\x08\x0f\x11\x13\x15\x1a\x1c\x25\x26\x29\x2e\x00\x30\x2b\x00\x00"
      "\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x0d\x00\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x32",
      95);
}

}  // namespace pelmora::testing
