/*
 * Extracts small crafted archives with ZipArchive and checks the files, the error texts and what
 * the delegate hears. Further tests cover entries with ZIP64 fields, sound and broken, and sizes
 * beyond 2 GiB and 4 GiB, which are built as sparse archives of zero bytes. The last test works
 * one level lower: minizip locates the central directory record, readZip64Entry takes the real
 * sizes from it, and Zip64EntryReader reads the data. Temporary folders hold the archives and
 * their output.
 */
#include "plugins/zip/zip_archive.h"
#include "plugins/zip/zip64_entry.h"

#include "fakes/crafted_zip.h"
#include "fakes/log_capture.h"
#include "fakes/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <minizip/unzip.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace pelmora {
namespace {

// Holds copies of what the delegate was told, so it can be checked after the extraction has ended.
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

// Indexes count from 0, so the second of two entries is index 1 with total 2. The delegate gets
// the name as the archive spells it, backslash included, not the path it is extracted to.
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

// With overwriting off, an existing file is skipped without failing the call, and the entries
// after it are still extracted.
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

// An absent path, a file that is no archive and a folder all end in the same error. The archive is
// opened before the destination is made, so a failed opening leaves no "out" folder behind.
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

// Files in the folder, temporary ones included.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  // With an error code the iterator does not throw for a missing folder but yields nothing, so an
  // empty list can also mean that the folder does not exist.
  std::error_code ignored;
  for (const auto& item : std::filesystem::directory_iterator(folder, ignored)) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The entries differ in how they use the format: compressed, stored, with the offset kept in the
// ZIP64 field, and empty.
TEST(ZipArchiveTest, EntriesWithZip64FieldsExtract) {
  testing::LogCapture log;
  testing::TempFolder folder;
  const std::string archive = (folder.path() / "a.zip").string();
  testing::crafted_zip::writeZip64(archive, {{.name = "deflated.txt", .content = "deflated text"},
                                             {.name = "stored.txt", .content = "stored text", .stored = true},
                                             {.name = "far.txt", .content = "offset in the field", .offsetInZip64 = true},
                                             {.name = "empty.txt", .content = ""}});
  // On this thread and on workers.
  for (unsigned workers : {1u, 2u}) {
    SCOPED_TRACE(workers);
    ZipArchive::Options options;
    options.workers = workers;
    // Lowers the threshold to one entry, so that four small entries are enough for the workers to
    // be used.
    options.parallelFromEntries = 1;
    const std::filesystem::path out = folder.path() / ("out" + std::to_string(workers));
    RecordingReceiver receiver;
    std::optional<ZipError> error;
    ASSERT_TRUE(ZipArchive::unzipFileAtPath(archive, out.string(), true, std::nullopt, &error, &receiver, options))
        << (error ? error->description : "");
    EXPECT_EQ(testing::crafted_zip::read((out / "deflated.txt").string()), "deflated text");
    EXPECT_EQ(testing::crafted_zip::read((out / "stored.txt").string()), "stored text");
    EXPECT_EQ(testing::crafted_zip::read((out / "far.txt").string()), "offset in the field");
    EXPECT_EQ(testing::crafted_zip::read((out / "empty.txt").string()), "");
    ASSERT_EQ(receiver.heard.size(), 4u);
    EXPECT_EQ(receiver.heard[0].size, 13u);
    // The listing would also show temporary files left over from writing.
    EXPECT_EQ(namesIn(out), (std::vector<std::string>{"deflated.txt", "empty.txt", "far.txt", "stored.txt"}));
  }
}

TEST(ZipArchiveTest, BrokenZip64EntriesFailAndLeaveNothingHalfWritten) {
  testing::LogCapture log;
  testing::TempFolder folder;
  using testing::crafted_zip::Zip64Entry;
  struct Case {
    Zip64Entry entry;
    std::string error;
  };
  // The content is 9 bytes long. Declaring 4 makes the data too long, and declaring 40 makes it
  // too short; for a stored entry the difference between the two sizes is noticed by itself. In
  // the zip format, flag bit 0 marks an encrypted entry. A wrong checksum shows once the data has
  // been read.
  const std::vector<Case> cases = {
      {{.name = "a", .content = "some text", .crc = 1234}, ZipArchive::kCrcCheckFailed},
      {{.name = "a", .content = "some text", .declaredSize = 4},
       "failed to read a from the zip file: it is larger than the archive says"},
      {{.name = "a", .content = "some text", .declaredSize = 40},
       "failed to read a from the zip file: it is shorter than the archive says"},
      {{.name = "a", .content = "some text", .stored = true, .declaredSize = 40},
       "failed to read a from the zip file: its stored size is not its declared size"},
      {{.name = "a", .content = "some text", .flags = 1}, "failed to read a from the zip file: it is encrypted"},
      {{.name = "a", .content = "some text", .withoutZip64Field = true},
       "failed to open file 0 in zip file: its ZIP64 field is missing or too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string archive = (folder.path() / "broken.zip").string();
    testing::crafted_zip::writeZip64(archive, {c.entry});
    const std::filesystem::path out = folder.path() / "out";
    // Created up front, so the empty listing below speaks of a folder that exists.
    std::filesystem::create_directories(out);
    std::optional<ZipError> error;
    EXPECT_FALSE(ZipArchive::unzipFileAtPath(archive, out.string(), true, std::nullopt, &error, nullptr));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description, c.error);
    EXPECT_EQ(namesIn(out), std::vector<std::string>{});
  }
}

// 2 GiB and 1 MiB of zero bytes, stored in a sparse archive (no disk); the extraction writes
// 2 GiB, removed after.
TEST(ZipArchiveTest, AnEntryPastTwoGiBExtracts) {
  testing::LogCapture log;
  testing::TempFolder folder;
  // 2,148,532,224 bytes, just past 2,147,483,647, the largest value a signed 32-bit integer holds.
  const std::uint64_t size = (std::uint64_t{1} << 31) + (1u << 20);
  const std::string archive = (folder.path() / "zeros.zip").string();
  testing::crafted_zip::writeZip64(archive, {{.name = "zeros.bin", .zeros = size, .stored = true}});
  RecordingReceiver receiver;
  std::optional<ZipError> error;
  ASSERT_TRUE(ZipArchive::unzipFileAtPath(archive, (folder.path() / "out").string(), true, std::nullopt, &error,
                                          &receiver))
      << (error ? error->description : "");
  ASSERT_EQ(receiver.heard.size(), 1u);
  EXPECT_EQ(receiver.heard[0].size, size);
  const std::string extracted = (folder.path() / "out" / "zeros.bin").string();
  EXPECT_EQ(std::filesystem::file_size(extracted), size);
  const int fd = ::open(extracted.c_str(), O_RDONLY | O_CLOEXEC);
  // Samples the start, the 2 GiB mark and the last 4096 bytes, where a wrapped offset would show.
  for (std::uint64_t at : {std::uint64_t{0}, std::uint64_t{1} << 31, size - 4096}) {
    // Filled with 'x' first, so bytes that the read did not deliver cannot pass for zeros.
    std::string bytes(4096, 'x');
    EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)), 4096);
    EXPECT_EQ(bytes, std::string(4096, '\0')) << at;
  }
  ::close(fd);
}

// 4 GiB and 1 MiB of zero bytes, stored in a sparse archive, read to the end; nothing written.
TEST(Zip64EntryTest, AnEntryPastFourGiBReadsWholeWithItsCrc) {
  testing::TempFolder folder;
  // 4,296,015,872 bytes, more than an unsigned 32-bit size field can hold, so the true size has to
  // be in the ZIP64 field.
  const std::uint64_t size = (std::uint64_t{1} << 32) + (1u << 20);
  const std::string archive = (folder.path() / "zeros.zip").string();
  testing::crafted_zip::writeZip64(archive, {{.name = "zeros.bin", .zeros = size, .stored = true}});
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  const std::uint64_t archiveSize = std::filesystem::file_size(archive);
  // The central directory record's place, as minizip gives it.
  unzFile zip = unzOpen64(archive.c_str());
  ASSERT_NE(zip, nullptr);
  ASSERT_EQ(unzGoToFirstFile(zip), UNZ_OK);
  unz_file_info64 info{};
  ASSERT_EQ(unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0), UNZ_OK);
  // What minizip itself makes of the entry.
  EXPECT_EQ(info.uncompressed_size, kZip64Marker);
  std::string failure;
  // The offset belongs to minizip's current entry, so it must be taken before the archive is
  // closed.
  const std::optional<Zip64Entry> entry = readZip64Entry(fd, archiveSize, unzGetOffset64(zip), failure);
  unzClose(zip);
  ASSERT_TRUE(entry) << failure;
  EXPECT_EQ(entry->uncompressedSize, size);
  EXPECT_EQ(entry->localHeaderOffset, 0u);

  Zip64EntryReader reader(fd, archiveSize, *entry, 0, 0, static_cast<std::uint32_t>(info.crc));
  // Finds where the entry's data begins, which has to happen before the first read.
  ASSERT_TRUE(reader.findData(failure)) << failure;
  std::vector<char> buffer(1 << 20);
  std::uint64_t total = 0;
  bool allZero = true;
  // A result of 0 or less ends the loop, so the end of the data and an error look alike here. The
  // failure text checked afterwards tells them apart.
  for (int got; (got = reader.read(buffer.data(), static_cast<unsigned>(buffer.size()))) > 0;) {
    total += static_cast<std::uint64_t>(got);
    // Looks at the first and last byte of each piece to stay quick over 4 GiB; the checksum covers
    // the bytes between.
    allZero = allZero && buffer[0] == 0 && buffer[got - 1] == 0;
  }
  EXPECT_EQ(reader.failure(), "");
  EXPECT_EQ(total, size);
  EXPECT_TRUE(allZero);
  // Asked after the whole entry has been read, since the checksum is that of all its bytes.
  EXPECT_TRUE(reader.crcMatches());
  ::close(fd);
}

}  // namespace
}  // namespace pelmora
