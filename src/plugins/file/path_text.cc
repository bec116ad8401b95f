/*
 * Pure text functions that split, reduce, join and encode paths and contents. The path reducers
 * cut the text into segments, push these on a stack that ".." pops, and join what remains, so a
 * climb above the top shows as a pop from an empty stack. The segments are views into the caller's
 * text, which must outlive them until the join has copied them. No state is kept between calls,
 * and a path that cannot be reduced comes back as an absent value, distinct from an empty one.
 */
#include "plugins/file/path_text.h"

#include <vector>

namespace pelmora::path_text {

namespace {

// Empty segments are skipped, so "//a//b/" gives "a" and "b". A path ending in "/" leaves start
// equal to the size for one last round, which adds nothing and ends the loop.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::string joined(const std::vector<std::string_view>& parts, bool leadingSlash) {
  std::string text = leadingSlash ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += '/';
    text.append(parts[i]);
  }
  return text;
}

}  // namespace

std::string stripQueryParametersFromPath(std::string_view path) {
  return std::string(path.substr(0, path.find('?')));
}

std::string lastPathComponent(std::string_view path) {
  if (path.empty()) return "";
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  // "///" has been trimmed to "/" by now; without this case the text after its last slash would be
  // empty.
  if (trimmed == "/") return "/";
  const std::size_t slash = trimmed.rfind('/');
  return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

std::string pathExtension(std::string_view path) {
  const std::string name = lastPathComponent(path);
  const std::size_t dot = name.rfind('.');
  // The absent dot is tested first, since npos + 1 would wrap to 0. "name." fails the last test,
  // as its dot at 4 plus 1 equals the size 5.
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
  return name.substr(dot + 1);
}

// Joins text only: "." and ".." pass through unresolved, so the result is not confined to the
// base.
std::string appendingPathComponent(std::string_view base, std::string_view component) {
  std::string combined = base.empty() ? std::string(component) : std::string(base) + "/" + std::string(component);
  std::string collapsed;
  collapsed.reserve(combined.size());
  for (char c : combined) {
    if (c == '/' && !collapsed.empty() && collapsed.back() == '/') continue;
    collapsed += c;
  }
  if (collapsed.size() > 1 && collapsed.back() == '/') collapsed.pop_back();
  return collapsed;
}

std::optional<std::string> normalizePath(std::string_view path) {
  const bool absolute = path.starts_with('/');
  if (absolute) path.remove_prefix(1);
  std::vector<std::string_view> kept;
  for (std::string_view part : segments(path)) {
    if (part == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
    } else {
      kept.push_back(part);
    }
  }
  return joined(kept, absolute);
}

std::optional<std::string> confinedPath(std::string_view fullPath) {
  // Tested on the whole path before the query is cut off, so a NUL behind the "?" is refused too.
  if (fullPath.find('\0') != std::string_view::npos) return std::nullopt;
  // A named string, because the kept segments point into it until they are joined.
  const std::string local = stripQueryParametersFromPath(fullPath);
  std::vector<std::string_view> kept;
  for (std::string_view part : segments(local)) {
    if (part == ".") continue;
    if (part == "..") {
      // The depth is checked at each step, not at the end: "/../a" is refused although it names as
      // many components as it climbs.
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
    } else {
      kept.push_back(part);
    }
  }
  // The top is "" and not "/", which joining no segments with a leading slash would give.
  if (kept.empty()) return std::string();
  return joined(kept, true);
}

std::string escapeRFC2396(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // "%" is not in the set, so text that is already escaped is escaped again: "%20" becomes
  // "%2520".
  static constexpr std::string_view kKept = "-_.!~*'();/?:@&=+$,";
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    // Unsigned, so that a byte from 0x80 up gives a hex table index of 0 to 15 when shifted, never
    // a negative one.
    const auto byte = static_cast<unsigned char>(c);
    const bool alphanumeric = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
    if (alphanumeric || (byte < 0x80 && kKept.find(c) != std::string_view::npos)) {
      escaped += c;
    } else {
      escaped += '%';
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0x0F];
    }
  }
  return escaped;
}

bool isValidUTF8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    // The bounds of the second byte, narrowed below for the leads whose full range would admit
    // ill-formed values. Later bytes always use 0x80 to 0xBF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // over-long
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // over-long
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused here, before its following bytes are
    // read.
    if (i + length > n) return false;
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

std::string binaryStringFromBytes(const Bytes& bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    if (byte < 0x80) {
      text += static_cast<char>(byte);
    } else {
      // The top two bits go into the lead byte and the low six into the next: 0xFF gives C3 BF.
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

}  // namespace pelmora::path_text
