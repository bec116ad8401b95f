/*
 * Checks that ContainedDirectory opens and creates folders below a root without leaving it. A root
 * is opened first, and paths are then walked from it as lists of components, with failures
 * reported as an invalid result and an errno value.
 */
#include "plugins/zip/contained_directory.h"

#include "fakes/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace pelmora {
namespace {

namespace fs = std::filesystem;

TEST(ContainedDirectoryTest, MakesMissingFoldersAndCountsThem) {
  testing::TempFolder folder;
  int error = 0;
  ContainedDirectory root = ContainedDirectory::open((folder.path() / "dest/deeper").string(), MissingDirectories::Create, error);
  ASSERT_TRUE(root.valid()) << error;
  // The count covers folders that were really made: 3 for a/b/c the first time, 0 when the same
  // path is opened again.
  int created = 0;
  const std::vector<std::string> path = {"a", "b", "c"};
  EXPECT_TRUE(root.openDirectory(path, MissingDirectories::Create, error, &created).valid());
  EXPECT_EQ(created, 3);
  created = 0;
  EXPECT_TRUE(root.openDirectory(path, MissingDirectories::Create, error, &created).valid());
  EXPECT_EQ(created, 0);
  EXPECT_TRUE(fs::is_directory(folder.path() / "dest/deeper/a/b/c"));
  // In Fail mode a missing folder is reported as ENOENT and is not created.
  EXPECT_FALSE(root.openDirectory(std::vector<std::string>{"missing"}, MissingDirectories::Fail, error).valid());
  EXPECT_EQ(error, ENOENT);
}

// A link anywhere on the way is refused, whether it points inside or outside; so is a file.
TEST(ContainedDirectoryTest, NeverFollowsALinkOrEntersAFile) {
  testing::TempFolder folder;
  fs::create_directories(folder.path() / "dest/inside");
  fs::create_directories(folder.path() / "outside");
  fs::create_directory_symlink(folder.path() / "outside", folder.path() / "dest/out");
  // A relative link that stays inside the root, refused just like the one leading out.
  fs::create_directory_symlink("inside", folder.path() / "dest/in");
  folder.write("dest/file", "x");
  int error = 0;
  ContainedDirectory root = ContainedDirectory::open((folder.path() / "dest").string(), MissingDirectories::Fail, error);
  ASSERT_TRUE(root.valid());
  // Create mode is used on purpose, and the paths ending in "new" try to make a folder beyond a
  // link or a file.
  for (const std::vector<std::string>& path : std::vector<std::vector<std::string>>{
           {"out"}, {"out", "new"}, {"in"}, {"file"}, {"file", "new"}}) {
    SCOPED_TRACE(path.back());
    EXPECT_FALSE(root.openDirectory(path, MissingDirectories::Create, error).valid());
    EXPECT_TRUE(error == ELOOP || error == ENOTDIR) << error;
  }
  // Proves that {"out", "new"} failed before anything was created at the link's destination.
  EXPECT_TRUE(fs::is_empty(folder.path() / "outside"));
}

}  // namespace
}  // namespace pelmora
