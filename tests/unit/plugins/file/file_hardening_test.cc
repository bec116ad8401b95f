// The file service against a real temporary sandbox with hostile items planted in it:
// symbolic links out of the roots, FIFOs, devices, roots as copy sources, huge reads and
// positions, full volumes.

#include "bridge/result_limits.h"
#include "fakes/file_test_host.h"
#include "plugins/file/file_error.h"
#include "plugins/file/filesystem_url_protocol.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using testing::codeOf;
using testing::FileTestHost;

// These tests plant links, FIFOs, oversized files and a small full volume in a real sandbox, then
// drive the file plugin and its loader against them. Most requests go through callOne and are
// judged twice: by the status and code that come back, and by what the disk holds afterwards,
// since a call could report an error and still have changed something. The fixture starts the host
// first, because the paths it hands out are needed for everything after, then fills a directory
// outside the roots with known text. FullVolume builds on that fixture and adds a tmpfs under the
// documents directory.
class FileHardening : public ::testing::Test {
 protected:
  void SetUp() override {
    host.start();
    outside = host.root + "/outside";
    fs::create_directories(outside + "/dir");
    FileTestHost::writeText(outside + "/secret.txt", "secret");
    FileTestHost::writeText(outside + "/dir/inner.txt", "inner");
  }
  // Builds a URL in the persistent root, which maps to the documents directory: url("/a") and
  // docs("/a") name one item, first as a page sees it and then as it lies on disk. Paths carry
  // their own leading slash, and the empty path means the root itself.
  std::string url(const std::string& path) const { return FileTestHost::url("persistent", path); }
  std::string docs(const std::string& path) const { return host.documents() + path; }
  PLMPluginResult call(const std::string& action, Json arguments) { return host.callOne(action, std::move(arguments)); }
  // The target is stored as given, so a relative one is resolved from the directory that holds the
  // link, not from the test's working directory. Only the link's own name is placed under the
  // documents directory.
  void link(const std::string& target, const std::string& name) { fs::create_symlink(target, docs(name)); }

  FileTestHost host;
  std::string outside;
};

// 1. Symbolic links ----------------------------------------------------------------------------

TEST_F(FileHardening, NoOperationFollowsALinkOutOfItsRoot) {
  link(outside, "/out");                       // absolute, to a directory outside
  link("../../outside/secret.txt", "/rel");    // relative, to a file outside
  link(outside + "/made.txt", "/dangling");    // to a file outside that does not exist yet
  link("/out/dir", "/chain");                  // a link inside to a link out
  struct Case {
    const char* action;
    Json arguments;
  };
  // The rows cover links as the last part of a path and links in its middle, for calls that read,
  // create, change, delete, copy and move. The last row has two reasons to fail, a root as source
  // and a destination that leads out. The code expected below is ENCODING_ERR and not the
  // INVALID_MODIFICATION_ERR a root source gets elsewhere, so the refusal of the link has to win.
  const std::vector<Case> cases = {
      {"readAsText", {url("/rel"), "UTF-8", 0, -1}},
      {"readAsText", {url("/out/secret.txt"), "UTF-8", 0, -1}},
      {"readAsArrayBuffer", {url("/out/dir/inner.txt"), 0, -1}},
      {"write", {url("/out/secret.txt"), "owned", 0}},
      {"write", {url("/dangling"), "made", 0}},
      {"truncate", {url("/rel"), 0}},
      {"getFile", {url(""), "dangling", Json{{"create", true}}}},
      {"getFile", {url("/out"), "new.txt", Json{{"create", true}}}},
      {"getDirectory", {url("/out"), "newdir", Json{{"create", true}}}},
      {"readEntries", {url("/out")}},
      {"readEntries", {url("/chain")}},
      {"remove", {url("/out/secret.txt")}},
      {"removeRecursively", {url("/out/dir")}},
      {"getFileMetadata", {url("/rel")}},
      {"resolveLocalFileSystemURI", {url("/out/secret.txt")}},
      {"setMetadata", {url("/rel"), Json{{"com.apple.MobileBackup", 1}}}},
      {"copyTo", {url("/out/secret.txt"), url(""), "copied.txt"}},
      {"copyTo", {url("/rel"), url(""), "copied.txt"}},
      {"moveTo", {url("/out/dir"), url(""), "moved"}},
      {"copyTo", {url(""), url("/out"), "x.txt"}},
  };
  // An ordinary source for the copy after the loop. Without it that copy could fail because the
  // source is missing, and would prove nothing about the destination.
  FileTestHost::writeText(docs("/x.txt"), "x");
  for (const Case& c : cases) {
    PLMPluginResult result = call(c.action, c.arguments);
    EXPECT_NE(result.status(), PLMCommandStatus::OK) << c.action << " " << c.arguments.dump();
    // For setMetadata only the failure is required; its code is left open.
    if (std::string(c.action) != "setMetadata") {
      EXPECT_EQ(codeOf(result), ENCODING_ERR) << c.action << " " << c.arguments.dump();
    }
  }
  PLMPluginResult copiedOut = call("copyTo", {url("/x.txt"), url("/out"), "x.txt"});
  EXPECT_EQ(codeOf(copiedOut), ENCODING_ERR);
  // The error codes alone don't show that the disk was left as it was. These checks catch a call
  // that wrote, truncated or created something through a link before it gave up, such as a write
  // to /dangling that made the link's missing target.
  EXPECT_EQ(FileTestHost::readText(outside + "/secret.txt"), "secret");
  EXPECT_EQ(FileTestHost::readText(outside + "/dir/inner.txt"), "inner");
  EXPECT_FALSE(FileTestHost::exists(outside + "/made.txt"));
  EXPECT_FALSE(FileTestHost::exists(outside + "/new.txt"));
  EXPECT_FALSE(FileTestHost::exists(outside + "/newdir"));
  EXPECT_FALSE(FileTestHost::exists(outside + "/x.txt"));
  EXPECT_FALSE(FileTestHost::exists(docs("/copied.txt")));
  EXPECT_TRUE(FileTestHost::exists(outside + "/dir"));
}

// The counterpart of the test above: confinement is about where a path ends up, so links as such
// must keep working. An implementation that refused every link would pass the first test and fail
// here.
TEST_F(FileHardening, ALinkThatStaysInsideStillWorksAndALinkCanBeRemoved) {
  fs::create_directories(docs("/real"));
  FileTestHost::writeText(docs("/real/a.txt"), "inside");
  link(docs("/real"), "/abs");   // absolute, but inside the root
  link("real/a.txt", "/rel");
  EXPECT_EQ(*call("readAsText", {url("/abs/a.txt"), "UTF-8", 0, -1}).message(), "inside");
  EXPECT_EQ(*call("readAsText", {url("/rel"), "UTF-8", 0, -1}).message(), "inside");
  // A write that put a new file in place under the name /rel would leave a.txt at "inside" and
  // turn the link into a regular file. Reading the target and checking that the link is still one
  // rules out both.
  EXPECT_EQ(call("write", {url("/rel"), "new", 0}).status(), PLMCommandStatus::OK);
  EXPECT_EQ(FileTestHost::readText(docs("/real/a.txt")), "new");
  EXPECT_TRUE(fs::is_symlink(docs("/rel"))) << "the write went through the link, not over it";
  PLMPluginResult listed = call("readEntries", {url("/abs")});
  ASSERT_EQ(listed.status(), PLMCommandStatus::OK);
  // The entry carries the path the page asked through, /abs/a.txt, and not the resolved
  // /real/a.txt, so a page can go on using the names it knows.
  EXPECT_EQ((*listed.message())[0]["fullPath"], "/abs/a.txt");

  // A link that leads out is listed (as a file), and removing it removes the link only.
  link(outside, "/out");
  PLMPluginResult all = call("readEntries", {url("")});
  ASSERT_EQ(all.status(), PLMCommandStatus::OK);
  bool listedOut = false;
  // Directory order isn't fixed and the root holds other entries too, so the link is looked up by
  // name.
  for (const Json& entry : *all.message()) {
    if (entry["name"] == "out") {
      listedOut = true;
      EXPECT_EQ(entry["isFile"], true);
    }
  }
  EXPECT_TRUE(listedOut);
  EXPECT_EQ(call("remove", {url("/out")}).status(), PLMCommandStatus::OK);
  EXPECT_FALSE(FileTestHost::exists(docs("/out")));
  // Had the removal followed the link, it would have hit the directory outside; its file must
  // still be there.
  EXPECT_EQ(FileTestHost::readText(outside + "/secret.txt"), "secret");
}

// The loader takes its own way to a file, without callOne, so it needs its own check. The callback
// has to have run by the time startLoading returns, as nothing is drained before the answer is
// examined.
TEST_F(FileHardening, TheLoaderFollowsNoLinkOutOfItsRoot) {
  link(outside + "/secret.txt", "/s.txt");
  std::optional<URLSchemeResponse> answer;
  PLMFilesystemURLProtocol::startLoading(host.plugin, *Url::parse(url("/s.txt")),
                                         [&](URLSchemeResponse response) { answer = std::move(response); });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 404);
  EXPECT_TRUE(answer->body.empty());
}

TEST_F(FileHardening, OtherServicesResolveThroughTheFileService) {
  link(outside, "/out");
  FileTestHost::writeText(docs("/in.txt"), "in");
  const auto parsedURL = [&](const std::string& path) { return PLMFilesystemURL::fileSystemURLWithString(url(path)); };
  EXPECT_EQ(host.plugin->confinedPathForURL(parsedURL("/in.txt")), docs("/in.txt"));
  EXPECT_EQ(host.plugin->confinedPathForURL(parsedURL("/out/secret.txt")), std::nullopt);
  // With FinalLink::Keep the last part of the path is named and not followed. The link /out itself
  // lies inside the root, so it has a path, while the default would resolve it to the directory
  // outside. Removing a link needs this form.
  EXPECT_EQ(host.plugin->confinedPathForURL(parsedURL("/out"), FinalLink::Keep), docs("/out"));
  EXPECT_EQ(host.plugin->filesystemPathForURL(parsedURL("/out/secret.txt")), std::nullopt);
  // An assets-library URL has no path in the file system to hand out, so the answer is empty, as
  // it is for a path that leads out.
  EXPECT_EQ(host.plugin->confinedPathForURL(PLMFilesystemURL::fileSystemURLWithString(
                FileTestHost::url("assets-library", "/asset/a.JPG?id=1"))),
            std::nullopt);
  FileResult<std::shared_ptr<ReadableFile>> opened = host.plugin->openForReading(parsedURL("/in.txt"));
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ((*opened.value)->size(), 2u);
  // EXDEV, the system's error for a cross-device link, stands for a path that leaves its root.
  // Callers can tell it from a file that is merely missing.
  EXPECT_TRUE(host.plugin->openForReading(parsedURL("/out/secret.txt")).status.is(std::errc::cross_device_link));
}

// 2. A refused write changes nothing -----------------------------------------------------------

TEST_F(FileHardening, AWriteOfTheWrongKindOfDataLeavesTheFileWhole) {
  FileTestHost::writeText(docs("/w.txt"), "abcdef");
  for (const Json& data : {Json(42), Json(nullptr), Json::object(), Json::array({1, 2})}) {
    // Position 1 makes an early truncation visible: code that cut the file before it looked at the
    // data would leave "a" instead of "abcdef". The type has to be checked before the file is
    // touched.
    PLMPluginResult result = call("write", {url("/w.txt"), data, 1});
    EXPECT_EQ(*result.message(), "Invalid parameter type") << data.dump();
    EXPECT_EQ(FileTestHost::readText(docs("/w.txt")), "abcdef") << data.dump();
  }
}

// 4. Roots are never copied or moved -----------------------------------------------------------

TEST_F(FileHardening, ARootIsNeverTheSourceOfACopyOrMove) {
  FileTestHost::writeText(docs("/keep.txt"), "keep");
  // The first four spell the persistent root in different ways, so the check must work on the
  // normalized path and not on the text of the URL. "/a/.." comes back to the root although no /a
  // was made. The temporary root is also tried as a source for a copy into itself.
  for (const std::string& source : {url("/"), url(""), url("/."), url("/a/.."),
                                    FileTestHost::url("library", "/"), FileTestHost::url("temporary", "")}) {
    for (const char* action : {"moveTo", "copyTo"}) {
      PLMPluginResult result = call(action, {source, FileTestHost::url("temporary", "/"), "taken"});
      EXPECT_EQ(result.status(), PLMCommandStatus::IOError) << action << " " << source;
      EXPECT_EQ(codeOf(result), INVALID_MODIFICATION_ERR) << action << " " << source;
    }
  }
  // A move that slipped through would have taken this file along with its root.
  EXPECT_EQ(FileTestHost::readText(docs("/keep.txt")), "keep");
  EXPECT_FALSE(FileTestHost::exists(host.temporary() + "/taken"));
}

// 5. Non-regular files ---------------------------------------------------------------------------

TEST_F(FileHardening, FifosAndDevicesAreRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo(docs("/fifo").c_str(), 0600), 0);
  // Each of these would block for ever on a FIFO nobody writes to or reads from.
  for (const char* action : {"readAsText", "readAsArrayBuffer", "readAsDataURL", "readAsBinaryString"}) {
    // readAsText takes an encoding between the URL and the range; the other three take the range
    // directly.
    Json arguments = std::string(action) == "readAsText" ? Json{url("/fifo"), "UTF-8", 0, -1} : Json{url("/fifo"), 0, -1};
    PLMPluginResult result = call(action, arguments);
    EXPECT_EQ(result.status(), PLMCommandStatus::IOError) << action;
    EXPECT_EQ(codeOf(result), NOT_READABLE_ERR) << action;
  }
  // Calls that write answer a FIFO with INVALID_MODIFICATION_ERR, where the reads above gave
  // NOT_READABLE_ERR.
  EXPECT_EQ(codeOf(call("write", {url("/fifo"), "x", 0})), INVALID_MODIFICATION_ERR);
  EXPECT_EQ(codeOf(call("truncate", {url("/fifo"), 0})), INVALID_MODIFICATION_ERR);
  EXPECT_NE(call("copyTo", {url("/fifo"), url(""), "fifo2"}).status(), PLMCommandStatus::OK);

  // The "root" file system reaches the device by a plain path, so no link check can stop this one.
  // The device has no end, so a read with end -1 would go on without finishing; the kind of file
  // has to be checked before any reading.
  const std::string zero = FileTestHost::url("root", "/dev/zero");
  PLMPluginResult device = call("readAsArrayBuffer", {zero, 0, -1});
  EXPECT_EQ(codeOf(device), NOT_READABLE_ERR);
  std::optional<URLSchemeResponse> answer;
  PLMFilesystemURLProtocol::startLoading(host.plugin, *Url::parse(zero),
                                         [&](URLSchemeResponse response) { answer = std::move(response); });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 404);
}

TEST_F(FileHardening, FileWorkLeavesTheMainThread) {
  FileTestHost::writeText(docs("/t.txt"), "abc");
  struct Case {
    const char* action;
    Json arguments;
  };
  // The rows depend on their order: t.txt is cut, copied to c.txt, c.txt is moved to m.txt, m.txt
  // is removed, and t.txt goes last. A row taken out or moved makes later ones fail for want of a
  // file.
  for (const Case& c : std::vector<Case>{{"truncate", {url("/t.txt"), 1}},
                                         {"copyTo", {url("/t.txt"), url(""), "c.txt"}},
                                         {"moveTo", {url("/c.txt"), url(""), "m.txt"}},
                                         {"remove", {url("/m.txt")}},
                                         {"removeRecursively", {url("/t.txt")}}}) {
    // Clearing keeps the answer of the previous row out of the counts below. The action is then
    // invoked directly, because callOne returns a finished result and would hide the moment
    // between queueing and running.
    host.delegate->clear();
    (*host.plugin->actionNamed(c.action))(PLMInvokedUrlCommand(c.arguments, "File1", "File", c.action));
    // Exactly one job waits and nothing has been answered, so the work has not been done on the
    // calling thread. The answer may come only once the queue is drained.
    EXPECT_EQ(host.background.pendingCount(), 1u) << c.action;
    EXPECT_TRUE(host.delegate->sent().empty()) << c.action;
    host.drain();
    ASSERT_EQ(host.delegate->sent().size(), 1u) << c.action;
    EXPECT_EQ(host.delegate->sent()[0].result.status(), PLMCommandStatus::OK) << c.action;
  }
  EXPECT_FALSE(FileTestHost::exists(docs("/t.txt")));
}

// 6. Huge reads ----------------------------------------------------------------------------------

TEST_F(FileHardening, AReadLargerThanOneResultIsRefusedBeforeReading) {
  const std::string path = docs("/huge.bin");
  FileTestHost::writeText(path, "");
  // One byte over the limit, the smallest size that has to be refused.
  fs::resize_file(path, kMaxResultBytes + 1);  // sparse: nothing is stored
  for (const char* action : {"readAsArrayBuffer", "readAsDataURL", "readAsBinaryString"}) {
    PLMPluginResult result = call(action, {url("/huge.bin"), 0, -1});
    // This refusal has status Error and a text as its message, unlike read failures, which have
    // IOError and a numeric code.
    EXPECT_EQ(result.status(), PLMCommandStatus::Error) << action;
    ASSERT_TRUE(result.message() && result.message()->is_string()) << action;
    EXPECT_NE(result.message()->get<std::string>().find("File read too large"), std::string::npos);
  }
  EXPECT_EQ(call("readAsText", {url("/huge.bin"), "UTF-8", 0, -1}).status(), PLMCommandStatus::Error);
  // Exactly the limit, and a small slice of the huge file, are fine.
  PLMPluginResult slice = call("readAsArrayBuffer", {url("/huge.bin"), 100, 104});
  EXPECT_EQ(slice.status(), PLMCommandStatus::OK);
  // The end is exclusive: 100 to 104 is four bytes, which read as zeros from the hole in the file.
  // Four zero bytes are 32 zero bits, in Base64 six "A" and two "=".
  EXPECT_EQ((*slice.message())["data"], "AAAAAA==");
  // The limit applies to the range asked for and not to the file's size: from offset 1,
  // kMaxResultBytes + 1 - 1 bytes remain, exactly the limit, and that passes.
  PLMPluginResult tail = call("readAsArrayBuffer", {url("/huge.bin"), 1, -1});
  EXPECT_EQ(tail.status(), PLMCommandStatus::OK) << "kMaxResultBytes from offset 1";
}

// A page with the byte channel takes an ArrayBuffer larger than Base64 carries; text forms of
// the same read still travel as text, and stay refused.
TEST_F(FileHardening, APageWithTheByteChannelReadsMoreThanBase64CarriesAsBytesOnly) {
  const std::string path = docs("/big.bin");
  FileTestHost::writeText(path, "");
  fs::resize_file(path, kMaxResultBytes + 1);  // sparse: nothing is stored
  // The flag sits on the page's view, so the same file and the same call as in the test above now
  // get a different answer.
  host.engine->view.hasByteChannel = true;
  PLMPluginResult bytes = call("readAsArrayBuffer", {url("/big.bin"), 0, -1});
  EXPECT_EQ(bytes.status(), PLMCommandStatus::OK);
  // The page reads the file itself: the result is the opened file and its range, nothing read.
  EXPECT_FALSE(bytes.arrayBuffer());
  ASSERT_TRUE(bytes.fileBytes());
  EXPECT_EQ(bytes.fileBytes()->length, kMaxResultBytes + 1);
  for (const char* action : {"readAsDataURL", "readAsBinaryString"}) {
    EXPECT_EQ(call(action, {url("/big.bin"), 0, -1}).status(), PLMCommandStatus::Error) << action;
  }
  EXPECT_EQ(call("readAsText", {url("/big.bin"), "UTF-8", 0, -1}).status(), PLMCommandStatus::Error);
}

// For a page with the byte channel, readAsArrayBuffer answers the file it opened and the range
// (cut to the file's end), which the page reads itself: a file replaced after the read still
// gives what was opened. An empty range or file, and a missing file, answer as before.
TEST_F(FileHardening, AReadForTheByteChannelAnswersTheOpenedFileAndItsRange) {
  host.engine->view.hasByteChannel = true;
  FileTestHost::writeText(docs("/r.bin"), "0123456789");
  const struct {
    std::int64_t start, end;
    std::uint64_t offset;
    std::size_t length;
  } ranges[] = {{0, -1, 0, 10}, {2, 5, 2, 3}, {7, 100, 7, 3}, {-4, 3, 0, 7}};
  // An end of -1 means the end of the file, and an end past it is cut: 7 to 100 in ten bytes gives
  // length 3. In the last row the length is taken from the start as given, 3 - (-4) = 7, while the
  // offset is raised to 0. A change that clamps the start first would give 3 and fail here.
  for (const auto& r : ranges) {
    PLMPluginResult result = call("readAsArrayBuffer", {url("/r.bin"), r.start, r.end});
    SCOPED_TRACE(std::to_string(r.start) + ".." + std::to_string(r.end));
    ASSERT_EQ(result.status(), PLMCommandStatus::OK);
    ASSERT_TRUE(result.fileBytes());
    EXPECT_EQ(result.fileBytes()->offset, r.offset);
    EXPECT_EQ(result.fileBytes()->length, r.length);
    // The result has to hold the file open, since the bytes are read from this descriptor after
    // the call has answered.
    EXPECT_GE(result.fileBytes()->file->descriptor(), 0);
  }
  PLMPluginResult opened = call("readAsArrayBuffer", {url("/r.bin"), 0, -1});
  ASSERT_TRUE(opened.fileBytes());
  // The new file is ten bytes long as well, so only the content can tell the two apart. The rename
  // gives the name to a new file while the open descriptor keeps the old one; a read that opened
  // the path again would return "replaced!!".
  FileTestHost::writeText(docs("/new.bin"), "replaced!!");
  fs::rename(docs("/new.bin"), docs("/r.bin"));
  EXPECT_EQ(opened.fileBytes()->read(), Bytes(std::vector<std::uint8_t>{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
  // Start 10 is just at the end of the ten-byte file, and 3 to 3 has no width. Neither leaves a
  // range to hand over, so both fall back to the ordinary form with empty data.
  for (const auto& [start, end] : std::vector<std::pair<std::int64_t, std::int64_t>>{{10, -1}, {3, 3}}) {
    PLMPluginResult empty = call("readAsArrayBuffer", {url("/r.bin"), start, end});
    EXPECT_EQ(empty.status(), PLMCommandStatus::OK);
    EXPECT_FALSE(empty.fileBytes());
    EXPECT_EQ((*empty.message())["data"], "");
  }
  FileTestHost::writeText(docs("/empty.bin"), "");
  EXPECT_FALSE(call("readAsArrayBuffer", {url("/empty.bin"), 0, -1}).fileBytes());
  PLMPluginResult missing = call("readAsArrayBuffer", {url("/missing.bin"), 0, -1});
  EXPECT_EQ(missing.status(), PLMCommandStatus::IOError);
  EXPECT_EQ(*missing.message(), Json(NOT_FOUND_ERR));
}

// 7. Positions the file cannot reach -----------------------------------------------------------

TEST_F(FileHardening, AWriteAtAHugePositionFailsAndChangesNothing) {
  FileTestHost::writeText(docs("/w.txt"), "abc");
  // Both positions fit a signed 64-bit integer, so they reach the file code as valid numbers.
  // Writes past the end fill the gap with zeros, so a failed attempt could leave the file grown;
  // the old text must be back after each.
  for (std::int64_t position : {std::int64_t{1} << 50, std::int64_t{1} << 62}) {
    PLMPluginResult result = call("write", {url("/w.txt"), "x", position});
    EXPECT_EQ(result.status(), PLMCommandStatus::Error) << position;
    EXPECT_EQ(codeOf(result), QUOTA_EXCEEDED_ERR) << position;
    EXPECT_EQ(FileTestHost::readText(docs("/w.txt")), "abc") << position;
  }
}

// 3 and 8. Full volumes --------------------------------------------------------------------------

// A small tmpfs of its own: a full volume without filling the machine's. Needs the right to
// mount; skipped without it.
class FullVolume : public FileHardening {
 protected:
  void SetUp() override {
    // The base fixture must run first: the mount point lies in the documents directory, which is
    // known only once the host has started.
    FileHardening::SetUp();
    mountPoint = docs("/small");
    fs::create_directories(mountPoint);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=256k") != 0) {
      // The skip leaves SetUp here, so mounted stays false and TearDown, which still runs after a
      // skip, has nothing to unmount.
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    mounted = true;
  }
  void TearDown() override {
    // MNT_DETACH takes the volume out of the tree even if a file on it is still open. This happens
    // before the host member is destroyed, so the mount no longer sits in the sandbox by then.
    if (mounted) ::umount2(mountPoint.c_str(), MNT_DETACH);
  }
  std::string mountPoint;
  bool mounted = false;
};

TEST_F(FullVolume, AFailedOverwriteKeepsTheOldContent) {
  // The sizes matter. 160 KiB of 256 KiB leaves less than 96 KiB free, too little for a second
  // file of 150 KiB and 10 bytes, though that content would fit if written over the old. A write
  // in place would therefore succeed here and the test would notice.
  const std::string old(160 * 1024, 'o');
  FileTestHost::writeText(mountPoint + "/f.bin", old);
  // The new file beside the old one does not fit: the old content stays, nothing is left over.
  PLMPluginResult result = call("write", {url("/small/f.bin"), std::string(150 * 1024, 'n'), 10});
  EXPECT_EQ(result.status(), PLMCommandStatus::Error);
  EXPECT_EQ(codeOf(result), QUOTA_EXCEEDED_ERR);
  EXPECT_EQ(FileTestHost::readText(mountPoint + "/f.bin"), old);
  // The one entry is f.bin; a temporary file left by the failed write would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(mountPoint), fs::directory_iterator()), 1);

  // An append that does not fit is cut back to the old length.
  PLMPluginResult appended = call("write", {url("/small/f.bin"), std::string(200 * 1024, 'a'), old.size()});
  EXPECT_EQ(codeOf(appended), QUOTA_EXCEEDED_ERR);
  EXPECT_EQ(FileTestHost::readText(mountPoint + "/f.bin"), old);
}

TEST_F(FullVolume, ACrossVolumeCopyOrMoveThatRunsOutOfSpaceSaysSo) {
  // 512 KiB can't fit in the 256 KiB volume, and a rename can't cross file systems, so the move
  // has to copy as well. Both actions use this one source, so the failed copy must leave it for
  // the move.
  FileTestHost::writeText(docs("/big.bin"), std::string(512 * 1024, 'b'));
  for (const char* action : {"copyTo", "moveTo"}) {
    PLMPluginResult result = call(action, {url("/big.bin"), url("/small"), "big.bin"});
    EXPECT_EQ(result.status(), PLMCommandStatus::IOError) << action;
    EXPECT_EQ(codeOf(result), QUOTA_EXCEEDED_ERR) << action;
    // The part that was copied before space ran out must be removed, or a page would find a
    // truncated file under the new name.
    EXPECT_FALSE(FileTestHost::exists(mountPoint + "/big.bin")) << action;
  }
  // The move may delete its source only after the copy is complete; here it failed, so the source
  // keeps its full size.
  EXPECT_EQ(fs::file_size(docs("/big.bin")), 512u * 1024);
}

}  // namespace
}  // namespace pelmora
