#pragma once
// What config.xml says about the app itself, for the window, the app id and the packages made
// from it (`pelmora bundle`). All of it is read from the <widget> root and its children:
//
//   <widget id="org.example.notes" version="1.2.0">
//     <name>Notes</name>                      the display name (white space folded)
//     <description>Notes that stay on your phone. ...</description>
//                                             blank lines part paragraphs
//     <author email="ada@example.org" href="https://example.org/">Ada Lovelace</author>
//     <license>MIT</license>                  an SPDX expression
//     <icon src="res/icon.svg"/>              PNG or SVG files of the package, any number
//     <url-scheme name="notes"/>              URL schemes the app opens (notes://...), any number
//   </widget>
//
// <icon> also counts inside <platform name="linux">; inside another platform it is left out.
// Only the first <name>, <description>, <author> and <license> count.

#include <optional>
#include <string>
#include <vector>

namespace pelmora {

struct AppAuthor {
  std::string name;
  std::string email;
  std::string url;
};

struct AppDescription {
  std::string id;       // <widget id>, as written; empty when missing
  std::string version;  // <widget version>, as written; empty when missing
  std::optional<std::string> name;
  // Paragraphs of <description>, each with its white space folded.
  std::vector<std::string> description;
  std::optional<AppAuthor> author;
  std::optional<std::string> license;
  std::vector<std::string> icons;       // the src of each <icon>, in document order
  std::vector<std::string> urlSchemes;  // the name of each <url-scheme>, as written
};

// Reads the file at `configPath`; none when it cannot be read or is not well-formed.
std::optional<AppDescription> readAppDescription(const std::string& configPath);

// A URL scheme as RFC 3986 has it: a letter, then letters, digits, "+", "-" and ".".
bool isValidUrlScheme(const std::string& scheme);

// An application id as D-Bus and desktop files want it: two or more dot-separated elements of
// letters, digits, "_" and "-", none empty or starting with a digit, at most 255 characters.
bool isValidApplicationId(const std::string& id);

}  // namespace pelmora
