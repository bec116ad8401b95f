#pragma once
// Text operations on the paths and contents the file service handles. None of them touches
// the storage.

#include "pelmora/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace pelmora::path_text {

// The text before the first "?", or the whole text when there is none.
std::string stripQueryParametersFromPath(std::string_view path);

// The last component, a trailing "/" ignored: "/a/b/" -> "b", "/" -> "/", "" -> "".
std::string lastPathComponent(std::string_view path);

// The extension of the last component: the text after its last "." when that dot is neither
// its first nor its last character; "" otherwise ("a.tar.gz" -> "gz", ".profile" -> "").
std::string pathExtension(std::string_view path);

// `base` and `component` joined as path components: `component` appended after a "/", runs
// of "/" collapsed to one, a trailing "/" dropped unless the result is "/". An empty base
// gives the component alone (its "/" runs collapsed the same way).
std::string appendingPathComponent(std::string_view base, std::string_view component);

// The normalisation applied to a requested path: a leading "/" is kept, empty segments go,
// ".." removes the component before it, "." stays ("/a/b/../c" -> "/a/c", "a/./b" stays).
// None when a ".." has nothing left to remove: the path would climb above its top.
std::optional<std::string> normalizePath(std::string_view path);

// The full path of an item reduced to the location it names inside its file system: the
// query cut off, empty and "." segments dropped, each ".." removing the segment before it.
// "/a/./b/../c?x" -> "/a/c"; "" and "/" -> "". None when a ".." would climb above the root
// or the path holds a NUL byte, so no such path ever reaches the storage.
std::optional<std::string> confinedPath(std::string_view fullPath);

// Percent-escapes every byte outside the unreserved and reserved characters of RFC 2396
// (letters, digits, "-_.!~*'()" and ";/?:@&=+$,"), with upper-case hex digits.
std::string escapeRFC2396(std::string_view text);

// True when the bytes are well-formed UTF-8: no stray continuation bytes, no over-long
// forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(std::string_view bytes);

// One character per byte with the byte's value as its code (ISO 8859-1), as UTF-8 text:
// 0x41 -> "A", 0xE9 -> "é" (C3 A9). Lossless for every byte.
std::string binaryStringFromBytes(const Bytes& bytes);

}  // namespace pelmora::path_text
