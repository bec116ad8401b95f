#include "platform/linux/file_manager_posix.h"

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace pelmora {
namespace {

namespace fs = std::filesystem;

class FileManagerPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pelmora-fm-XXXXXX";
    root = fs::canonical(::mkdtemp(pattern)).string();
  }
  void TearDown() override { fs::remove_all(root); }
  std::string at(const std::string& path) const { return root + path; }
  void write(const std::string& path, const std::string& text) const {
    fs::create_directories(fs::path(at(path)).parent_path());
    std::ofstream(at(path), std::ios::binary) << text;
  }
  std::string read(const std::string& path) const {
    std::ifstream in(at(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static Bytes bytes(const std::string& text) { return Bytes(std::vector<std::uint8_t>(text.begin(), text.end())); }
  static std::string text(const Bytes& data) { return std::string(data.begin(), data.end()); }

  std::string root;
  FileManagerPosix files;
};

TEST_F(FileManagerPosixTest, KindsAndAttributes) {
  write("/f", "12345");
  fs::create_directory(at("/d"));
  fs::create_symlink(at("/d"), at("/link"));
  EXPECT_EQ(files.itemKind(at("/f")), ItemKind::File);
  EXPECT_EQ(files.itemKind(at("/d")), ItemKind::Directory);
  EXPECT_EQ(files.itemKind(at("/link")), ItemKind::Directory) << "links are followed";
  EXPECT_EQ(files.itemKind(at("/none")), ItemKind::None);
  EXPECT_EQ(files.itemKind(std::string("/tmp\0/x", 7)), ItemKind::None);

  auto file = files.attributesOfItem(at("/f"));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.value->type, ItemType::Regular);
  EXPECT_EQ(file.value->size, 5u);
  EXPECT_TRUE(file.value->modificationTime);
  EXPECT_EQ(files.attributesOfItem(at("/link")).value->type, ItemType::SymbolicLink) << "not followed";
  auto missing = files.attributesOfItem(at("/none"));
  EXPECT_FALSE(missing.ok());
  EXPECT_TRUE(missing.status.is(std::errc::no_such_file_or_directory));
  EXPECT_NE(missing.status.description().find(at("/none")), std::string::npos);
}

TEST_F(FileManagerPosixTest, Directories) {
  EXPECT_TRUE(files.createDirectory(at("/a/b/c"), IntermediateDirectories::Create));
  EXPECT_TRUE(files.createDirectory(at("/a/b/c"), IntermediateDirectories::Create)) << "existing is fine";
  EXPECT_TRUE(files.createDirectory(at("/a/b/c"), IntermediateDirectories::No).is(std::errc::file_exists));
  EXPECT_TRUE(files.createDirectory(at("/x/y"), IntermediateDirectories::No).is(std::errc::no_such_file_or_directory));
  write("/file", "x");
  EXPECT_TRUE(files.createDirectory(at("/file/sub"), IntermediateDirectories::Create).is(std::errc::not_a_directory));
  EXPECT_TRUE(files.createFile(at("/new")));
  EXPECT_TRUE(files.createFile(at("/new")).is(std::errc::file_exists));
  auto names = files.contentsOfDirectory(root);
  ASSERT_TRUE(names.ok());
  std::sort(names.value->begin(), names.value->end());
  EXPECT_EQ(*names.value, (std::vector<std::string>{"a", "file", "new"}));
  EXPECT_TRUE(files.contentsOfDirectory(at("/file")).status.is(std::errc::not_a_directory));
}

TEST_F(FileManagerPosixTest, Removal) {
  write("/d/e/f", "x");
  EXPECT_TRUE(files.removeItem(at("/d")));
  EXPECT_FALSE(fs::exists(at("/d")));
  EXPECT_TRUE(files.removeItem(at("/d")).is(std::errc::no_such_file_or_directory));
  write("/target", "keep");
  fs::create_symlink(at("/target"), at("/link"));
  EXPECT_TRUE(files.removeItem(at("/link")));
  EXPECT_EQ(read("/target"), "keep") << "the link goes, not what it points at";
}

TEST_F(FileManagerPosixTest, CopyRefusesAnExistingTarget) {
  write("/src/a", "A");
  write("/src/sub/b", "B");
  EXPECT_TRUE(files.copyItem(at("/src"), at("/dst")));
  EXPECT_EQ(read("/dst/sub/b"), "B");
  EXPECT_TRUE(files.copyItem(at("/src"), at("/dst")).is(std::errc::file_exists));
  write("/other", "O");
  EXPECT_TRUE(files.copyItem(at("/src/a"), at("/other")).is(std::errc::file_exists));
  EXPECT_EQ(read("/other"), "O");
  EXPECT_TRUE(files.copyItem(at("/none"), at("/x")).is(std::errc::no_such_file_or_directory));
}

TEST_F(FileManagerPosixTest, Moves) {
  write("/a", "A");
  write("/b", "B");
  EXPECT_TRUE(files.moveItem(at("/a"), at("/b"), FileManager::ExistingTarget::Refuse).is(std::errc::file_exists));
  EXPECT_EQ(read("/b"), "B");
  EXPECT_TRUE(files.moveItem(at("/a"), at("/b"), FileManager::ExistingTarget::Replace));
  EXPECT_EQ(read("/b"), "A");
  EXPECT_FALSE(fs::exists(at("/a")));

  write("/dir/x", "x");
  fs::create_directory(at("/empty"));
  write("/full/y", "y");
  EXPECT_TRUE(files.moveItem(at("/dir"), at("/dir/inside"), FileManager::ExistingTarget::Refuse)
                  .is(std::errc::invalid_argument));
  EXPECT_TRUE(files.moveItem(at("/dir"), at("/full"), FileManager::ExistingTarget::Replace)
                  .is(std::errc::directory_not_empty));
  EXPECT_TRUE(files.moveItem(at("/dir"), at("/empty"), FileManager::ExistingTarget::Replace));
  EXPECT_EQ(read("/empty/x"), "x");
  EXPECT_TRUE(files.moveItem(at("/b"), at("/full"), FileManager::ExistingTarget::Replace).is(std::errc::is_a_directory));
}

// Reads larger than one step of the reader, whole and in ranges, byte for byte; a file whose
// size says nothing of its content (as /proc's) is read to its end all the same.
TEST_F(FileManagerPosixTest, ReadsLargeFilesAndRangesByteForByte) {
  std::string content(200'001, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) >> 3);
  write("/big", content);
  struct Range {
    std::uint64_t offset;
    std::optional<std::uint64_t> length;
    std::string expected;
  };
  for (const Range& range : {Range{0, std::nullopt, content}, Range{70'000, 100'000, content.substr(70'000, 100'000)},
                             Range{65'536, std::nullopt, content.substr(65'536)},
                             Range{199'999, 10, content.substr(199'999)}, Range{0, 0, ""}}) {
    auto read = files.readFile(at("/big"), range.offset, range.length);
    ASSERT_TRUE(read.ok()) << range.offset;
    EXPECT_EQ(text(*read.value), range.expected) << "from " << range.offset;
  }
  auto status = files.readFile("/proc/self/status", 0, std::nullopt);
  ASSERT_TRUE(status.ok());
  EXPECT_NE(text(*status.value).find("VmRSS:"), std::string::npos);
}

TEST_F(FileManagerPosixTest, ReadsAndWrites) {
  write("/r", "abcdef");
  EXPECT_EQ(text(*files.readFile(at("/r"), 0, std::nullopt).value), "abcdef");
  EXPECT_EQ(text(*files.readFile(at("/r"), 2, 3).value), "cde");
  EXPECT_EQ(text(*files.readFile(at("/r"), 4, 100).value), "ef");
  EXPECT_EQ(text(*files.readFile(at("/r"), 100, std::nullopt).value), "");
  EXPECT_EQ(text(*files.readFile(at("/r"), ~std::uint64_t{0}, 1).value), "");
  EXPECT_EQ(files.readFile(at("/none"), 0, std::nullopt).status.operation(), "open");
  fs::create_directory(at("/d"));
  auto directory = files.readFile(at("/d"), 0, std::nullopt);
  EXPECT_EQ(directory.status.operation(), "read");
  EXPECT_TRUE(directory.status.is(std::errc::is_a_directory));

  EXPECT_EQ(*files.writeFile(at("/w"), bytes("one"), FileManager::WriteMode::Replace).value, 3u);
  EXPECT_EQ(*files.writeFile(at("/w"), bytes("two"), FileManager::WriteMode::Append).value, 3u);
  EXPECT_EQ(read("/w"), "onetwo");
  EXPECT_EQ(files.writeFile(at("/no/dir"), bytes("x"), FileManager::WriteMode::Replace).status.operation(), "open");

  EXPECT_EQ(*files.truncateFile(at("/w"), 2).value, 2u);
  EXPECT_EQ(read("/w"), "on");
  EXPECT_EQ(*files.truncateFile(at("/w"), 4).value, 4u);
  EXPECT_EQ(read("/w"), std::string("on\0\0", 4));
  auto missing = files.truncateFile(at("/none"), 1);
  EXPECT_EQ(missing.status.operation(), "open");
  EXPECT_FALSE(fs::exists(at("/none"))) << "truncation never creates";
  EXPECT_TRUE(files.truncateFile(at("/w"), ~std::uint64_t{0}).status.is(std::errc::file_too_large));
}

TEST_F(FileManagerPosixTest, AtomicWritesLeaveNothingBehind) {
  write("/a", "old");
  EXPECT_TRUE(files.writeFileAtomically(at("/a"), bytes("new")));
  EXPECT_EQ(read("/a"), "new");
  EXPECT_FALSE(files.writeFileAtomically(at("/none/a"), bytes("x")));
  fs::create_directory(at("/d"));
  EXPECT_FALSE(files.writeFileAtomically(at("/d"), bytes("x"))) << "a directory is not replaced";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "d"}));
}

TEST_F(FileManagerPosixTest, FreeSpaceAndPaths) {
  auto free = files.freeSpace(root);
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0u);
  EXPECT_FALSE(files.freeSpace(at("/none/deeper")));
  write("/real/f", "x");
  fs::create_symlink(at("/real"), at("/link"));
  EXPECT_EQ(files.resolvingSymlinks(at("/link/f")), at("/real/f"));
  EXPECT_EQ(files.resolvingSymlinks(at("/link/missing/../g")), at("/real/g"));
  EXPECT_EQ(files.resolvingSymlinks(at("/real/")), at("/real"));
}

TEST_F(FileManagerPosixTest, BackupExclusionAttribute) {
  write("/f", "x");
  const bool supported = ::setxattr(at("/f").c_str(), "user.pelmora.probe", "1", 1, 0) == 0;
  if (!supported) {
    EXPECT_TRUE(files.setExcludedFromBackup(at("/f"), true).is(std::errc::not_supported));
    EXPECT_TRUE(files.setExcludedFromBackup(at("/f"), false)) << "nothing to clear";
    EXPECT_EQ(files.isExcludedFromBackup(at("/f")).value, false);
    return;
  }
  EXPECT_EQ(files.isExcludedFromBackup(at("/f")).value, false);
  EXPECT_TRUE(files.setExcludedFromBackup(at("/f"), true));
  EXPECT_EQ(files.isExcludedFromBackup(at("/f")).value, true);
  EXPECT_TRUE(files.setExcludedFromBackup(at("/f"), false));
  EXPECT_TRUE(files.setExcludedFromBackup(at("/f"), false)) << "clearing twice is fine";
  EXPECT_EQ(files.isExcludedFromBackup(at("/f")).value, false);
  EXPECT_FALSE(files.setExcludedFromBackup(at("/none"), true));
  EXPECT_FALSE(files.setExcludedFromBackup(at("/none"), false));
  EXPECT_FALSE(files.isExcludedFromBackup(at("/none")).ok());
}

TEST_F(FileManagerPosixTest, ContentTypes) {
  if (!fs::exists("/usr/share/mime/globs2")) GTEST_SKIP() << "no shared MIME database";
  EXPECT_EQ(files.typeIdentifierForExtension("png"), "image/png");
  EXPECT_EQ(files.preferredMimeType("image/png"), "image/png");
  EXPECT_EQ(files.typeIdentifierForExtension("zzqq"), std::nullopt);
  EXPECT_EQ(files.typeIdentifierForExtension(""), std::nullopt);
  EXPECT_EQ(files.typeIdentifierForExtension("a/b"), std::nullopt);
}

}  // namespace
}  // namespace pelmora
