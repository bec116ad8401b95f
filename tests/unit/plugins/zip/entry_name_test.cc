/*
 * Checks how a zip entry's name becomes a relative path, or is refused when it could land outside
 * the destination.
 */
#include "plugins/zip/entry_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pelmora {
namespace {

struct NameCase {
  std::string name;
  std::optional<std::string> joined;  // none: refused
  bool isDirectory = false;
};

TEST(EntryNameTest, PlacesOrRefusesEachName) {
  // Backslashes count as separators, and ".." removes the component before it: a/../b gives b,
  // while a/../../evil climbs above the start and is refused. "./" names the destination itself,
  // so its joined path is empty.
  const std::vector<NameCase> cases = {
      {"a.txt", "a.txt"},
      {"dir/sub/a.txt", "dir/sub/a.txt"},
      {"dir/", "dir", true},
      {"dir\\sub\\a.txt", "dir/sub/a.txt"},
      {"dir\\sub\\", "dir/sub", true},
      {"a//b/./c", "a/b/c"},
      {"a/../b", "b"},
      {"./", "", true},
      {"../evil", std::nullopt},
      {"a/../../evil", std::nullopt},
      {"..\\evil", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"C:\\evil", std::nullopt},
      {"c:evil", std::nullopt},
      {std::string("safe.sh\0.txt", 12), std::nullopt},
      {"", std::nullopt},
      {"a/..", std::nullopt},
      {"..", std::nullopt},
      {"dir:colon/file", "dir:colon/file"},
  };
  for (const NameCase& entry : cases) {
    std::optional<EntryPath> path = entryPathForName(entry.name);
    SCOPED_TRACE(entry.name);
    // Stops the test on a mismatch, since both optionals are dereferenced below.
    ASSERT_EQ(path.has_value(), entry.joined.has_value());
    if (!path) continue;
    EXPECT_EQ(joinedComponents(path->components), *entry.joined);
    EXPECT_EQ(path->isDirectory, entry.isDirectory);
  }
}

}  // namespace
}  // namespace pelmora
