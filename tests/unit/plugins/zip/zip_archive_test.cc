#include "plugins/zip/zip_archive.h"

#include "fakes/crafted_zip.h"
#include "fakes/log_capture.h"
#include "fakes/temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelmora {
namespace {

struct Heard {
  std::int64_t index;
  std::int64_t total;
  std::string archivePath;
  std::string name;
  std::uint64_t size;
};

class RecordingReceiver final : public ZipArchiveDelegate {
 public:
  void zipArchiveWillUnzipFileAtIndex(std::int64_t fileIndex, std::int64_t totalFiles, const std::string& archivePath,
                                      const ZipEntryInfo& fileInfo) override {
    heard.push_back({fileIndex, totalFiles, archivePath, fileInfo.name, fileInfo.uncompressedSize});
  }
  std::vector<Heard> heard;
};

TEST(ZipArchiveTest, TellsTheReceiverAboutEachEntryBeforeIt) {
  testing::LogCapture log;
  testing::TempFolder folder;
  const std::string archive = (folder.path() / "a.zip").string();
  testing::crafted_zip::write(archive, {{"a.txt", "one"}, {"b\\c.txt", "three"}});
  RecordingReceiver receiver;
  std::optional<ZipError> error;
  ASSERT_TRUE(ZipArchive::unzipFileAtPath(archive, (folder.path() / "out").string(), true, std::nullopt, &error,
                                          &receiver));
  ASSERT_EQ(receiver.heard.size(), 2u);
  EXPECT_EQ(receiver.heard[1].index, 1);
  EXPECT_EQ(receiver.heard[1].total, 2);
  EXPECT_EQ(receiver.heard[1].archivePath, archive);
  EXPECT_EQ(receiver.heard[1].name, "b\\c.txt");
  EXPECT_EQ(receiver.heard[1].size, 5u);
}

TEST(ZipArchiveTest, WithoutOverwriteExistingFilesAreKept) {
  testing::LogCapture log;
  testing::TempFolder folder;
  const std::string archive = (folder.path() / "a.zip").string();
  testing::crafted_zip::write(archive, {{"a.txt", "new"}, {"b.txt", "new"}});
  std::filesystem::create_directories(folder.path() / "out");
  folder.write("out/a.txt", "old");
  std::optional<ZipError> error;
  ASSERT_TRUE(ZipArchive::unzipFileAtPath(archive, (folder.path() / "out").string(), false, std::nullopt, &error,
                                          nullptr));
  EXPECT_EQ(testing::crafted_zip::read((folder.path() / "out/a.txt").string()), "old");
  EXPECT_EQ(testing::crafted_zip::read((folder.path() / "out/b.txt").string()), "new");
}

TEST(ZipArchiveTest, NoArchivePathOrNotAnArchiveFailsToOpen) {
  testing::LogCapture log;
  testing::TempFolder folder;
  const std::string notZip = folder.write("x.zip", "PK but not really");
  for (const std::optional<std::string>& path :
       {std::optional<std::string>(), std::optional<std::string>(notZip), std::optional<std::string>(folder.path().string())}) {
    std::optional<ZipError> error;
    EXPECT_FALSE(ZipArchive::unzipFileAtPath(path, (folder.path() / "out").string(), true, std::nullopt, &error, nullptr));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description, ZipArchive::kFailedToOpenZipFile);
  }
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "out"));
}

}  // namespace
}  // namespace pelmora
