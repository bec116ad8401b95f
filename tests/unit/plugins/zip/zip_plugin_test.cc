/*
 * Crafts zip archives on disk, runs each through the unzip plugin on a test host, and compares
 * three things: the results sent to the callback, the log lines and what is left on disk. Most
 * archives come from one table, in which a case prepares its input, states the expected outcome
 * and progress count, and then inspects the destination. The separate tests cover what the table
 * cannot express: overlapping calls, bad arguments, the thread that does the work, a failing write
 * and several workers. The expectations share one contract: a progress result goes out before each
 * top-level entry, and exactly one final result ends the call. A failure reaches the callback as
 * one fixed text, while its reason appears only in the log.
 */
#include "plugins/zip/zip_plugin.h"

#include "fakes/crafted_zip.h"
#include "fakes/zip_test_host.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;
using crafted_zip::Entry;

// The callback gets exactly this text for a failed call. The log lines start with the same text
// and go on with " - " and the reason.
constexpr char kFailure[] = "Error occurred during unzipping";

// Progress and final success are both OK. Only keepCallback, which says that more results will
// follow, tells them apart.
bool isProgress(const PLMPluginResult& result) {
  return result.status() == PLMCommandStatus::OK && result.keepCallback();
}

std::size_t progressCount(const std::vector<PLMPluginResult>& results) {
  std::size_t count = 0;
  for (const auto& result : results) count += isProgress(result) ? 1 : 0;
  return count;
}

// The last result must close the callback and carry no message, so a call that ends on a progress
// result does not count as a success.
bool succeeded(const std::vector<PLMPluginResult>& results) {
  return !results.empty() && results.back().status() == PLMCommandStatus::OK && !results.back().keepCallback() &&
         !results.back().message();
}

// The message is compared as a whole, so a reason appended to the text sent to the callback would
// make this false.
bool failedAsUnzip(const std::vector<PLMPluginResult>& results) {
  return !results.empty() && results.back().status() == PLMCommandStatus::Error && !results.back().keepCallback() &&
         results.back().message() == Json(kFailure);
}

// Every item below `folder`, relative, sorted ("a", "a/b.txt", ...).
std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> names;
  // A folder that is missing gives the same empty list as one that is empty. Cases that care about
  // the difference check exists() themselves.
  std::error_code ignored;
  if (!fs::exists(folder, ignored)) return names;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    // fs::relative resolves symbolic links before it compares, so a link would be listed by its
    // target's path and not by its own name. The case that leaves a link in the destination
    // therefore looks at it with modeOf.
    names.push_back(fs::relative(it->path(), folder).string());
  }
  // Directory iteration has no defined order, and the expected lists are compared element by
  // element.
  std::sort(names.begin(), names.end());
  return names;
}

// Takes calendar values as people write them and returns the time in the local zone, because
// MS-DOS dates in a zip carry no zone. For 2001, 2, 3 the fields become tm_year 101, tm_mon 1 and
// tm_mday 3.
std::time_t localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving time applies on that date, so
  // summer dates are not an hour off.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// lstat reads the item itself and not what a link points to. If it fails, the test is marked as
// failed and the zeroed struct still gives a defined return value.
std::time_t modified(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mtime;
}

// Returns the type bits together with the permission bits. Callers compare the whole value, or
// mask it with S_IFMT when only the kind of item matters.
mode_t modeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode;
}

// Builds an archive as a string so that it can serve as the content of an entry in another
// archive. The file it writes stays in `folder`, so callers pass a folder outside the destination
// they list later.
std::string archiveBytes(const std::string& folder, const std::string& name, const std::vector<Entry>& entries) {
  const std::string path = folder + "/" + name;
  crafted_zip::write(path, entries);
  return crafted_zip::read(path);
}

// One crafted archive: `make` writes it to `archive` (and may prepare `out`, the destination);
// `check` looks at what the extraction left.
struct ArchiveCase {
  std::string title;
  std::function<void(const std::string& archive, const std::string& out, ZipTestHost& host)> make;
  bool succeeds;
  // Progress results expected before the final one. An entry counts as soon as it is begun, so
  // names that are refused and the entry that fails are included, while entries after a failure
  // are not.
  std::size_t progress;
  std::function<void(const std::string& out, ZipTestHost& host)> check;
};

// The cases do not depend on each other or on their order, as each one runs against a host of its
// own.
std::vector<ArchiveCase> archiveCases() {
  auto write = [](std::vector<Entry> entries) {
    // The entries are captured by value because the returned function runs long after this call
    // has ended.
    return [entries](const std::string& archive, const std::string&, ZipTestHost&) {
      crafted_zip::write(archive, entries);
    };
  };
  return {
      {"three entries into a folder that does not exist yet",
       write({{"a.txt", "one"}, {"b/c.txt", "two"}, {"d.txt", "three"}}), true, 3,
       [](const std::string& out, ZipTestHost&) {
         // The archive has no entry for "b"; the folder has to be made for the sake of "b/c.txt".
         EXPECT_EQ(listing(out), (std::vector<std::string>{"a.txt", "b", "b/c.txt", "d.txt"}));
         EXPECT_EQ(FileTestHost::readText(out + "/b/c.txt"), "two");
       }},
      {"an empty archive fails and makes nothing", write({}), false, 0,
       [](const std::string& out, ZipTestHost& host) {
         EXPECT_FALSE(FileTestHost::exists(out));
         // minizip refuses to open an archive without entries; either way it is the same failure.
         EXPECT_EQ(host.files.log.startingWith("Error occurred during unzipping - failed to open").size(), 1u);
       }},
      {"directories only", write({{"a/", ""}, {"a/b/", ""}, {"c\\", ""}}), true, 3,
       [](const std::string& out, ZipTestHost&) {
         // The entry "c\" ends in a backslash and must become a folder, just like a name that ends
         // in a slash.
         EXPECT_EQ(listing(out), (std::vector<std::string>{"a", "a/b", "c"}));
         EXPECT_TRUE(fs::is_directory(out + "/a/b"));
       }},
      {"backslash names land at the same path with slashes",
       write({{"dir\\sub\\f.txt", "x"}, {"w\\", ""}, {"w\\g.txt", "y"}}), true, 3,
       [](const std::string& out, ZipTestHost&) {
         EXPECT_EQ(FileTestHost::readText(out + "/dir/sub/f.txt"), "x");
         EXPECT_EQ(FileTestHost::readText(out + "/w/g.txt"), "y");
       }},
      {"existing files are overwritten, others are left alone",
       [](const std::string& archive, const std::string& out, ZipTestHost&) {
         FileTestHost::writeText(out + "/a.txt", "old");
         FileTestHost::writeText(out + "/keep.txt", "mine");
         crafted_zip::write(archive, {{"a.txt", "new"}});
       },
       true, 1,
       [](const std::string& out, ZipTestHost&) {
         EXPECT_EQ(FileTestHost::readText(out + "/a.txt"), "new");
         EXPECT_EQ(FileTestHost::readText(out + "/keep.txt"), "mine");
       }},
      {"a nested archive is extracted beside itself and removed; its entries send no progress",
       [](const std::string& archive, const std::string&, ZipTestHost& host) {
         // The outer entry is named with an upper-case ".ZIP", so the extension has to be
         // recognised whatever its case. The inner files are expected in "pack", the folder that
         // holds the nested archive.
         const std::string inner =
             archiveBytes(host.files.root, "inner.zip", {{"x.txt", "inner x"}, {"deep/y.txt", "inner y"}});
         crafted_zip::write(archive, {{"pack/", ""}, {"pack/inner.ZIP", inner}});
       },
       true, 2,
       [](const std::string& out, ZipTestHost&) {
         EXPECT_EQ(listing(out), (std::vector<std::string>{"pack", "pack/deep", "pack/deep/y.txt", "pack/x.txt"}));
         EXPECT_EQ(FileTestHost::readText(out + "/pack/deep/y.txt"), "inner y");
       }},
      {"a nested archive obeys the same path rules",
       [](const std::string& archive, const std::string&, ZipTestHost& host) {
         // The inner archive is confined to its own folder, "pack", and not merely to the
         // destination. "../sibling.txt" would still land inside `out` and is refused all the
         // same; "../../escaped.txt" would land in the documents folder.
         const std::string inner = archiveBytes(host.files.root, "inner.zip",
                                                {{"../sibling.txt", "up one"}, {"../../escaped.txt", "up two"},
                                                 {"/abs.txt", "absolute"}, {"fine.txt", "fine"}});
         crafted_zip::write(archive, {{"pack/inner.zip", inner}});
       },
       true, 1,
       [](const std::string& out, ZipTestHost& host) {
         EXPECT_EQ(listing(out), (std::vector<std::string>{"pack", "pack/fine.txt"}));
         EXPECT_FALSE(FileTestHost::exists(host.documents() + "/escaped.txt"));
       }},
      {"archives nest at most four levels deep",
       [](const std::string& archive, const std::string&, ZipTestHost& host) {
         // Built from the inside out: l6.zip goes into l5.zip, and so on up to l1.zip, which the
         // outer archive holds. Each level also carries a text file that shows whether the level
         // was opened.
         std::string level = archiveBytes(host.files.root, "l6.zip", {{"f6.txt", "6"}});
         for (int depth = 5; depth >= 1; --depth) {
           level = archiveBytes(host.files.root, "l" + std::to_string(depth) + ".zip",
                                {{"f" + std::to_string(depth) + ".txt", std::to_string(depth)},
                                 {"l" + std::to_string(depth + 1) + ".zip", level}});
         }
         crafted_zip::write(archive, {{"l1.zip", level}});
       },
       true, 1,
       [](const std::string& out, ZipTestHost& host) {
         // l1.zip to l4.zip are opened and removed, which leaves f1.txt to f4.txt. l5.zip would be
         // the fifth level, so it stays as a file and neither f5.txt nor f6.txt appears.
         EXPECT_EQ(listing(out), (std::vector<std::string>{"f1.txt", "f2.txt", "f3.txt", "f4.txt", "l5.zip"}));
         EXPECT_EQ(host.files.log.startingWith("Left " + out + "/l5.zip as it is").size(), 1u);
       }},
      {"a CRC mismatch part way fails after the entries before it, leaving no partial file",
       [](const std::string& archive, const std::string&, ZipTestHost&) {
         // The entries are stored without compression so that the marker text stands in the
         // archive as plain bytes and can be found by the patch.
         crafted_zip::write(archive, {{.name = "one.txt", .content = "first", .stored = true},
                                      {.name = "two.txt", .content = "CORRUPTME second", .stored = true},
                                      {.name = "three.txt", .content = "third", .stored = true}});
         // Both markers are nine bytes long, so sizes and offsets in the archive stay right and
         // only the checksum of two.txt stops matching. A count of 1 proves that the damage was
         // really done.
         ASSERT_EQ(crafted_zip::patch(archive, "CORRUPTME", "CORRUPTED"), 1);
       },
       false, 2,
       [](const std::string& out, ZipTestHost& host) {
         EXPECT_EQ(listing(out), (std::vector<std::string>{"one.txt"}));
         EXPECT_TRUE(host.files.log.contains("Error occurred during unzipping - crc check failed for file"));
       }},
      {"a CRC mismatch keeps the file it would have replaced",
       [](const std::string& archive, const std::string& out, ZipTestHost&) {
         // The old text can survive only if the new data is checked before it takes the place of
         // the file, so writing straight into two.txt would break this case.
         FileTestHost::writeText(out + "/two.txt", "precious");
         crafted_zip::write(archive, {{.name = "two.txt", .content = "CORRUPTME second", .stored = true}});
         ASSERT_EQ(crafted_zip::patch(archive, "CORRUPTME", "CORRUPTED"), 1);
       },
       false, 1,
       [](const std::string& out, ZipTestHost&) {
         EXPECT_EQ(listing(out), (std::vector<std::string>{"two.txt"}));
         EXPECT_EQ(FileTestHost::readText(out + "/two.txt"), "precious");
       }},
      {"MS-DOS dates become modification dates, directories dated after their contents",
       write({{.name = "dated.txt", .content = "d", .date = std::vector<int>{2001, 2, 3, 4, 5, 6}},
              {.name = "old/", .content = "", .date = std::vector<int>{1999, 12, 31, 23, 59, 58}},
              {.name = "old/inside.txt", .content = "i", .date = std::vector<int>{2010, 6, 7, 8, 9, 10}}}),
       true, 3,
       [](const std::string& out, ZipTestHost&) {
         EXPECT_EQ(modified(out + "/dated.txt"), localTime(2001, 2, 3, 4, 5, 6));
         // The archive lists "old/" before the file inside it. Creating that file changes the
         // folder's modification time, so the folder's date must be set after its contents are
         // written. The seconds used are all even because MS-DOS times count in steps of two.
         EXPECT_EQ(modified(out + "/old"), localTime(1999, 12, 31, 23, 59, 58));
         EXPECT_EQ(modified(out + "/old/inside.txt"), localTime(2010, 6, 7, 8, 9, 10));
       }},
      {"Unix permission bits are kept; set-user-id, set-group-id and sticky bits are dropped",
       write({{.name = "rw.txt", .content = "a", .unixMode = 0100640},
              {.name = "suid", .content = "b", .unixMode = 0104755},
              {.name = "sgid-sticky", .content = "c", .unixMode = 0103777},
              {.name = "device", .content = "d", .unixMode = 0060600}}),
       true, 4,
       [](const std::string& out, ZipTestHost&) {
         EXPECT_EQ(modeOf(out + "/rw.txt"), S_IFREG | 0640);
         EXPECT_EQ(modeOf(out + "/suid"), S_IFREG | 0755);
         // The mode 0103777 loses 02000 and 01000 and keeps 0777. The comparison is exact, so the
         // process umask must not narrow the result either; a umask of 022 would give 0755.
         EXPECT_EQ(modeOf(out + "/sgid-sticky"), S_IFREG | 0777);
         // The archive marks this entry as a block device, 0060000. Only its permission bits,
         // 0600, may carry over to what is made on disk.
         EXPECT_EQ(modeOf(out + "/device"), S_IFREG | 0600);
       }},
      {"link entries become regular files holding the link text, and nothing goes through them",
       write({{.name = "link", .content = "/etc/passwd", .unixMode = 0120777},
              {.name = "uplink", .content = "..", .unixMode = 0120777},
              {.name = "uplink/escaped.txt", .content = "x"}}),
       true, 3,
       [](const std::string& out, ZipTestHost& host) {
         EXPECT_EQ(modeOf(out + "/link") & S_IFMT, static_cast<mode_t>(S_IFREG));
         EXPECT_EQ(FileTestHost::readText(out + "/link"), "/etc/passwd");
         // With "uplink" a regular file, "uplink/escaped.txt" has no folder to go into and is
         // skipped, yet it counts as progress and the call succeeds. Were "uplink" a real link to
         // "..", the text would land in the documents folder.
         EXPECT_EQ(listing(out), (std::vector<std::string>{"link", "uplink"}));
         EXPECT_FALSE(FileTestHost::exists(host.documents() + "/escaped.txt"));
       }},
      {"names that climb out with .. are not written but still count",
       write({{"../evil1.txt", "x"}, {"sub/../../evil2.txt", "x"}, {"..\\evil3.txt", "x"}, {"a/../ok.txt", "ok"}}),
       true, 4,
       [](const std::string& out, ZipTestHost& host) {
         // "a/../ok.txt" never leaves the destination, so it is written as "ok.txt". Neither "a"
         // nor "sub" may be left behind as a folder.
         EXPECT_EQ(listing(out), (std::vector<std::string>{"ok.txt"}));
         for (const char* name : {"evil1.txt", "evil2.txt", "evil3.txt"}) {
           EXPECT_FALSE(FileTestHost::exists(host.documents() + "/" + name)) << name;
           EXPECT_FALSE(FileTestHost::exists(host.files.root + "/" + name)) << name;
         }
       }},
      {"absolute names and drive letters are not written",
       [](const std::string& archive, const std::string&, ZipTestHost& host) {
         // Covers a leading slash, a drive letter with and without a separator after it, and a
         // server share. The plain name at the end shows that a refused name does not stop the
         // entries that follow.
         crafted_zip::write(archive, {{"/" + host.files.root + "/absolute.txt", "x"},
                                      {"C:\\drive.txt", "x"},
                                      {"C:drive-relative.txt", "x"},
                                      {"\\\\server\\share.txt", "x"},
                                      {"kept.txt", "k"}});
       },
       true, 5,
       [](const std::string& out, ZipTestHost& host) {
         EXPECT_EQ(listing(out), (std::vector<std::string>{"kept.txt"}));
         EXPECT_FALSE(FileTestHost::exists(host.files.root + "/absolute.txt"));
       }},
      {"a name with a NUL byte is not written",
       [](const std::string& archive, const std::string&, ZipTestHost&) {
         crafted_zip::write(archive, {{"nul.shX.txt", "x"}, {"kept.txt", "k"}});
         // The length 11 is given because a C string would end at the NUL. It equals the length of
         // the placeholder name, so the archive keeps its layout. Two replacements are expected
         // since a zip holds each name twice, in the local header and in the central directory.
         ASSERT_EQ(crafted_zip::patch(archive, "nul.shX.txt", std::string("nul.sh\0.txt", 11)), 2);
       },
       true, 2,
       [](const std::string& out, ZipTestHost&) { EXPECT_EQ(listing(out), (std::vector<std::string>{"kept.txt"})); }},
      {"a link to outside that stands in the destination is never followed",
       [](const std::string& archive, const std::string& out, ZipTestHost& host) {
         fs::create_directories(out);
         fs::create_directories(host.files.root + "/outside");
         FileTestHost::writeText(host.files.root + "/outside/target.txt", "precious");
         // One link stands where the archive needs a folder and the other where it needs a file,
         // because the two are treated differently: the first blocks its entries, the second gives
         // way to the new file.
         fs::create_directory_symlink(host.files.root + "/outside", out + "/escape");
         fs::create_symlink(host.files.root + "/outside/target.txt", out + "/victim.txt");
         crafted_zip::write(archive, {{"escape/evil.txt", "x"}, {"escape/", ""}, {"victim.txt", "replaced"}});
       },
       true, 3,
       [](const std::string& out, ZipTestHost& host) {
         EXPECT_EQ(listing(host.files.root + "/outside"), (std::vector<std::string>{"target.txt"}));
         EXPECT_EQ(FileTestHost::readText(host.files.root + "/outside/target.txt"), "precious");
         // The link at a file's name is replaced by the file; the link used as a folder stays.
         EXPECT_EQ(modeOf(out + "/victim.txt") & S_IFMT, static_cast<mode_t>(S_IFREG));
         EXPECT_EQ(FileTestHost::readText(out + "/victim.txt"), "replaced");
         EXPECT_EQ(modeOf(out + "/escape") & S_IFMT, static_cast<mode_t>(S_IFLNK));
       }},
      {"an archive that declares more than the free space is refused before anything is written",
       [](const std::string& archive, const std::string&, ZipTestHost& host) {
         ZipArchive::Options options;
         // Replaces the question to the file system with a fixed answer of 1 MiB, so that the
         // outcome does not depend on the disk the test runs on.
         options.freeSpace = [](const std::string&) { return std::optional<std::uint64_t>(1u << 20); };
         host.plugin->setOptions(options);
         crafted_zip::write(archive, {{"small.txt", "x"},
                                      {.name = "bomb.bin", .content = "tiny", .declaredSize = 0xF0000000u}});
       },
       false, 0,
       [](const std::string& out, ZipTestHost& host) {
         // Even the destination folder is missing, so the sizes have to be added up before it is
         // made. The sum in the log is 0xF0000000, or 4026531840, for bomb.bin plus 1 for
         // small.txt.
         EXPECT_FALSE(FileTestHost::exists(out));
         EXPECT_TRUE(host.files.log.contains("Error occurred during unzipping - not enough free space: the archive "
                                             "holds 4026531841 bytes, 1048576 are free"));
       }},
      {"data longer than its declared size fails the call and leaves nothing of it",
       write({{"first.txt", "first"}, {.name = "liar.bin", .content = std::string(5000, 'x'), .declaredSize = 10}}),
       false, 2,
       [](const std::string& out, ZipTestHost&) { EXPECT_EQ(listing(out), (std::vector<std::string>{"first.txt"})); }},
  };
}

TEST(ZipPluginTest, CraftedArchives) {
  for (const ArchiveCase& entry : archiveCases()) {
    SCOPED_TRACE(entry.title);
    ZipTestHost host;
    const std::string archive = host.documents() + "/a.zip";
    const std::string out = host.documents() + "/out";
    entry.make(archive, out, host);
    // An ASSERT inside `make` leaves only that function, so the failure has to be looked for here.
    // It ends the whole table, not just this case.
    if (::testing::Test::HasFatalFailure()) return;
    // Several checks count log lines, so only what the extraction itself logs may remain.
    host.files.log.clear();
    std::vector<PLMPluginResult> results = host.call({host.url("persistent", "/a.zip"), host.url("persistent", "/out")});
    EXPECT_EQ(progressCount(results), entry.progress);
    // Together with the count above, this proves that there is one final result and nothing else.
    EXPECT_EQ(results.size(), entry.progress + 1);
    EXPECT_TRUE(entry.succeeds ? succeeded(results) : failedAsUnzip(results));
    entry.check(out, host);
  }
}

TEST(ZipPluginTest, SendsProgressBeforeEachEntryThenTheResult) {
  ZipTestHost host;
  crafted_zip::write(host.documents() + "/a.zip", {{"a.txt", "one"}, {"b/", ""}, {"b/c.txt", "two"}});
  std::vector<PLMPluginResult> results = host.call({host.url("persistent", "/a.zip"), host.url("persistent", "/out")});
  ASSERT_EQ(results.size(), 4u);
  for (int index = 0; index < 3; ++index) {
    EXPECT_TRUE(isProgress(results[index]));
    // "loaded" is the number of entries begun before this one. It runs 0, 1, 2 for three entries
    // and never reaches the total; the final result marks the end.
    EXPECT_EQ(results[index].message(), (Json{{"loaded", index}, {"total", 3}}));
  }
  EXPECT_TRUE(succeeded(results));
}

TEST(ZipPluginTest, OverlappingExtractionsSendProgressToTheirOwnCallbacks) {
  ZipTestHost host;
  crafted_zip::write(host.documents() + "/three.zip", {{"a", "1"}, {"b", "2"}, {"c", "3"}});
  crafted_zip::write(host.documents() + "/two.zip", {{"d", "4"}, {"e", "5"}});
  host.start({host.url("persistent", "/three.zip"), host.url("persistent", "/out3")}, "Zip1");
  // Both calls are started before the queue is drained, each under its own callback id. The
  // archives differ in size, so progress sent to the wrong callback would show in the counts.
  host.start({host.url("persistent", "/two.zip"), host.url("persistent", "/out2")}, "Zip2");
  host.files.drain();
  std::vector<PLMPluginResult> first = host.resultsFor("Zip1");
  std::vector<PLMPluginResult> second = host.resultsFor("Zip2");
  EXPECT_EQ(progressCount(first), 3u);
  EXPECT_EQ(progressCount(second), 2u);
  EXPECT_TRUE(succeeded(first));
  EXPECT_TRUE(succeeded(second));
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[1].message(), (Json{{"loaded", 1}, {"total", 2}}));
}

TEST(ZipPluginTest, FileUrlsAreUnderstood) {
  ZipTestHost host;
  crafted_zip::write(host.documents() + "/a.zip", {{"a.txt", "one"}});
  // Neither "new" nor "deeper" exists, so the missing folders above the destination have to be
  // made as well.
  const std::string out = host.files.temporary() + "/new/deeper";
  std::vector<PLMPluginResult> results = host.call({"file://" + host.documents() + "/a.zip", "file://" + out});
  EXPECT_TRUE(succeeded(results));
  EXPECT_EQ(FileTestHost::readText(out + "/a.txt"), "one");
}

TEST(ZipPluginTest, BadArgumentsFailBeforeAnythingRuns) {
  struct ArgumentCase {
    std::string title;
    Json arguments;
    std::string logged;
  };
  const std::string archive = ZipTestHost::url("persistent", "/a.zip");
  const std::string out = ZipTestHost::url("persistent", "/out");
  // A wrong number of arguments and a wrong type share one reason in the log.
  const std::string notTexts = "Error occurred during unzipping - unzip takes the archive URL and the destination URL as texts";
  const std::vector<ArgumentCase> cases = {
      {"no arguments", Json::array(), notTexts},
      {"only the archive", Json::array({archive}), notTexts},
      {"a number for the archive", Json::array({7, out}), notTexts},
      {"null for the destination", Json::array({archive, nullptr}), notTexts},
      {"an object for the destination", Json::array({archive, Json::object()}), notTexts},
      {"an archive that names no path", Json::array({"plmfile://localhost/nosuch/a.zip", out}),
       "Error occurred during unzipping - failed to open zip file"},
      {"a destination that names no path", Json::array({archive, "plmfile://localhost/nosuch/out"}),
       "Error occurred during unzipping - the destination plmfile://localhost/nosuch/out names no local folder"},
      {"a destination that leaves its file system", Json::array({archive, "plmfile://localhost/persistent/../../x"}),
       "Error occurred during unzipping - the destination plmfile://localhost/persistent/../../x names no local folder"},
      {"a missing archive", Json::array({ZipTestHost::url("persistent", "/missing.zip"), out}),
       "Error occurred during unzipping - failed to open zip file"},
  };
  for (const ArgumentCase& entry : cases) {
    SCOPED_TRACE(entry.title);
    ZipTestHost host;
    crafted_zip::write(host.documents() + "/a.zip", {{"a.txt", "one"}});
    std::vector<PLMPluginResult> results = host.call(entry.arguments);
    // A single result means that the failure came without any progress before it.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(failedAsUnzip(results));
    EXPECT_TRUE(host.files.log.contains(entry.logged)) << ::testing::PrintToString(host.files.log.lines());
    EXPECT_FALSE(FileTestHost::exists(host.documents() + "/out"));
  }
}

TEST(ZipPluginTest, TheURLsAreResolvedOffTheMainThread) {
  // Resolving them looks at the file system; on the main thread it took 10 ms.
  ZipTestHost host;
  crafted_zip::write(host.documents() + "/a.zip", {{"a.txt", "one"}});
  // The second pair has an archive URL that names no path. That failure must wait for the
  // background work too and may not be answered straight from the call.
  for (const Json& arguments : {Json::array({ZipTestHost::url("persistent", "/a.zip"), ZipTestHost::url("persistent", "/out")}),
                                Json::array({"plmfile://localhost/nosuch/a.zip", ZipTestHost::url("persistent", "/out")})}) {
    // Both rounds answer under the id "Zip1", so results left from the first would make the check
    // for an empty list fail in the second.
    host.files.delegate->clear();
    host.start(arguments);
    EXPECT_TRUE(host.resultsFor("Zip1").empty()) << "answered on the main thread";
    // The call has queued one piece of background work, which does not run until drain().
    EXPECT_EQ(host.files.background.pendingCount(), 1u);
    host.files.drain();
    EXPECT_FALSE(host.resultsFor("Zip1").empty());
  }
}

// A write that fails part way (here: the process's file size limit) fails the call with the
// reason, removes the partial file and keeps the entries written before it.
TEST(ZipPluginTest, AWriteThatFailsPartWayRemovesThePartialFile) {
  ZipTestHost host;
  std::string big(1 << 20, 'b');
  // The archive is written before the limit is lowered, so that the limit acts on the extraction
  // alone.
  crafted_zip::write(host.documents() + "/a.zip", {{"first.txt", "small"}, {"big.bin", big}, {"last.txt", "l"}});
  struct sigaction ignore {}, previousAction {};
  // By default SIGXFSZ ends the process. When it is ignored, the write that passes the limit fails
  // with EFBIG instead, which is the "File too large" expected in the log.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previousAction);
  struct rlimit previousLimit {};
  ::getrlimit(RLIMIT_FSIZE, &previousLimit);
  struct rlimit small = previousLimit;
  // The limit of 256 KiB lies between the few bytes of first.txt and the 1 MiB of big.bin. Only
  // the soft limit is lowered, since an unprivileged process could not raise the hard one again.
  // Limit and signal handling apply to the whole process, so both are restored right after the
  // call, before the expectations run.
  small.rlim_cur = 256 * 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  std::vector<PLMPluginResult> results = host.call({host.url("persistent", "/a.zip"), host.url("persistent", "/out")});
  ::setrlimit(RLIMIT_FSIZE, &previousLimit);
  ::sigaction(SIGXFSZ, &previousAction, nullptr);

  EXPECT_TRUE(failedAsUnzip(results));
  // Progress goes out for first.txt and for big.bin, which then fails; last.txt is never begun.
  EXPECT_EQ(progressCount(results), 2u);
  EXPECT_EQ(listing(host.documents() + "/out"), (std::vector<std::string>{"first.txt"}));
  EXPECT_TRUE(host.files.log.contains("Error occurred during unzipping - failed to write big.bin: File too large"))
      << ::testing::PrintToString(host.files.log.lines());
}

}  // namespace
}  // namespace pelmora::testing

namespace pelmora::testing {
namespace {

// An archive large enough for several workers: folders with dates, files, a nested archive.
std::vector<Entry> manyEntries(const std::string& scratch) {
  // Ten folders of 30 files each, plus one nested archive, make 311 entries.
  std::vector<Entry> entries;
  for (int folder = 0; folder < 10; ++folder) {
    const std::string name = "f" + std::to_string(folder) + "/";
    entries.push_back({.name = name, .content = "", .date = std::vector<int>{2000 + folder, 1, 2, 3, 4, 6}});
    for (int file = 0; file < 30; ++file) {
      // Sizes grow from 100 to 29013 bytes within a folder and the letter changes from file to
      // file, so entries take unequal time and mixed-up contents would be noticed.
      entries.push_back({name + std::to_string(file) + ".txt", std::string(100 + 997 * file, char('a' + file % 26))});
    }
  }
  // The nested archive comes last, so it adds a file to "f3" and is itself removed after that
  // folder's other entries. Both steps touch the folder's modification time.
  entries.push_back({"f3/inner.zip", archiveBytes(scratch, "inner.zip", {{"from-inner.txt", "inner"}})});
  return entries;
}

TEST(ZipPluginTest, SeveralWorkersKeepProgressOrderContentsAndDates) {
  ZipTestHost host;
  ZipArchive::Options options;
  options.workers = 4;
  host.plugin->setOptions(options);
  const std::vector<Entry> entries = manyEntries(host.files.root);
  crafted_zip::write(host.documents() + "/many.zip", entries);
  std::vector<PLMPluginResult> results = host.call({host.url("persistent", "/many.zip"), host.url("persistent", "/out")});
  ASSERT_EQ(results.size(), entries.size() + 1);
  for (std::size_t index = 0; index < entries.size(); ++index) {
    // The results must come in archive order even though four workers may finish their entries in
    // another order.
    ASSERT_EQ(results[index].message(), (Json{{"loaded", index}, {"total", entries.size()}}));
  }
  EXPECT_TRUE(succeeded(results));
  const std::string out = host.documents() + "/out";
  for (const Entry& entry : entries) {
    // Folders have no text to compare, and the nested archive is gone by now; both are checked
    // below.
    if (entry.name.back() == '/' || entry.name.ends_with(".zip")) continue;
    ASSERT_EQ(FileTestHost::readText(out + "/" + entry.name), entry.content) << entry.name;
  }
  EXPECT_EQ(FileTestHost::readText(out + "/f3/from-inner.txt"), "inner");
  EXPECT_FALSE(FileTestHost::exists(out + "/f3/inner.zip"));
  for (int folder = 0; folder < 10; ++folder) {
    // Holds for "f3" as well, so folder dates have to be set after the nested archive has been
    // unpacked and removed.
    EXPECT_EQ(modified(out + "/f" + std::to_string(folder)), localTime(2000 + folder, 1, 2, 3, 4, 6));
  }
}

TEST(ZipPluginTest, SeveralWorkersStopAtACorruptEntry) {
  ZipTestHost host;
  ZipArchive::Options options;
  options.workers = 4;
  host.plugin->setOptions(options);
  std::vector<Entry> entries;
  for (int file = 0; file < 200; ++file) {
    // Entry 120 alone gets the marker, which gives the text "CORRUPTME120", so the patch below has
    // to report one replacement.
    entries.push_back({.name = std::to_string(file) + ".txt",
                       .content = (file == 120 ? "CORRUPTME" : "entry ") + std::to_string(file),
                       .stored = true});
  }
  crafted_zip::write(host.documents() + "/many.zip", entries);
  ASSERT_EQ(crafted_zip::patch(host.documents() + "/many.zip", "CORRUPTME", "CORRUPTED"), 1);
  std::vector<PLMPluginResult> results = host.call({host.url("persistent", "/many.zip"), host.url("persistent", "/out")});
  EXPECT_TRUE(failedAsUnzip(results));
  EXPECT_TRUE(host.files.log.contains("Error occurred during unzipping - crc check failed for file"));
  const std::string out = host.documents() + "/out";
  // All entries before the corrupt one must be complete, whichever worker had them. Nothing is
  // asked about entries 121 to 199, as other workers may already have been busy with them.
  for (int file = 0; file < 120; ++file) {
    EXPECT_EQ(FileTestHost::readText(out + "/" + std::to_string(file) + ".txt"), "entry " + std::to_string(file));
  }
  EXPECT_FALSE(FileTestHost::exists(out + "/120.txt"));
  // Names with this prefix would be temporary files left behind by a worker that was stopped.
  for (const std::string& name : listing(out)) EXPECT_FALSE(name.starts_with(".pelmora-unzip-")) << name;
}

}  // namespace
}  // namespace pelmora::testing
