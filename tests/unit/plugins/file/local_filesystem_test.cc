/*
 * Exercises the local file system against real files in the host's documents folder, from path
 * mapping and entries through creation, removal, listing, writing, copying and reading to metadata
 * and MIME types. The fixture's helpers lay out files, run one operation and return its result;
 * the tests then compare the answer and what is left on disk. Errors that are hard to cause for
 * real are set on host.files, through which the file system works. Such a failure also hits later
 * calls of the same kind until it is replaced or cleared, so the order of steps within a test
 * matters.
 */
#include "fakes/file_test_host.h"
#include "plugins/file/asset_library_filesystem.h"
#include "plugins/file/file_error.h"
#include "plugins/file/local_filesystem.h"

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <algorithm>
#include <filesystem>

namespace pelmora {
namespace {

using testing::codeOf;
using testing::FailingFileManager;
using testing::FileOperation;
using testing::FileTestHost;

// The file system is made directly on the documents folder and no file service is started, so
// these tests run without the registry and its look-ups.
class LocalFilesystemTest : public ::testing::Test {
 protected:
  // Appends the path as it stands, so it needs its leading slash, and characters that are special
  // in a URL have to be escaped by the caller.
  PLMFilesystemURL url(const std::string& path) const { return PLMFilesystemURL("plmfile://localhost/persistent" + path); }
  // Joins without resolving dots; it is for checking the disk and does not share the mapping under
  // test.
  std::string at(const std::string& path) const { return root + path; }
  void write(const std::string& path, const std::string& text) const { FileTestHost::writeText(at(path), text); }
  // Makes missing parents too, unlike the file system's own creation of a directory or file.
  void mkdir(const std::string& path) const { std::filesystem::create_directories(at(path)); }

  struct Read {
    std::optional<Bytes> data;
    std::optional<std::string> mimeType;
    // No test expects -1, so a callback that did not run fails the comparison of codes.
    int code = -1;
    // Sets absent data apart from data of length zero, which a valid read can return.
    std::string text() const { return data ? std::string(data->begin(), data->end()) : "<none>"; }
  };
  Read read(const std::string& path, std::int64_t start, std::int64_t end) {
    Read outcome;
    // The outcome is returned right after this call, so the callback has to have run by then.
    fs->readFileAtURL(url(path), start, end,
                      [&](std::optional<Bytes> data, std::optional<std::string> mimeType, std::int32_t code) {
                        outcome = Read{std::move(data), std::move(mimeType), code};
                      });
    return outcome;
  }
  PLMPluginResult copy(const std::string& source, const std::string& destination, const std::string& name,
                       bool isCopy) {
    std::optional<PLMPluginResult> answer;
    // The same object is passed as the source and the destination file system, which selects the
    // local copy or move instead of reading bytes from another kind.
    fs->copyFileToURL(url(destination), name, fs, url(source), isCopy, [&](PLMPluginResult result) { answer = result; });
    EXPECT_TRUE(answer) << "a local copy answers before it returns";
    // A default result keeps the test going after the failure recorded above, instead of
    // dereferencing an empty optional.
    return answer.value_or(PLMPluginResult());
  }
  PLMPluginResult metadata(const std::string& path) {
    std::optional<PLMPluginResult> answer;
    fs->getFileMetadataForURL(url(path), [&](PLMPluginResult result) { answer = result; });
    EXPECT_TRUE(answer);
    return answer.value_or(PLMPluginResult());
  }

  // The three members depend on one another in this order: the root comes from the host, and the
  // file system takes the root and the host's file manager. Destruction runs the other way, so the
  // file manager outlives its user.
  FileTestHost host;
  std::string root = host.documents();
  std::shared_ptr<PLMLocalFilesystem> fs = std::make_shared<PLMLocalFilesystem>("persistent", root, host.files);
};

// Path mapping -----------------------------------------------------------------------------------

TEST_F(LocalFilesystemTest, LocalPathsStayUnderTheRoot) {
  // The root has no trailing slash, however it was asked for. A query is cut off, since no file
  // name on disk contains it, and dots are resolved as long as they stay inside.
  EXPECT_EQ(fs->filesystemPathForFullPath(""), root);
  EXPECT_EQ(fs->filesystemPathForFullPath("/"), root);
  EXPECT_EQ(fs->filesystemPathForFullPath("/a/b.txt"), root + "/a/b.txt");
  EXPECT_EQ(fs->filesystemPathForFullPath("/a/b/"), root + "/a/b");
  EXPECT_EQ(fs->filesystemPathForFullPath("/x.txt?v=2"), root + "/x.txt");
  EXPECT_EQ(fs->filesystemPathForFullPath("/a/../b"), root + "/b");
  // The climb is judged on the resolved path: "/a/../../x" goes down one level and up two. The
  // answer is no path at all, not one cut back to the root.
  EXPECT_EQ(fs->filesystemPathForFullPath("/../../etc/passwd"), std::nullopt);
  EXPECT_EQ(fs->filesystemPathForFullPath("/a/../../x"), std::nullopt);
}

TEST_F(LocalFilesystemTest, FullPathsOfLocalPaths) {
  EXPECT_EQ(fs->fullPathForFileSystemPath(root), "");
  EXPECT_EQ(fs->fullPathForFileSystemPath(root + "/a/b"), "/a/b");
  // A prefix counts only when it ends at a folder border. Plain text comparison would take this
  // path for "-old/a" inside the root.
  EXPECT_EQ(fs->fullPathForFileSystemPath(root + "-old/a"), std::nullopt) << "a sibling that shares a prefix";
  EXPECT_EQ(fs->fullPathForFileSystemPath("/elsewhere"), std::nullopt);

  // This root is itself a slash, so the usual step of joining the root, a slash and the rest would
  // give "//etc/hosts", and the border check after the prefix would look one character too far.
  PLMLocalFilesystem device("root", "/", host.files);
  EXPECT_EQ(device.fullPathForFileSystemPath("/etc/hosts"), "/etc/hosts");
  EXPECT_EQ(device.filesystemPathForFullPath("/etc/hosts"), "/etc/hosts");
  EXPECT_EQ(device.filesystemPathForFullPath(""), "/");
}

TEST_F(LocalFilesystemTest, URLsOfFullPathsRoundTrip) {
  // These names hold characters that mean something in a URL. An unescaped "#" would start a
  // fragment and cut the name short, and a bare "%" would be read as an escape.
  for (const std::string fullPath : {"/a b/c#d%e.txt", "/caf\xC3\xA9", "/[x]"}) {
    std::optional<PLMFilesystemURL> made = fs->URLforFullPath(fullPath);
    ASSERT_TRUE(made && made->url()) << fullPath;
    EXPECT_EQ(made->fileSystemName(), "persistent");
    EXPECT_EQ(made->fullPath(), fullPath);
  }
  EXPECT_EQ(fs->URLforFullPath("/a b")->url()->absoluteString(), "plmfile://localhost/persistent/a%20b");
  // A missing leading slash is added; without it the path would run into the file system's name.
  EXPECT_EQ(fs->URLforFullPath("x")->fullPath(), "/x");
  // The question mark stays a separator and is not escaped, so the query comes back unchanged.
  EXPECT_EQ(fs->URLforFullPath("/q.txt?v=1")->fullPath(), "/q.txt?v=1");
  EXPECT_FALSE(fs->URLforFullPath(std::nullopt));
  EXPECT_EQ(fs->URLforFilesystemPath(root + "/d/e")->fullPath(), "/d/e");
  // A local path outside the root has no URL in this file system, the counterpart of the climbing
  // paths above.
  EXPECT_FALSE(fs->URLforFilesystemPath("/etc/passwd"));
}

// Entries ----------------------------------------------------------------------------------------

TEST_F(LocalFilesystemTest, EntriesFromPaths) {
  mkdir("/dir");
  // Whether an entry is a directory is the caller's word; the disk is not asked. That is why the
  // file "/a b.txt" further down gets an entry without having been created.
  Json rootEntry = *fs->makeEntryForPath("/", true);
  EXPECT_EQ(rootEntry["fullPath"], "/");
  EXPECT_EQ(rootEntry["name"], "/");
  EXPECT_EQ(rootEntry["isDirectory"], true);
  EXPECT_EQ(rootEntry["isFile"], false);
  EXPECT_EQ(rootEntry["filesystemName"], "persistent");
  EXPECT_EQ(rootEntry["nativeURL"], "file://" + root + "/");

  Json empty = *fs->makeEntryForPath("", true);
  // Both spellings give the root's full path as a slash, but the name is taken from the path as
  // passed and so differs.
  EXPECT_EQ(empty["fullPath"], "/");
  EXPECT_EQ(empty["name"], "");

  Json dir = *fs->makeEntryForPath("/dir", true);
  // Directories get a trailing slash in the full path and in the native URL, but not in the name.
  EXPECT_EQ(dir["fullPath"], "/dir/");
  EXPECT_EQ(dir["name"], "dir");
  EXPECT_EQ(dir["nativeURL"], "file://" + root + "/dir/");

  Json file = *fs->makeEntryForPath("/a b.txt?v=1", false);
  // The query survives in the full path and is dropped from the name and the native URL, where the
  // space is escaped as well.
  EXPECT_EQ(file["name"], "a b.txt");
  EXPECT_EQ(file["fullPath"], "/a b.txt?v=1");
  EXPECT_EQ(file["nativeURL"], "file://" + root + "/a%20b.txt");
  // Fixes the set of keys: the name, full path, file-system name, native URL and the two kind
  // flags. A new key has to be counted here.
  EXPECT_EQ(file.size(), 6u);

  // Without a local path there is no native URL to give, so no entry is made.
  EXPECT_FALSE(fs->makeEntryForPath("/../x", false));
}

TEST_F(LocalFilesystemTest, TransformerRewritesNativeURLs) {
  fs->setUrlTransformer([](const Url& url) { return *Url::parse("https://app.local/" + url.path()); });
  // The path already begins with a slash, so two slashes follow the host. The transformer's result
  // is used exactly as it returned it.
  EXPECT_EQ((*fs->makeEntryForPath("/x", false))["nativeURL"], "https://app.local/" + root + "/x");
}

// Unlike makeEntryForPath, this asks the disk whether the item exists and of which kind it is, so
// a missing item is an error here.
TEST_F(LocalFilesystemTest, EntryForLocalURI) {
  write("/f.txt", "x");
  mkdir("/d");
  PLMPluginResult file = fs->entryForLocalURI(url("/f.txt"));
  ASSERT_EQ(file.status(), PLMCommandStatus::OK);
  EXPECT_EQ((*file.message())["isFile"], true);
  EXPECT_EQ((*fs->entryForLocalURI(url("/d")).message())["fullPath"], "/d/");
  // The URL drops its trailing slash when it is parsed, so the root's entry has the name of the
  // empty path and not "/".
  PLMPluginResult rootEntry = fs->entryForLocalURI(url("/"));
  EXPECT_EQ((*rootEntry.message())["fullPath"], "/");
  EXPECT_EQ((*rootEntry.message())["name"], "");
  EXPECT_EQ((*rootEntry.message())["isDirectory"], true);
  PLMPluginResult missing = fs->entryForLocalURI(url("/nothing"));
  EXPECT_EQ(missing.status(), PLMCommandStatus::IOError);
  EXPECT_EQ(codeOf(missing), NOT_FOUND_ERR);
}

// Look-up and creation ---------------------------------------------------------------------------

struct GetFileCase {
  const char* name;
  const char* directory;           // full path of the directory URL
  std::optional<std::string> path;  // requested path
  Json options;
  int code;                         // 0: OK
  const char* fullPath;             // of the entry, when OK
  bool isDirectory;
  const char* createdLocal;         // local path (under the root) that must exist afterwards
};

class GetFile : public LocalFilesystemTest, public ::testing::WithParamInterface<GetFileCase> {};

TEST_P(GetFile, Decides) {
  // The tree that the cases start from: one file, a nested folder, and a two-level folder to climb
  // inside.
  write("/file.txt", "x");
  mkdir("/dir/sub");
  mkdir("/a/b");
  const GetFileCase& c = GetParam();
  PLMPluginResult result = fs->getFileForURL(url(c.directory), c.path, c.options);
  if (c.code == 0) {
    ASSERT_EQ(result.status(), PLMCommandStatus::OK) << result.argumentsAsJSON();
    EXPECT_EQ((*result.message())["fullPath"], c.fullPath);
    EXPECT_EQ((*result.message())["isDirectory"], c.isDirectory);
  } else {
    EXPECT_EQ(result.status(), PLMCommandStatus::IOError);
    EXPECT_EQ(codeOf(result), c.code);
  }
  // Looks at the disk itself, because an entry can be made for something that was not created. The
  // query case shows why the two paths are separate fields: the entry says "/q.txt?v=1" and the
  // file is "/q.txt".
  if (c.createdLocal[0]) {
    EXPECT_TRUE(FileTestHost::exists(at(c.createdLocal))) << c.createdLocal;
  }
}

const Json kCreate = {{"create", true}};
// Numbers have to count as flags just as booleans do; a script may pass either.
const Json kCreateDir = {{"create", 1}, {"getDir", 1}};
const Json kExclusive = {{"create", true}, {"exclusive", true}};

// Colons, absent paths and climbs are refused with ENCODING_ERR even when creation is asked for.
// The kind of an existing item is checked just when create is off: "dir" without getDir is a
// mismatch, but with create it answers as the file "/dir". A flag given as text counts as unset,
// so "true" leads to NOT_FOUND_ERR. A missing parent is not made and ends in ABORT_ERR.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetFile,
    ::testing::Values(
        GetFileCase{"finds_file", "", "file.txt", nullptr, 0, "/file.txt", false, ""},
        GetFileCase{"finds_dir", "", "dir", {{"getDir", true}}, 0, "/dir/", true, ""},
        GetFileCase{"missing", "", "none.txt", nullptr, NOT_FOUND_ERR, "", false, ""},
        GetFileCase{"file_asked_as_dir", "", "file.txt", {{"getDir", true}}, TYPE_MISMATCH_ERR, "", false, ""},
        GetFileCase{"dir_asked_as_file", "", "dir", nullptr, TYPE_MISMATCH_ERR, "", false, ""},
        GetFileCase{"create_on_other_kind_answers_requested_kind", "", "dir", kCreate, 0, "/dir", false, ""},
        GetFileCase{"creates_file", "/dir", "new.txt", kCreate, 0, "/dir/new.txt", false, "/dir/new.txt"},
        GetFileCase{"creates_dir", "/dir", "newdir", kCreateDir, 0, "/dir/newdir/", true, "/dir/newdir"},
        GetFileCase{"exclusive_on_existing", "", "file.txt", kExclusive, PATH_EXISTS_ERR, "", false, ""},
        GetFileCase{"no_intermediate_dirs", "", "x/y.txt", kCreate, ABORT_ERR, "", false, ""},
        GetFileCase{"colon", "", "a:b", kCreate, ENCODING_ERR, "", false, ""},
        GetFileCase{"absent_path", "", std::nullopt, kCreate, ENCODING_ERR, "", false, ""},
        GetFileCase{"leading_slash_is_relative", "/dir", "/sub", {{"getDir", 1}}, 0, "/dir/sub/", true, ""},
        GetFileCase{"parent_inside_root", "/a/b", "../x.txt", kCreate, 0, "/a/x.txt", false, "/a/x.txt"},
        GetFileCase{"query_names_the_file_before_it", "", "q.txt?v=1", kCreate, 0, "/q.txt?v=1", false, "/q.txt"},
        GetFileCase{"option_text_is_not_a_number", "", "t.txt", {{"create", "true"}}, NOT_FOUND_ERR, "", false, ""},
        GetFileCase{"options_not_a_map", "", "t.txt", "create", NOT_FOUND_ERR, "", false, ""},
        GetFileCase{"climbs_above_root", "/a", "../../x", kCreate, ENCODING_ERR, "", false, ""},
        GetFileCase{"climbs_from_root", "", "../etc/passwd", nullptr, ENCODING_ERR, "", false, ""},
        GetFileCase{"url_climbs_above_root", "/../..", "x", kCreate, ENCODING_ERR, "", false, ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(LocalFilesystemTest, GetFileThatCannotCreateADirectoryLogs) {
  // Each of the two kinds of creation has its own failure, so both are set in turn and both end in
  // the same code.
  host.files.fail(FileOperation::CreateDirectory, EACCES);
  PLMPluginResult result = fs->getFileForURL(url(""), "d", kCreateDir);
  EXPECT_EQ(codeOf(result), ABORT_ERR);
  ASSERT_EQ(host.log.startingWith("error creating directory: ").size(), 1u);
  host.files.fail(FileOperation::CreateFile, EACCES);
  EXPECT_EQ(codeOf(fs->getFileForURL(url(""), "f", kCreate)), ABORT_ERR);
  // The count is still one, the line left by the directory above.
  EXPECT_EQ(host.log.startingWith("error creating directory: ").size(), 1u) << "creating a file logs nothing";
}

// Parent -----------------------------------------------------------------------------------------

TEST_F(LocalFilesystemTest, Parents) {
  write("/a/b.txt", "x");
  Json parent = *fs->getParentForURL(url("/a/b.txt")).message();
  EXPECT_EQ(parent["fullPath"], "/a/");
  EXPECT_EQ(parent["isDirectory"], true);
  // The root is its own parent, so a page walking upwards ends there with the same entry and no
  // error.
  for (const char* path : {"/a", "", "/"}) {
    PLMPluginResult result = fs->getParentForURL(url(path));
    ASSERT_EQ(result.status(), PLMCommandStatus::OK) << path;
    EXPECT_EQ((*result.message())["fullPath"], "/") << path;
    EXPECT_EQ((*result.message())["name"], "") << path;
  }
  // The parent has to exist, while the item itself does not need to be looked at. A climb is
  // refused before the disk is asked.
  EXPECT_EQ(codeOf(fs->getParentForURL(url("/gone/x"))), NOT_FOUND_ERR);
  EXPECT_EQ(codeOf(fs->getParentForURL(url("/../x"))), ENCODING_ERR);
}

// Backup-exclusion flag --------------------------------------------------------------------------

bool userAttributesSupported(const std::string& path) {
  // Support depends on the mounted file system and the kernel, so the probe writes a real
  // attribute to the file at hand and then takes it away again.
  if (::setxattr(path.c_str(), "user.pelmora.probe", "1", 1, 0) != 0) return false;
  ::removexattr(path.c_str(), "user.pelmora.probe");
  return true;
}

TEST_F(LocalFilesystemTest, BackupExclusionFlag) {
  write("/f", "x");
  const Json exclude = {{"com.apple.MobileBackup", 1}};
  const Json include = {{"com.apple.MobileBackup", false}};
  if (userAttributesSupported(at("/f"))) {
    EXPECT_EQ(fs->setMetadataForURL(url("/f"), exclude).status(), PLMCommandStatus::OK);
    char value[16] = {};
    // The call returns the length without a terminating zero, 5 for "false". The zero-filled array
    // supplies the terminator that the string comparison needs. The stored text says whether to
    // back the file up, so excluding it writes "false".
    ASSERT_EQ(::getxattr(at("/f").c_str(), "user.xdg.robots.backup", value, sizeof value), 5);
    EXPECT_STREQ(value, "false");
    EXPECT_EQ(host.files.isExcludedFromBackup(at("/f")).value, true);
    EXPECT_EQ(fs->setMetadataForURL(url("/f"), include).status(), PLMCommandStatus::OK);
    EXPECT_EQ(host.files.isExcludedFromBackup(at("/f")).value, false);
  } else {
    // Without user extended attributes nothing can be excluded: setting fails, clearing holds.
    EXPECT_EQ(fs->setMetadataForURL(url("/f"), exclude).status(), PLMCommandStatus::Error);
    EXPECT_EQ(fs->setMetadataForURL(url("/f"), include).status(), PLMCommandStatus::OK);
  }
  // The key has to be there with a number or a boolean. An empty map, a text value and a null are
  // refused rather than read as "include".
  EXPECT_EQ(fs->setMetadataForURL(url("/f"), Json::object()).status(), PLMCommandStatus::Error);
  EXPECT_EQ(fs->setMetadataForURL(url("/f"), {{"com.apple.MobileBackup", "yes"}}).status(), PLMCommandStatus::Error);
  EXPECT_EQ(fs->setMetadataForURL(url("/f"), nullptr).status(), PLMCommandStatus::Error);
  EXPECT_FALSE(fs->setMetadataForURL(url("/f"), exclude).message()) << "a status only";
  EXPECT_EQ(fs->setMetadataForURL(url("/missing"), exclude).status(), PLMCommandStatus::Error);

  // Replaces the real setter, so this check gives the same answer on machines with and without
  // attribute support.
  host.files.fail(FileOperation::SetExcludedFromBackup, ENOTSUP);
  EXPECT_EQ(fs->setMetadataForURL(url("/f"), exclude).status(), PLMCommandStatus::Error);
}

// Removal ----------------------------------------------------------------------------------------

TEST_F(LocalFilesystemTest, RemovalRefusesNonEmptyDirectories) {
  write("/full/x.txt", "x");
  mkdir("/empty");
  write("/f.txt", "x");
  // The plain removal has to look inside first, and the refusal must leave the contents in place;
  // the recursive form further down takes the same folder away.
  EXPECT_EQ(codeOf(fs->removeFileAtURL(url("/full"))), INVALID_MODIFICATION_ERR);
  EXPECT_TRUE(FileTestHost::exists(at("/full/x.txt")));
  EXPECT_EQ(fs->removeFileAtURL(url("/empty")).status(), PLMCommandStatus::OK);
  EXPECT_FALSE(fs->removeFileAtURL(url("/f.txt")).message()) << "OK with no message";
  EXPECT_FALSE(FileTestHost::exists(at("/f.txt")));
  // A second removal reports the missing item instead of passing as already done.
  EXPECT_EQ(codeOf(fs->removeFileAtURL(url("/f.txt"))), NOT_FOUND_ERR);
  EXPECT_EQ(fs->recursiveRemoveFileAtURL(url("/full")).status(), PLMCommandStatus::OK);
  EXPECT_FALSE(FileTestHost::exists(at("/full")));
  EXPECT_EQ(codeOf(fs->recursiveRemoveFileAtURL(url("/full"))), NOT_FOUND_ERR);
}

// The path is resolved before it is compared with the root, so the dotted spellings are caught
// too. The folder "/a" does not exist here, which shows that the resolving works on the text.
// Without this a recursive removal would empty the app's documents.
TEST_F(LocalFilesystemTest, TheRootIsNeverRemovedHoweverItIsWritten) {
  write("/keep.txt", "x");
  for (const char* path : {"", "/.", "/a/.."}) {
    EXPECT_EQ(codeOf(fs->recursiveRemoveFileAtURL(url(path))), NO_MODIFICATION_ALLOWED_ERR) << path;
    EXPECT_EQ(codeOf(fs->removeFileAtURL(url(path))), NO_MODIFICATION_ALLOWED_ERR) << path;
  }
  EXPECT_TRUE(FileTestHost::exists(at("/keep.txt")));
}

struct RemovalFailure {
  const char* name;
  int errnum;
  int code;
};

// Runs with a fresh fixture for each error number, so a failure set by one case does not reach the
// next.
class RemovalFailures : public LocalFilesystemTest, public ::testing::WithParamInterface<RemovalFailure> {};

TEST_P(RemovalFailures, MapToCodesAndLog) {
  write("/f.txt", "x");
  // The file was written above and passes the existence check, so the code in the answer comes
  // from the removal step itself.
  host.files.fail(FileOperation::Remove, GetParam().errnum);
  PLMPluginResult result = fs->removeFileAtURL(url("/f.txt"));
  EXPECT_EQ(result.status(), PLMCommandStatus::IOError);
  EXPECT_EQ(codeOf(result), GetParam().code);
  // Counted before the recursive removal, which meets the same failure. The line holds the local
  // path, not the URL.
  EXPECT_EQ(host.log.startingWith("error removing filesystem entry at " + at("/f.txt") + ": ").size(), 1u);
  EXPECT_EQ(codeOf(fs->recursiveRemoveFileAtURL(url("/f.txt"))), GetParam().code);
}

// The three permission errors share one code, and errors without a code of their own, such as
// EBUSY and EIO, fall to ABORT_ERR. ENOENT can still happen for a file that was just found, if
// something else removes it in between.
INSTANTIATE_TEST_SUITE_P(Errors, RemovalFailures,
                         ::testing::Values(RemovalFailure{"missing", ENOENT, NOT_FOUND_ERR},
                                           RemovalFailure{"denied", EACCES, NO_MODIFICATION_ALLOWED_ERR},
                                           RemovalFailure{"not_permitted", EPERM, NO_MODIFICATION_ALLOWED_ERR},
                                           RemovalFailure{"read_only", EROFS, NO_MODIFICATION_ALLOWED_ERR},
                                           RemovalFailure{"busy", EBUSY, ABORT_ERR},
                                           RemovalFailure{"io", EIO, ABORT_ERR}),
                         [](const auto& info) { return info.param.name; });

// Listing ----------------------------------------------------------------------------------------

TEST_F(LocalFilesystemTest, ListsEveryName) {
  write("/d/a.txt", "x");
  write("/d/.hidden", "x");
  mkdir("/d/sub");
  PLMPluginResult result = fs->readEntriesAtURL(url("/d"));
  ASSERT_EQ(result.status(), PLMCommandStatus::OK);
  std::vector<std::string> listed;
  for (const Json& entry : *result.message()) {
    listed.push_back(entry["fullPath"].get<std::string>() + (entry["isDirectory"] == true ? " dir" : " file"));
  }
  // The system returns directory entries in no fixed order, so the list is sorted before it is
  // compared.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"/d/.hidden file", "/d/a.txt file", "/d/sub/ dir"}));
  mkdir("/empty");
  // An empty folder answers an empty array and not null, so a page can loop over the result
  // without a check.
  EXPECT_EQ(*fs->readEntriesAtURL(url("/empty")).message(), Json::array());
  EXPECT_EQ(codeOf(fs->readEntriesAtURL(url("/missing"))), NOT_FOUND_ERR);
  // A file cannot be listed and gets the same code as a missing folder.
  EXPECT_EQ(codeOf(fs->readEntriesAtURL(url("/d/a.txt"))), NOT_FOUND_ERR);
}

// The children's paths are built from a root that is itself a slash; cutting one character too
// many would lose the leading slash of the full path.
TEST_F(LocalFilesystemTest, ListingTheDeviceRootGivesAbsoluteFullPaths) {
  PLMLocalFilesystem device("root", "/", host.files);
  PLMPluginResult result = device.readEntriesAtURL(PLMFilesystemURL("plmfile://localhost/root/"));
  ASSERT_EQ(result.status(), PLMCommandStatus::OK);
  bool sawTmp = false;
  for (const Json& entry : *result.message()) {
    EXPECT_TRUE(entry["fullPath"].get<std::string>().starts_with("/")) << entry.dump();
    // Relies on /tmp, which Linux systems normally have. Finding it by its exact text also rules
    // out a doubled slash.
    if (entry["fullPath"] == "/tmp/") sawTmp = true;
  }
  EXPECT_TRUE(sawTmp);
}

// Truncation and writing -------------------------------------------------------------------------

TEST_F(LocalFilesystemTest, Truncation) {
  write("/f", "abcdef");
  PLMPluginResult cut = fs->truncateFileAtURL(url("/f"), 2);
  EXPECT_EQ(cut.status(), PLMCommandStatus::OK);
  // On success the result carries the new length, and codeOf simply reads the number out of the
  // result; 2 is no error code here.
  EXPECT_EQ(codeOf(cut), 2);
  EXPECT_EQ(FileTestHost::readText(at("/f")), "ab");
  EXPECT_EQ(codeOf(fs->truncateFileAtURL(url("/f"), 4)), 4);
  // Growing a file fills it with zero bytes. The explicit length is needed because the literal
  // would otherwise end at the first zero.
  EXPECT_EQ(FileTestHost::readText(at("/f")), std::string("ab\0\0", 4));

  // A missing file is not created and not reported: the answer is OK with length 0.
  PLMPluginResult missing = fs->truncateFileAtURL(url("/missing"), 3);
  EXPECT_EQ(missing.status(), PLMCommandStatus::OK);
  EXPECT_EQ(codeOf(missing), 0);
  EXPECT_FALSE(FileTestHost::exists(at("/missing")));

  mkdir("/d");
  EXPECT_EQ(codeOf(fs->truncateFileAtURL(url("/d"), 0)), INVALID_MODIFICATION_ERR) << "a directory is no file";
  host.files.fail(FileOperation::Truncate, ENOSPC);
  EXPECT_EQ(codeOf(fs->truncateFileAtURL(url("/f"), 1 << 20)), QUOTA_EXCEEDED_ERR);
  // The last argument names the step that fails. An error on opening is mapped to a permission
  // code, while the full disk above struck the truncation itself.
  host.files.fail(FileOperation::Truncate, EACCES, std::nullopt, "open");
  EXPECT_EQ(codeOf(fs->truncateFileAtURL(url("/f"), 0)), NO_MODIFICATION_ALLOWED_ERR);
}

Bytes bytesOf(const std::string& text) { return Bytes(std::vector<std::uint8_t>(text.begin(), text.end())); }

TEST_F(LocalFilesystemTest, Writing) {
  PLMPluginResult created = fs->writeToFileAtURL(url("/w.txt"), bytesOf("hello"), false);
  EXPECT_EQ(created.status(), PLMCommandStatus::OK);
  // The number is the count of bytes this call wrote. The append below therefore answers 2,
  // although the file is 7 bytes long by then.
  EXPECT_EQ(codeOf(created), 5);
  EXPECT_EQ(codeOf(fs->writeToFileAtURL(url("/w.txt"), bytesOf("!!"), true)), 2);
  EXPECT_EQ(FileTestHost::readText(at("/w.txt")), "hello!!");
  // Without append the old contents go completely: three bytes over seven leave three, with no
  // tail of the old text.
  fs->writeToFileAtURL(url("/w.txt"), bytesOf("new"), false);
  EXPECT_EQ(FileTestHost::readText(at("/w.txt")), "new");

  // With nothing to write the call returns early, so no file appears. The answer is a
  // floating-point zero, a number type the test pins.
  PLMPluginResult empty = fs->writeToFileAtURL(url("/untouched.txt"), Bytes(), false);
  EXPECT_EQ(empty.status(), PLMCommandStatus::OK);
  ASSERT_TRUE(empty.message() && empty.message()->is_number_float());
  EXPECT_EQ(empty.message()->get<double>(), 0.0);
  EXPECT_FALSE(FileTestHost::exists(at("/untouched.txt")));

  // Missing folders are not made. A failed write has status Error, unlike the IOError of look-ups
  // and removals, so the status is checked as well as the code.
  PLMPluginResult noFolder = fs->writeToFileAtURL(url("/no/such/dir.txt"), bytesOf("x"), false);
  EXPECT_EQ(noFolder.status(), PLMCommandStatus::Error);
  EXPECT_EQ(codeOf(noFolder), INVALID_MODIFICATION_ERR);
}

TEST_F(LocalFilesystemTest, AFullDiskIsReportedNotCountedAsWritten) {
  // ENOSPC has its own code, so a page can tell a full disk from other write errors such as EIO,
  // which share INVALID_MODIFICATION_ERR.
  host.files.fail(FileOperation::Write, ENOSPC);
  PLMPluginResult full = fs->writeToFileAtURL(url("/w.txt"), bytesOf("hello"), false);
  EXPECT_EQ(full.status(), PLMCommandStatus::Error);
  EXPECT_EQ(codeOf(full), QUOTA_EXCEEDED_ERR);
  host.files.fail(FileOperation::Write, EIO);
  EXPECT_EQ(codeOf(fs->writeToFileAtURL(url("/w.txt"), bytesOf("hello"), false)), INVALID_MODIFICATION_ERR);
}

// Copy and move ----------------------------------------------------------------------------------

struct CopyCase {
  const char* name;
  const char* source;
  const char* destination;
  const char* newName;
  bool copy;
  int code;  // 0: OK
  std::vector<std::string> present;  // local paths (under the root) that exist afterwards
  std::vector<std::string> absent;
};

class CopyAndMove : public LocalFilesystemTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyAndMove, Decides) {
  // Laid out anew for every case: two files, a folder with contents, an empty one, a full one, and
  // "/dirx", whose name begins with that of "/dir".
  write("/f.txt", "F");
  write("/other.txt", "O");
  write("/dir/inner.txt", "I");
  mkdir("/dir/deeper");
  mkdir("/empty");
  write("/full/keep.txt", "K");
  mkdir("/dirx");
  const CopyCase& c = GetParam();
  PLMPluginResult result = copy(c.source, c.destination, c.newName, c.copy);
  if (c.code == 0) {
    EXPECT_EQ(result.status(), PLMCommandStatus::OK) << result.argumentsAsJSON();
  } else {
    EXPECT_EQ(result.status(), PLMCommandStatus::IOError);
    EXPECT_EQ(codeOf(result), c.code) << result.argumentsAsJSON();
  }
  // The disk is checked after failures too, where the point is that the source is still there and
  // nothing was left at the target.
  for (const auto& path : c.present) EXPECT_TRUE(FileTestHost::exists(at(path))) << "present: " << path;
  for (const auto& path : c.absent) EXPECT_FALSE(FileTestHost::exists(at(path))) << "absent: " << path;
}

// A copy refuses an existing target, while a move may replace a file or an empty directory.
// Targets inside the source are refused by whole folder names, so "/dir/deeper/x" is caught but
// "/dirx/inner" and "/dir-copy" pass. The new name is resolved against the destination: from
// "/dir", "deeper/../../../x" goes down one and up three, which ends above the root. A name that
// resolves to the root itself is refused with the same code.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyAndMove,
    ::testing::Values(
        CopyCase{"copy_file", "/f.txt", "/dir", "g.txt", true, 0, {"/f.txt", "/dir/g.txt"}, {}},
        CopyCase{"move_file", "/f.txt", "/dir", "g.txt", false, 0, {"/dir/g.txt"}, {"/f.txt"}},
        CopyCase{"copy_onto_file", "/f.txt", "", "other.txt", true, PATH_EXISTS_ERR, {"/f.txt"}, {}},
        CopyCase{"move_onto_file_replaces", "/f.txt", "", "other.txt", false, 0, {"/other.txt"}, {"/f.txt"}},
        CopyCase{"copy_dir", "/dir", "/empty", "copy", true, 0, {"/dir/inner.txt", "/empty/copy/inner.txt"}, {}},
        CopyCase{"copy_dir_into_itself", "/dir", "/dir", "again", true, INVALID_MODIFICATION_ERR, {}, {"/dir/again"}},
        CopyCase{"copy_dir_into_its_subdir", "/dir", "/dir/deeper", "x", true, INVALID_MODIFICATION_ERR, {},
                 {"/dir/deeper/x"}},
        CopyCase{"move_dir_into_its_subdir", "/dir", "/dir/deeper", "x", false, INVALID_MODIFICATION_ERR,
                 {"/dir/inner.txt"}, {}},
        CopyCase{"copy_dir_to_prefixed_sibling", "/dir", "", "dir-copy", true, 0, {"/dir-copy/inner.txt"}, {}},
        CopyCase{"copy_dir_into_prefixed_sibling", "/dir", "/dirx", "inner", true, 0, {"/dirx/inner/inner.txt"}, {}},
        CopyCase{"copy_dir_onto_existing_dir", "/dir", "", "empty", true, PATH_EXISTS_ERR, {}, {"/empty/inner.txt"}},
        CopyCase{"move_dir_onto_empty_dir", "/dir", "", "empty", false, 0, {"/empty/inner.txt"}, {"/dir"}},
        CopyCase{"move_dir_onto_full_dir", "/dir", "", "full", false, INVALID_MODIFICATION_ERR,
                 {"/dir/inner.txt", "/full/keep.txt"}, {}},
        CopyCase{"copy_onto_itself", "/f.txt", "", "f.txt", true, INVALID_MODIFICATION_ERR, {"/f.txt"}, {}},
        CopyCase{"move_onto_itself", "/f.txt", "", "f.txt", false, INVALID_MODIFICATION_ERR, {"/f.txt"}, {}},
        CopyCase{"copy_dir_onto_file", "/dir", "", "f.txt", true, INVALID_MODIFICATION_ERR, {"/dir"}, {}},
        CopyCase{"move_file_onto_dir", "/f.txt", "", "empty", false, INVALID_MODIFICATION_ERR, {"/f.txt"}, {}},
        CopyCase{"missing_destination", "/f.txt", "/nowhere", "g.txt", true, NOT_FOUND_ERR, {}, {"/nowhere"}},
        CopyCase{"missing_source", "/none.txt", "/dir", "g.txt", true, NOT_FOUND_ERR, {}, {"/dir/g.txt"}},
        CopyCase{"name_climbs_out", "/f.txt", "/dir", "../../x", true, ENCODING_ERR, {"/f.txt"}, {}},
        CopyCase{"nested_name_climbs_out", "/f.txt", "/dir", "deeper/../../../x", false, ENCODING_ERR, {"/f.txt"}, {}},
        CopyCase{"name_is_the_root", "/dir", "/dir", "..", false, ENCODING_ERR, {"/dir/inner.txt"}, {}},
        CopyCase{"source_climbs_out", "/../../etc/hostname", "/dir", "h", true, ENCODING_ERR, {}, {"/dir/h"}},
        CopyCase{"destination_climbs_out", "/f.txt", "/../..", "f.txt", true, ENCODING_ERR, {"/f.txt"}, {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(LocalFilesystemTest, MovedOntoAFileTheFileIsReplacedInOneStep) {
  write("/f.txt", "F");
  write("/other.txt", "O");
  // Makes the move step fail. If the old target were deleted first and the source moved
  // afterwards, this failure would leave neither; the target still reading "O" shows that it was
  // not touched.
  host.files.fail(FileOperation::Move, EIO);
  EXPECT_EQ(codeOf(copy("/f.txt", "", "other.txt", false)), NOT_READABLE_ERR);
  EXPECT_EQ(FileTestHost::readText(at("/other.txt")), "O") << "a failed move keeps the old target";
  EXPECT_EQ(FileTestHost::readText(at("/f.txt")), "F");
  // The failure would also stop the second attempt, so it has to be cleared first.
  host.files.clearAll();
  EXPECT_EQ(copy("/f.txt", "", "other.txt", false).status(), PLMCommandStatus::OK);
  EXPECT_EQ(FileTestHost::readText(at("/other.txt")), "F");
}

// The entry in the answer is for the new place. Its kind follows the source, hence the slash at
// the end of "/twin/".
TEST_F(LocalFilesystemTest, CopiedEntryDescribesTheTarget) {
  write("/dir/inner.txt", "I");
  Json entry = *copy("/dir", "", "twin", true).message();
  EXPECT_EQ(entry["fullPath"], "/twin/");
  EXPECT_EQ(entry["isDirectory"], true);
  EXPECT_EQ(entry["name"], "twin");
  EXPECT_EQ(FileTestHost::readText(at("/twin/inner.txt")), "I");
}

struct CopyFailure {
  const char* name;
  int errnum;
  bool copy;
  int code;
};

class CopyFailures : public LocalFilesystemTest, public ::testing::WithParamInterface<CopyFailure> {};

TEST_P(CopyFailures, MapToCodes) {
  write("/f.txt", "F");
  // Copy and move are separate operations of the file manager, so the failure has to be set on the
  // one that the case uses.
  host.files.fail(GetParam().copy ? FileOperation::Copy : FileOperation::Move, GetParam().errnum);
  PLMPluginResult result = copy("/f.txt", "", "g.txt", GetParam().copy);
  EXPECT_EQ(result.status(), PLMCommandStatus::IOError);
  EXPECT_EQ(codeOf(result), GetParam().code);
  EXPECT_TRUE(FileTestHost::exists(at("/f.txt")));
  // A failed operation must not leave a partial target behind, as the next try would then meet an
  // existing file.
  EXPECT_FALSE(FileTestHost::exists(at("/g.txt")));
}

// A full disk and an exceeded quota give one code, and so do the two permission errors. EXDEV, a
// move between devices, has no special handling here and gets the general code.
INSTANTIATE_TEST_SUITE_P(Errors, CopyFailures,
                         ::testing::Values(CopyFailure{"copy_full", ENOSPC, true, QUOTA_EXCEEDED_ERR},
                                           CopyFailure{"copy_quota", EDQUOT, true, QUOTA_EXCEEDED_ERR},
                                           CopyFailure{"copy_io", EIO, true, NOT_READABLE_ERR},
                                           CopyFailure{"copy_denied", EACCES, true, NO_MODIFICATION_ALLOWED_ERR},
                                           CopyFailure{"copy_other", EBUSY, true, INVALID_MODIFICATION_ERR},
                                           CopyFailure{"move_full", ENOSPC, false, QUOTA_EXCEEDED_ERR},
                                           CopyFailure{"move_denied", EPERM, false, NO_MODIFICATION_ALLOWED_ERR},
                                           CopyFailure{"move_other", EXDEV, false, INVALID_MODIFICATION_ERR}),
                         [](const auto& info) { return info.param.name; });

// A file system of another kind whose items read as fixed bytes.
class BytesFilesystem final : public PLMAssetLibraryFilesystem {
 public:
  BytesFilesystem() : PLMAssetLibraryFilesystem("assets-library") {}
  void readFileAtURL(const PLMFilesystemURL&, std::int64_t start, std::int64_t end, ReadCallback callback) override {
    ++reads;
    // The receiving side has to ask for the whole item, from 0 to the open end of -1, because a
    // copy cannot be built from a part.
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, -1);
    // A failed read hands over neither data nor type, just the code that the copy then has to pass
    // on.
    if (missing) return callback(std::nullopt, std::nullopt, NOT_FOUND_ERR);
    callback(Bytes(std::vector<std::uint8_t>{'p', 'n', 'g'}), "image/png", 0);
  }
  bool missing = false;
  int reads = 0;
};

TEST_F(LocalFilesystemTest, CopiesFromAnotherKindOfFileSystemAreWrittenWhole) {
  mkdir("/pics");
  auto library = std::make_shared<BytesFilesystem>();
  const PLMFilesystemURL asset("assets-library://asset/asset.PNG?id=1&ext=PNG");
  std::optional<PLMPluginResult> answer;
  // A move is asked for here, yet between different kinds the work is done by reading the bytes
  // and writing them to the target. The type of the source plays no part in the target's name.
  fs->copyFileToURL(url("/pics"), "a.png", library, asset, false, [&](PLMPluginResult r) { answer = r; });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status(), PLMCommandStatus::OK);
  EXPECT_EQ((*answer->message())["fullPath"], "/pics/a.png");
  EXPECT_EQ(FileTestHost::readText(at("/pics/a.png")), "png");

  // The code of the failed read reaches the caller unchanged.
  library->missing = true;
  fs->copyFileToURL(url("/pics"), "b.png", library, asset, true, [&](PLMPluginResult r) { answer = r; });
  EXPECT_EQ(codeOf(*answer), NOT_FOUND_ERR);

  library->missing = false;
  // The bytes are written in one atomic step, so a full disk leaves no partial "c.png". The code
  // is ABORT_ERR here, not the quota code that an ordinary write gives for the same error.
  host.files.fail(FileOperation::WriteAtomically, ENOSPC);
  fs->copyFileToURL(url("/pics"), "c.png", library, asset, true, [&](PLMPluginResult r) { answer = r; });
  EXPECT_EQ(codeOf(*answer), ABORT_ERR);
  EXPECT_FALSE(FileTestHost::exists(at("/pics/c.png")));
}

// Reading ----------------------------------------------------------------------------------------

struct ReadCase {
  const char* name;
  // The start is inclusive and the end exclusive, so 2 to 5 is three bytes; an end of -1 reads to
  // the end of the file.
  std::int64_t start;
  std::int64_t end;
  const char* expected;
};

class Reading : public LocalFilesystemTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(Reading, Ranges) {
  // Eight bytes, so that ranges can lie inside, across and beyond the end.
  write("/r.txt", "abcdefgh");
  Read outcome = read("/r.txt", GetParam().start, GetParam().end);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.text(), GetParam().expected);
  EXPECT_EQ(outcome.mimeType, "text/plain");
}

// An end below the start is treated as open. With a negative start the length is worked out first:
// 3 - (-2) = 5 bytes, then read from offset 0, which gives "abcde". For the smallest 64-bit start
// the same subtraction does not fit in 64 bits, so the length has to be limited and not wrap round
// to a negative number.
INSTANTIATE_TEST_SUITE_P(
    Ranges, Reading,
    ::testing::Values(ReadCase{"whole", 0, -1, "abcdefgh"}, ReadCase{"nothing", 0, 0, ""},
                      ReadCase{"middle", 2, 5, "cde"}, ReadCase{"past_the_end", 6, 100, "gh"},
                      ReadCase{"start_beyond_end", 20, -1, ""}, ReadCase{"end_below_start_reads_to_end", 5, 2, "fgh"},
                      ReadCase{"negative_start_reads_from_zero", -2, 3, "abcde"},
                      ReadCase{"huge_end", 1, std::numeric_limits<std::int64_t>::max(), "bcdefgh"},
                      ReadCase{"huge_span", std::numeric_limits<std::int64_t>::min(), 4, "abcdefgh"}),
    [](const auto& info) { return info.param.name; });

TEST_F(LocalFilesystemTest, ReadFailures) {
  Read missing = read("/missing.png", 0, -1);
  EXPECT_EQ(missing.code, NOT_FOUND_ERR);
  EXPECT_FALSE(missing.data);
  EXPECT_EQ(missing.mimeType, "image/png") << "the MIME type is still set";

  write("/x.zzqq", "x");
  EXPECT_EQ(read("/x.zzqq", 0, -1).mimeType, "*/*");

  host.files.fail(FileOperation::Read, EIO);
  EXPECT_EQ(read("/x.zzqq", 0, -1).code, NOT_READABLE_ERR) << "opened, then failed";
  // Failing to open counts as not found, even for a file that exists, while an error after opening
  // counts as not readable.
  host.files.fail(FileOperation::Read, EACCES, std::nullopt, "open");
  EXPECT_EQ(read("/x.zzqq", 0, -1).code, NOT_FOUND_ERR);
  // The injected failure is cleared so that the directory below fails by itself: on Linux it can
  // be opened for reading, but reading from it gives an error.
  host.files.clearAll();
  mkdir("/d");
  EXPECT_EQ(read("/d", 0, -1).code, NOT_READABLE_ERR);
  EXPECT_EQ(read("/../../etc/passwd", 0, -1).code, ENCODING_ERR);
}

// Metadata ---------------------------------------------------------------------------------------

TEST_F(LocalFilesystemTest, Metadata) {
  write("/m.txt", "12345");
  // Gives the file a known recent time, so the lower bound below holds. A time in seconds would be
  // about a thousand times too small to pass it.
  std::filesystem::last_write_time(at("/m.txt"), std::filesystem::file_time_type::clock::now());
  PLMPluginResult file = metadata("/m.txt");
  ASSERT_EQ(file.status(), PLMCommandStatus::OK);
  // Refers into the result above, which therefore has to stay alive while the record is read.
  const Json& record = *file.message();
  EXPECT_EQ(record["size"], 5);
  EXPECT_EQ(record["fullPath"], "/m.txt");
  EXPECT_EQ(record["name"], "m.txt");
  // The type is left empty even for a .txt file, for which reading does report a type.
  EXPECT_EQ(record["type"], "");
  ASSERT_TRUE(record.contains("lastModifiedDate"));
  EXPECT_GT(record["lastModifiedDate"].get<double>(), 1.6e12) << "milliseconds";

  mkdir("/d");
  PLMPluginResult dir = metadata("/d");
  // The size of a directory is given as 0, whatever the disk reports for it.
  EXPECT_EQ((*dir.message())["size"], 0);
  EXPECT_EQ((*dir.message())["type"], "");

  PLMPluginResult missing = metadata("/missing");
  // Metadata failures have status Error and not IOError, and they leave one line in the log.
  EXPECT_EQ(missing.status(), PLMCommandStatus::Error);
  EXPECT_EQ(codeOf(missing), NOT_FOUND_ERR);
  EXPECT_EQ(host.log.startingWith("error getting metadata: ").size(), 1u);

  // The file exists, so this error is not a missing item and falls to the general code.
  host.files.fail(FileOperation::Attributes, EACCES);
  EXPECT_EQ(codeOf(metadata("/m.txt")), ABORT_ERR);
}

// MIME types -------------------------------------------------------------------------------------

// Types as another platform's tables might answer them.
class TypeTable final : public FileManagerWrapper {
 public:
  using FileManagerWrapper::FileManagerWrapper;
  // Three situations in one table: "png" has an identifier with a type, "m4a" has an identifier
  // without one, and other extensions have no identifier.
  std::optional<std::string> typeIdentifierForExtension(const std::string& extension) override {
    if (extension == "m4a") return "com.example.m4a-audio";
    if (extension == "png") return "public.png";
    return std::nullopt;
  }
  std::optional<std::string> preferredMimeType(const std::string& identifier) override {
    if (identifier == "public.png") return "image/png";
    return std::nullopt;
  }
};

TEST_F(LocalFilesystemTest, MimeTypesWithTheirFallbacks) {
  TypeTable table(host.files);
  EXPECT_EQ(PLMLocalFilesystem::getMimeTypeFromPath(table, "/a.png"), "image/png");
  EXPECT_EQ(PLMLocalFilesystem::getMimeTypeFromPath(table, "/a.m4a"), "audio/mp4");
  EXPECT_EQ(PLMLocalFilesystem::getMimeTypeFromPath(table, "/a.wav"), "audio/wav");
  EXPECT_EQ(PLMLocalFilesystem::getMimeTypeFromPath(table, "/a.xcss"), "text/css");
  EXPECT_EQ(PLMLocalFilesystem::getMimeTypeFromPath(table, "/a.CSS"), std::nullopt) << "case-sensitive";
  EXPECT_EQ(PLMLocalFilesystem::getMimeTypeFromPath(table, "/a.bin"), std::nullopt);
  EXPECT_EQ(PLMLocalFilesystem::getMimeTypeFromPath(table, std::nullopt), std::nullopt);
}

TEST_F(LocalFilesystemTest, MimeTypesFromTheSharedDatabase) {
  // The types come from the system's shared MIME database, which minimal machines may lack, so the
  // test is skipped there instead of failing.
  if (!std::filesystem::exists("/usr/share/mime/globs2")) GTEST_SKIP() << "no shared MIME database";
  EXPECT_EQ(PLMLocalFilesystem::getMimeTypeFromPath(host.files, "/img.png"), "image/png");
  EXPECT_EQ(PLMLocalFilesystem::getMimeTypeFromPath(host.files, "/s.css"), "text/css");
  EXPECT_EQ(PLMLocalFilesystem::getMimeTypeFromPath(host.files, "/index.html"), "text/html");
  // Upper case is matched here by the database, unlike in the built-in table above.
  EXPECT_EQ(PLMLocalFilesystem::getMimeTypeFromPath(host.files, "/photo.JPG"), "image/jpeg");
  EXPECT_EQ(PLMLocalFilesystem::getMimeTypeFromPath(host.files, "/x.zzqq"), std::nullopt);
  EXPECT_EQ(PLMLocalFilesystem::getMimeTypeFromPath(host.files, "/noextension"), std::nullopt);
}

}  // namespace
}  // namespace pelmora
