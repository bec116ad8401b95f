/*
 * Turns an archive entry's name into a list of components below the destination, or refuses it,
 * and joins such a list back into text. It works on the text alone and never consults the file
 * system.
 */
#include "plugins/zip/entry_name.h"

namespace pelmora {

namespace {

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::optional<EntryPath> entryPathForName(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string text(name);
  // Backslashes are replaced before the checks, so that "\x" is caught as absolute and "..\x" as a
  // step upwards.
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.empty() || text.front() == '/') return std::nullopt;
  if (text.size() >= 2 && isAsciiLetter(text[0]) && text[1] == ':') return std::nullopt;

  EntryPath path;
  path.isDirectory = text.back() == '/';
  std::size_t start = 0;
  // "a/../b" adds a, removes it and leaves only b. With "a/" the last turn starts at the end of
  // the text and finds an empty component, which is dropped.
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string_view component(text.data() + start, end - start);
    if (component == "..") {
      if (path.components.empty()) return std::nullopt;
      path.components.pop_back();
    } else if (!component.empty() && component != ".") {
      path.components.emplace_back(component);
    }
    start = end + 1;
  }
  if (path.components.empty() && !path.isDirectory) return std::nullopt;
  return path;
}

std::string joinedComponents(const std::vector<std::string>& components) {
  std::string joined;
  for (const std::string& component : components) {
    if (!joined.empty()) joined += '/';
    joined += component;
  }
  return joined;
}

}  // namespace pelmora
