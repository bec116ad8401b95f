/*
 * Runs FileManagerPosix against real files in a scratch folder made anew for each test. Files are
 * prepared and checked through the standard library where possible, so a wrong method of the class
 * cannot vouch for itself. The earlier tests pin down results and error codes of plain operations.
 * The later ones cover journalled appends: a manager built on a journal folder records an append
 * before it is done, and constructing another manager on that folder reads the records and rolls
 * back what was cut short. There the moment of construction and destruction is part of what is
 * tested.
 */
#include "platform/linux/files/file_manager_posix.h"

#include "fakes/log_capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace pelmora {
namespace {

namespace fs = std::filesystem;

// The shared manager is default-constructed, without a journal folder; tests of the journal build
// their own instances so that they control when one starts and ends.
class FileManagerPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/pelmora-fm-XXXXXX";
    // Made canonical because the symlink tests compare resolved paths with at(...); a link
    // somewhere in the temporary path would make them differ.
    root = fs::canonical(::mkdtemp(pattern)).string();
  }
  void TearDown() override { fs::remove_all(root); }
  // Plain concatenation, so paths are given with a leading slash. Joining with the / operator of
  // fs::path would drop root when the right side is absolute.
  std::string at(const std::string& path) const { return root + path; }
  // Creates missing parent folders and replaces old content. The stream is a temporary, closed at
  // the end of the statement, so the file has its full length when this returns.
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
  // Seven characters with a NUL in the middle. Handed on as a C string it would end at /tmp, which
  // is a directory; None shows that the path is not silently shortened.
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
  // The same existing folder that Create accepts is an error with No, so a caller can tell whether
  // it made the folder itself.
  EXPECT_TRUE(files.createDirectory(at("/a/b/c"), IntermediateDirectories::No).is(std::errc::file_exists));
  EXPECT_TRUE(files.createDirectory(at("/x/y"), IntermediateDirectories::No).is(std::errc::no_such_file_or_directory));
  write("/file", "x");
  // A file in the place of a parent folder is an error of its own, even when missing parents may
  // be created.
  EXPECT_TRUE(files.createDirectory(at("/file/sub"), IntermediateDirectories::Create).is(std::errc::not_a_directory));
  EXPECT_TRUE(files.createFile(at("/new")));
  EXPECT_TRUE(files.createFile(at("/new")).is(std::errc::file_exists));
  auto names = files.contentsOfDirectory(root);
  ASSERT_TRUE(names.ok());
  // Directory order is unspecified, hence the sort. The list holds bare names of the top level,
  // and the absence of "x" shows that the refused /x/y left no parent behind.
  std::sort(names.value->begin(), names.value->end());
  EXPECT_EQ(*names.value, (std::vector<std::string>{"a", "file", "new"}));
  EXPECT_TRUE(files.contentsOfDirectory(at("/file")).status.is(std::errc::not_a_directory));
}

TEST_F(FileManagerPosixTest, Removal) {
  write("/d/e/f", "x");
  EXPECT_TRUE(files.removeItem(at("/d")));
  EXPECT_FALSE(fs::exists(at("/d")));
  // A missing item is an error here, unlike with fs::remove_all, which just reports that it
  // removed nothing.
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
  // An existing target folder is refused as a whole; the source is not merged into it.
  EXPECT_TRUE(files.copyItem(at("/src"), at("/dst")).is(std::errc::file_exists));
  write("/other", "O");
  EXPECT_TRUE(files.copyItem(at("/src/a"), at("/other")).is(std::errc::file_exists));
  EXPECT_EQ(read("/other"), "O");
  EXPECT_TRUE(files.copyItem(at("/none"), at("/x")).is(std::errc::no_such_file_or_directory));
}

TEST_F(FileManagerPosixTest, Moves) {
  write("/a", "A");
  write("/b", "B");
  // A plain rename would replace /b without notice, so Refuse has to report the target and leave
  // its content alone.
  EXPECT_TRUE(files.moveItem(at("/a"), at("/b"), FileManager::ExistingTarget::Refuse).is(std::errc::file_exists));
  EXPECT_EQ(read("/b"), "B");
  EXPECT_TRUE(files.moveItem(at("/a"), at("/b"), FileManager::ExistingTarget::Replace));
  EXPECT_EQ(read("/b"), "A");
  EXPECT_FALSE(fs::exists(at("/a")));

  write("/dir/x", "x");
  fs::create_directory(at("/empty"));
  write("/full/y", "y");
  // A folder cannot move into itself. The target does not exist yet, so the error comes from the
  // nesting and not from Refuse.
  EXPECT_TRUE(files.moveItem(at("/dir"), at("/dir/inside"), FileManager::ExistingTarget::Refuse)
                  .is(std::errc::invalid_argument));
  // Replace gives way only for an empty folder: /full keeps its file, while /empty is taken over
  // on the next call.
  EXPECT_TRUE(files.moveItem(at("/dir"), at("/full"), FileManager::ExistingTarget::Replace)
                  .is(std::errc::directory_not_empty));
  EXPECT_TRUE(files.moveItem(at("/dir"), at("/empty"), FileManager::ExistingTarget::Replace));
  EXPECT_EQ(read("/empty/x"), "x");
  // At this point /b is a regular file holding "A"; even Replace does not put a file in the place
  // of a folder.
  EXPECT_TRUE(files.moveItem(at("/b"), at("/full"), FileManager::ExistingTarget::Replace).is(std::errc::is_a_directory));
}

// Reads larger than one step of the reader, whole and in ranges, byte for byte; a file whose
// size says nothing of its content (as /proc's) is read to its end all the same.
TEST_F(FileManagerPosixTest, ReadsLargeFilesAndRangesByteForByte) {
  std::string content(200'001, '\0');
  // Neighbouring values differ by 16 or 17 modulo 256, so a byte lost, doubled or shifted by one
  // place shows in the comparison.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) >> 3);
  write("/big", content);
  struct Range {
    std::uint64_t offset;
    std::optional<std::uint64_t> length;
    std::string expected;
  };
  // The range from 199'999 asks for 10 bytes where 2 remain, and gets those 2. A length of 0 means
  // no bytes, while an absent length means up to the end.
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
  // Starting past the end is an empty success, not an error. The next call uses the largest 64-bit
  // offset, where adding the length 1 would wrap round to 0 and a signed file offset cannot hold
  // the value.
  EXPECT_EQ(text(*files.readFile(at("/r"), 100, std::nullopt).value), "");
  EXPECT_EQ(text(*files.readFile(at("/r"), ~std::uint64_t{0}, 1).value), "");
  EXPECT_EQ(files.readFile(at("/none"), 0, std::nullopt).status.operation(), "open");
  fs::create_directory(at("/d"));
  // Linux lets a folder be opened for reading and refuses only the read, so operation() names a
  // different step than for the missing file above.
  auto directory = files.readFile(at("/d"), 0, std::nullopt);
  EXPECT_EQ(directory.status.operation(), "read");
  EXPECT_TRUE(directory.status.is(std::errc::is_a_directory));

  EXPECT_EQ(*files.writeFile(at("/w"), bytes("one"), FileManager::WriteMode::Replace).value, 3u);
  // The value is the count of bytes written by this call, not the length of the file, which is 6
  // by now.
  EXPECT_EQ(*files.writeFile(at("/w"), bytes("two"), FileManager::WriteMode::Append).value, 3u);
  EXPECT_EQ(read("/w"), "onetwo");
  // Missing parent folders are not created by a write.
  EXPECT_EQ(files.writeFile(at("/no/dir"), bytes("x"), FileManager::WriteMode::Replace).status.operation(), "open");

  EXPECT_EQ(*files.truncateFile(at("/w"), 2).value, 2u);
  EXPECT_EQ(read("/w"), "on");
  // A length beyond the end grows the file from 2 to 4 bytes, filled with zeros.
  EXPECT_EQ(*files.truncateFile(at("/w"), 4).value, 4u);
  EXPECT_EQ(read("/w"), std::string("on\0\0", 4));
  auto missing = files.truncateFile(at("/none"), 1);
  EXPECT_EQ(missing.status.operation(), "open");
  EXPECT_FALSE(fs::exists(at("/none"))) << "truncation never creates";
  // The largest unsigned value would become -1 as a signed file length; it has to come out as
  // file_too_large instead.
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
  // Lists the whole folder, so a temporary file left by the successful write or by the one refused
  // at /d would stand beside the two expected names.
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
  // The link is followed first, giving /real/missing, and then ".." takes off the missing name,
  // which leaves /real/g. A missing component does not stop the walk.
  EXPECT_EQ(files.resolvingSymlinks(at("/link/missing/../g")), at("/real/g"));
  EXPECT_EQ(files.resolvingSymlinks(at("/real/")), at("/real"));
}

// Links resolved in one walk where the item or its folder is there; the same answers as a walk
// through every prefix.
TEST_F(FileManagerPosixTest, ResolvingSymlinksOfDeepAndMissingItems) {
  write("/real/f", "x");
  fs::create_symlink(at("/real"), at("/link"));
  // A link whose target does not exist. Its own path is the expected answer below, /real/dangling
  // and not /nowhere.
  fs::create_symlink(at("/nowhere"), at("/real/dangling"));
  std::string deep = "/real";
  for (int i = 0; i < 300; ++i) deep += "/d";
  fs::create_directories(at(deep));
  // Drops the five characters of "/real" and puts the link in front, so the same 300 folders are
  // reached through it.
  const std::string deepByLink = "/link" + deep.substr(5);
  // Besides missing names, the cases cover a trailing slash, which goes, and a name below a plain
  // file, which is kept. The two ".." steps take off two "/d", four characters of the deep path.
  const struct {
    std::string path, expected;
  } cases[] = {
      {at("/link/missing"), at("/real/missing")},
      {at("/link/dangling"), at("/real/dangling")},
      {at("/link/./f"), at("/real/f")},
      {at("/link/f/"), at("/real/f")},
      {at("/link/f/x"), at("/real/f/x")},
      {at(deepByLink), at(deep)},
      {at(deepByLink + "/new"), at(deep + "/new")},
      {at(deepByLink + "/../.."), at(deep.substr(0, deep.size() - 4))},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(files.resolvingSymlinks(c.path), c.expected) << c.path;
}

TEST_F(FileManagerPosixTest, BackupExclusionAttribute) {
  write("/f", "x");
  // Asks the file system directly whether it takes user attributes, since that depends on where
  // the temporary folder lies. Both outcomes have defined results, so the test branches instead of
  // skipping.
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
  // Clearing forgives a missing attribute but not a missing file, so the two causes have to be
  // told apart.
  EXPECT_FALSE(files.setExcludedFromBackup(at("/none"), false));
  EXPECT_FALSE(files.isExcludedFromBackup(at("/none")).ok());
}

TEST_F(FileManagerPosixTest, ContentTypes) {
  // The lookups depend on the system's MIME database, so without it the expected types cannot be
  // found.
  if (!fs::exists("/usr/share/mime/globs2")) GTEST_SKIP() << "no shared MIME database";
  EXPECT_EQ(files.typeIdentifierForExtension("png"), "image/png");
  // The identifier given for an extension is already a MIME type here, so it maps to itself.
  EXPECT_EQ(files.preferredMimeType("image/png"), "image/png");
  EXPECT_EQ(files.typeIdentifierForExtension("zzqq"), std::nullopt);
  EXPECT_EQ(files.typeIdentifierForExtension(""), std::nullopt);
  EXPECT_EQ(files.typeIdentifierForExtension("a/b"), std::nullopt);
}

// Appends and their journal ---------------------------------------------------------------------

std::uint64_t sizeOf(const std::string& path) {
  struct stat info {};
  // A failed stat counts as length 0, which the waiting loop below reads as not grown yet.
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  // With an error code the iterator of a folder that cannot be opened is simply at its end, so a
  // missing journal folder and an empty one both give an empty list. The order of the names is
  // unspecified.
  std::error_code ignored;
  for (const auto& item : fs::directory_iterator(folder, ignored)) names.push_back(item.path().filename());
  return names;
}

TEST_F(FileManagerPosixTest, AppendKilledPartWayIsRolledBackAtTheNextStart) {
  const std::string journal = at("/journal");
  const std::string file = at("/big.bin");
  constexpr std::size_t kOld = 1 << 20;
  // 256 MiB on top of 1 MiB, so that writing takes long enough for the kill to land in the middle.
  constexpr std::size_t kAppended = 256 << 20;
  write("/big.bin", std::string(kOld, 'A'));
  const Bytes appended(std::vector<std::uint8_t>(kAppended, 'B'));
  // A kill that comes while the bytes are being written; a few tries in case one comes too late.
  bool cut = false;
  for (int attempt = 0; attempt < 5 && !cut; ++attempt) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Built after the fork, so the journal belongs to the process that gets killed. If the write
      // does finish, _exit ends the child without running destructors or the rest of the test,
      // which would remove the parent's scratch folder.
      FileManagerPosix journalled(journal);
      journalled.writeFileAt(file, appended, kOld);
      ::_exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Growth past the old length is the sign that bytes are being written. The deadline keeps a
    // child that never writes from holding the test forever.
    while (sizeOf(file) <= kOld && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ::kill(child, SIGKILL);
    // The child is waited for before the file is measured; until it has ended, the length could
    // still change.
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::uint64_t size = sizeOf(file);
    // Both bounds are strict: at the old length nothing was appended, and at 257 MiB the append
    // was complete. In either case the file goes back to its old length for the next try.
    cut = size > kOld && size < kOld + kAppended;
    if (!cut) fs::resize_file(file, kOld);
  }
  ASSERT_TRUE(cut) << "no kill came while the bytes were being written";

  // The next start rolls the append back, and nothing is left in the journal.
  testing::LogCapture log;
  // Rolling back happens inside the constructor, so the log capture has to exist before this line.
  FileManagerPosix restarted(journal);
  // Matches only the start of the line, because the length the file is cut from differs from run
  // to run.
  EXPECT_EQ(log.startingWith("Rolled back an interrupted append to " + file + ": cut from ").size(), 1u);
  EXPECT_EQ(sizeOf(file), kOld);
  EXPECT_EQ(read("/big.bin"), std::string(kOld, 'A'));
  EXPECT_EQ(namesIn(journal), std::vector<std::string>{});
}

TEST_F(FileManagerPosixTest, JournalledAppendsLeaveNoRecordAndKeepWhatTheyWrote) {
  // Every slot of the journal says its append is done.
  auto openRecords = [&] {
    int open = 0;
    for (const std::string& name : namesIn(at("/journal"))) {
      // Compares just the beginning, as a slot may hold further bytes after the done mark.
      // Anything else at the start counts as an append still open.
      open += read("/journal/" + name).starts_with("pelmora append journal 1\ndone\n") ? 0 : 1;
    }
    return open;
  };
  {
    // The inner scope matters: the manager's destructor has to run before the journal folder is
    // expected to be empty.
    FileManagerPosix journalled(at("/journal"));
    write("/a.txt", "old");
    ASSERT_EQ(*journalled.writeFileAt(at("/a.txt"), bytes("+new"), 3).value, 4u);
    // The file is 7 bytes long, so writing at 10 leaves a gap of three zeros at 7 to 9. The
    // returned 4 does not count the gap.
    ASSERT_EQ(*journalled.writeFileAt(at("/a.txt"), bytes("+far"), 10).value, 4u);
    EXPECT_EQ(read("/a.txt"), std::string("old+new", 7) + std::string(3, '\0') + "+far");
    // Two appends one after the other share one slot file.
    EXPECT_EQ(namesIn(at("/journal")).size(), 1u);
    EXPECT_EQ(openRecords(), 0);
    // A refused append (a directory) leaves no record either.
    fs::create_directories(at("/dir"));
    EXPECT_FALSE(journalled.writeFileAt(at("/dir"), bytes("x"), 0).ok());
    EXPECT_EQ(openRecords(), 0);
  }
  // The slots go with the journal, and a new start changes nothing.
  EXPECT_EQ(namesIn(at("/journal")), std::vector<std::string>{});
  FileManagerPosix restarted(at("/journal"));
  EXPECT_EQ(read("/a.txt"), std::string("old+new", 7) + std::string(3, '\0') + "+far");
}

// One construction judges a set of hand-made records. A file is cut back only when the appending
// process is gone, the record is complete, the path still leads to the recorded file, and its
// length is one the append could have left.
TEST_F(FileManagerPosixTest, TheJournalRollsBackOnlyWhatItsRecordsProve) {
  const std::string journal = at("/journal");
  fs::create_directories(journal);
  auto boot = [] {
    // The kernel draws a new id at each boot, so it tells process ids of this run of the system
    // from those of an earlier one.
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string line;
    std::getline(in, line);
    return line;
  }();
  // A record as the journal writes it, of the file at `path` now, for a process `pid` started at
  // `start`, growing the file from `oldLength` to `newLength`.
  auto record = [&](const std::string& name, const std::string& path, const std::string& pid, const std::string& start,
                    std::uint64_t oldLength, std::uint64_t newLength, bool whole = true) {
    // Called without flags, statx follows links, so a record made for a link carries the identity
    // of the file behind it.
    struct statx info {};
    ::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &info);
    // The time of creation tells a new file from an old one that had the same inode number. A dash
    // stands in where the file system does not give it.
    const std::string birth = (info.stx_mask & STATX_BTIME) ? std::to_string(info.stx_btime.tv_sec) + "." +
                                                                  std::to_string(info.stx_btime.tv_nsec)
                                                            : "-";
    // The path comes after its length, so it can be delimited even if it contains a newline, and
    // the closing "end" line marks a record written in full.
    std::string text = "pelmora append journal 1\nboot " + boot + "\nprocess " + pid + " " + start + "\nfile " +
                       std::to_string(makedev(info.stx_dev_major, info.stx_dev_minor)) + " " +
                       std::to_string(info.stx_ino) + " " + birth + " " + std::to_string(oldLength) + " " +
                       std::to_string(newLength) + "\npath " +
                       std::to_string(path.size()) + "\n" + path + "\nend\n";
    // Half of the text lacks the "end" line, like a record whose own writing was interrupted.
    if (!whole) text.resize(text.size() / 2);
    std::ofstream(journal + "/" + name) << text;
  };
  // This process's start time: its records stand for appends still going on.
  std::string selfStart;
  {
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name, in parentheses, may itself contain spaces and parentheses, so splitting
    // begins after the last ')'. The next field is number 3; reading on to 22 leaves the start
    // time in selfStart.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    for (int index = 3; index <= 22; ++index) fields >> selfStart;
  }
  const std::string self = std::to_string(::getpid());
  // Slot files are named after their process: boot, process id, start time, number.
  const std::string living = boot.substr(0, 8) + "-" + self + "-" + selfStart + "-";
  // Linux process ids stay far below this number, so no running process can match it.
  const std::string ended = boot.substr(0, 8) + "-999999999-1-";
  write("/cut.txt", "old+part");
  record(ended + "1.append", at("/cut.txt"), "999999999", "1", 3, 10);
  write("/alive.txt", "old+part");
  // Same content and lengths as /cut.txt; only the living owner differs, and that alone has to
  // protect the file.
  record(living + "2.append", at("/alive.txt"), self, selfStart, 3, 10);
  write("/grown.txt", "old+part and more since");
  // The file has 23 bytes, more than the 10 the append could have reached, so something else wrote
  // to it later and cutting would lose that.
  record(ended + "3.append", at("/grown.txt"), "999999999", "1", 3, 10);
  write("/replaced.txt", "old+part");
  record(ended + "4.append", at("/replaced.txt"), "999999999", "1", 3, 10);
  // The new content is 5 bytes, between 3 and 10, so length alone would allow a cut; the recorded
  // identity has to prevent it.
  fs::remove(at("/replaced.txt"));
  // Replaced by a file that may reuse the inode, of a length the append could have made.
  write("/replaced.txt", "other");
  write("/half.txt", "old+part");
  record(ended + "5.append", at("/half.txt"), "999999999", "1", 3, 10, false);
  fs::create_symlink(at("/cut.txt"), at("/link.txt"));
  // The identity matches /cut.txt and the old length is 0. Following the link would empty that
  // file, which the check for "old" below would catch.
  record(ended + "6.append", at("/link.txt"), "999999999", "1", 0, 10);
  // A slot whose append is done.
  write("/done.txt", "old+part");
  std::ofstream(journal + "/" + ended + "7.append") << "pelmora append journal 1\ndone\n" << std::string(100, '\0');
  // Another boot's slot, with the process id and start time of this process.
  write("/rebooted.txt", "old+part");
  // Process id and start time match a living process, but the boot does not, so the owner counts
  // as gone and the file is cut back.
  record("00000000-" + self + "-" + selfStart + "-8.append", at("/rebooted.txt"), self, selfStart, 3, 10);

  testing::LogCapture log;
  FileManagerPosix restarted(journal);
  // 8 is the length of "old+part" and 3 the recorded old length.
  EXPECT_TRUE(log.contains("Rolled back an interrupted append to " + at("/cut.txt") + ": cut from 8 back to 3 bytes"));
  EXPECT_TRUE(log.contains("Left " + at("/grown.txt") + " as it is: it grew past an interrupted append"));
  EXPECT_EQ(read("/cut.txt"), "old");
  EXPECT_EQ(read("/alive.txt"), "old+part");
  EXPECT_EQ(read("/grown.txt"), "old+part and more since");
  EXPECT_EQ(read("/replaced.txt"), "other");
  EXPECT_EQ(read("/half.txt"), "old+part");
  EXPECT_EQ(read("/done.txt"), "old+part");
  EXPECT_EQ(read("/rebooted.txt"), "old");
  // The slots of ended processes go even where their file was left alone. Only the living one's
  // remains, and the new manager has added none, having appended nothing.
  EXPECT_EQ(namesIn(journal), std::vector<std::string>{living + "2.append"});
}

}  // namespace
}  // namespace pelmora
