#pragma once
// Where an archive entry's name puts it below the destination directory.
//
// The entry is a directory when the name ends in "/" or "\"; every "\" is read as "/". The name
// is split into components; empty ones and "." are dropped and ".." takes back the one before
// it. A name is refused (the entry is not written) when it would lead outside the destination
// or could mean something else on another system:
//   - a ".." with nothing left to take back ("../a", "a/../../b");
//   - an absolute name ("/etc/passwd", "\\server\share");
//   - a drive letter ("C:\x", "c:x");
//   - a NUL byte anywhere (the name's declared length is longer than its C text).
// A name that leaves no components (".", "a/..") names the destination itself: a directory
// entry of that kind changes nothing, a file entry of that kind is refused.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

struct EntryPath {
  std::vector<std::string> components;
  bool isDirectory = false;
};

// `name` is the entry's name with its full declared length (NUL bytes included).
std::optional<EntryPath> entryPathForName(std::string_view name);

// "a/b/c" of the components.
std::string joinedComponents(const std::vector<std::string>& components);

}  // namespace pelmora
