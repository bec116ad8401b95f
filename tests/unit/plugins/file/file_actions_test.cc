/*
 * Calls the file plugin's actions by name with JSON arguments and compares the status, the message
 * and the state of the disk. The fixture starts a test host, and its tests put files straight into
 * the host's folders, then reach them through plmfile or file URLs. A table of bad arguments
 * checks that a call still gets exactly one answer, and that it is an error. The last test skips
 * the fixture's shortcut and sends a batch through the command queue, then looks for the answer
 * among the scripts given to the engine.
 */
#include "bridge/command_queue.h"
#include "fakes/file_test_host.h"
#include "plugins/file/file_error.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace pelmora {
namespace {

using testing::codeOf;
using testing::FileOperation;
using testing::FileTestHost;

class FileActions : public ::testing::Test {
 protected:
  void SetUp() override { host.start(); }
  // persistent() and docs() name the same file from two sides, as a URL and as a path on disk.
  // Neither call site gets escaping done for it by docs(): "/a%20b.txt" in the URL stands for "/a
  // b.txt" on disk. The path given to docs() needs its leading slash, since it is simply appended.
  std::string persistent(const std::string& path = "") const { return FileTestHost::url("persistent", path); }
  std::string docs(const std::string& path) const { return host.documents() + path; }
  PLMPluginResult call(const std::string& action, Json arguments) { return host.callOne(action, std::move(arguments)); }

  FileTestHost host;
};

// Prints the whole answer when a check fails, because the status and code alone do not show which
// message came back.
void expectError(const PLMPluginResult& result, PLMCommandStatus status, int code) {
  EXPECT_EQ(result.status(), status) << result.argumentsAsJSON();
  EXPECT_EQ(codeOf(result), code) << result.argumentsAsJSON();
}

// Requesting file systems ------------------------------------------------------------------------

TEST_F(FileActions, RequestFileSystem) {
  // The first argument is the position of a file system in the list that requestAllFileSystems
  // returns, and the second is the space wanted.
  PLMPluginResult result = call("requestFileSystem", {1, 0});
  ASSERT_EQ(result.status(), PLMCommandStatus::OK);
  const Json& record = *result.message();
  EXPECT_EQ(record["name"], "persistent");
  EXPECT_EQ(record["root"]["fullPath"], "/");
  EXPECT_EQ(record["root"]["name"], "/");
  EXPECT_EQ(record["root"]["isDirectory"], true);
  EXPECT_EQ(record["root"]["filesystemName"], "persistent");
  EXPECT_EQ(record["root"]["nativeURL"], "file://" + host.documents() + "/");
}

TEST_F(FileActions, RequestFileSystemOutOfRange) {
  // With ten file systems, 10 is the first index past the end. 1 << 40 has only zeros in its low
  // 32 bits, so cutting it to 32 bits would turn it into the valid index 0.
  for (Json type : {Json(10), Json(-1), Json(1LL << 40)}) {
    expectError(call("requestFileSystem", {type, 0}), PLMCommandStatus::Error, NOT_FOUND_ERR);
  }
  // Counted before the calls below, which are refused for the type of the parameter: a "1" given
  // as text is not converted to a number.
  EXPECT_EQ(host.log.count("No filesystem of type requested"), 3u);
  EXPECT_EQ(call("requestFileSystem", {"1", 0}).status(), PLMCommandStatus::Error);
  EXPECT_EQ(*call("requestFileSystem", {"1", 0}).message(), "Invalid parameter type");
}

TEST_F(FileActions, RequestFileSystemChecksTheFreeSpace) {
  // The limit is inclusive: a request for 1000 passes with 1000 free, and 1001 does not. As an
  // unsigned number -1 becomes huge, so it exceeds the quota and does not slip under it.
  host.files.setFreeSpace(1000);
  EXPECT_EQ(call("requestFileSystem", {0, 1000}).status(), PLMCommandStatus::OK);
  expectError(call("requestFileSystem", {0, 1001}), PLMCommandStatus::IOError, QUOTA_EXCEEDED_ERR);
  // The size is taken as unsigned.
  expectError(call("requestFileSystem", {0, -1}), PLMCommandStatus::IOError, QUOTA_EXCEEDED_ERR);
  // Unknown free space turns the check off, so even the huge request from above is accepted.
  host.files.setFreeSpace(std::nullopt);
  EXPECT_EQ(call("requestFileSystem", {0, -1}).status(), PLMCommandStatus::OK) << "skipped when unknown";
  host.files.forwardFreeSpace();
  EXPECT_EQ(call("requestFileSystem", {2, 1}).status(), PLMCommandStatus::OK) << "the real volume has a byte free";
}

TEST_F(FileActions, RequestAllFileSystems) {
  PLMPluginResult result = call("requestAllFileSystems", Json::array());
  // The order is part of what is checked, because requestFileSystem picks by the same index: 0 is
  // temporary, 1 persistent and 2 the photo library.
  ASSERT_EQ(result.message()->size(), 10u);
  EXPECT_EQ((*result.message())[0]["filesystemName"], "temporary");
  EXPECT_EQ((*result.message())[2]["filesystemName"], "assets-library");
  EXPECT_EQ((*result.message())[2]["nativeURL"], "assets-library://");
  EXPECT_EQ((*result.message())[9]["nativeURL"], "file:///");
  for (const Json& root : *result.message()) EXPECT_EQ(root["fullPath"], "/");
}

TEST_F(FileActions, RequestAllPaths) {
  PLMPluginResult result = call("requestAllPaths", Json::array());
  ASSERT_EQ(result.status(), PLMCommandStatus::OK);
  const Json& paths = *result.message();
  EXPECT_EQ(paths["applicationDirectory"], "file://" + host.bundle + "/");
  EXPECT_EQ(paths["applicationStorageDirectory"], "file://" + host.home + "/");
  EXPECT_EQ(paths["dataDirectory"], "file://" + host.home + "/Library/NoCloud/");
  EXPECT_EQ(paths["syncedDataDirectory"], "file://" + host.home + "/Library/Cloud/");
  EXPECT_EQ(paths["documentsDirectory"], "file://" + host.documents() + "/");
  EXPECT_EQ(paths["cacheDirectory"], "file://" + host.home + "/Library/Caches/");
  EXPECT_EQ(paths["tempDirectory"], "file://" + host.temporary() + "/");
  // Together with the seven comparisons above, this catches an added path as well as a changed
  // one.
  EXPECT_EQ(paths.size(), 7u);
  // The reported folder must really be there, not just be named in the answer.
  EXPECT_TRUE(std::filesystem::is_directory(host.home + "/Library/Cloud"));
}

// Resolving URLs ---------------------------------------------------------------------------------

TEST_F(FileActions, ResolveLocalFileSystemURI) {
  // The space in the name lets the test try the escaped and the raw form of the URL, both of which
  // lead to this file.
  FileTestHost::writeText(docs("/a b.txt"), "x");
  PLMPluginResult plain = call("resolveLocalFileSystemURI", {persistent("/a%20b.txt")});
  ASSERT_EQ(plain.status(), PLMCommandStatus::OK);
  EXPECT_EQ((*plain.message())["fullPath"], "/a b.txt");
  EXPECT_EQ((*call("resolveLocalFileSystemURI", {persistent("/a b.txt")}).message())["name"], "a b.txt");
  // A file URL inside the documents folder is mapped back to the file system that holds it, so the
  // entry says persistent.
  PLMPluginResult fileURL = call("resolveLocalFileSystemURI", {"file://" + docs("/a%20b.txt")});
  EXPECT_EQ((*fileURL.message())["filesystemName"], "persistent");
  expectError(call("resolveLocalFileSystemURI", {persistent("/missing")}), PLMCommandStatus::IOError, NOT_FOUND_ERR);
  // There is no such asset, yet the URI resolves, since photo library entries are made from the
  // URL alone.
  EXPECT_EQ(call("resolveLocalFileSystemURI", {"assets-library://asset/asset.JPG?id=1&ext=JPG"}).status(),
            PLMCommandStatus::OK);
}

TEST_F(FileActions, ResolveRefusals) {
  // Covers a broken escape, an unknown file system, a foreign scheme, a wrong host, two values
  // that are not text, and a relative text whose %E9 decodes to a byte that is not valid UTF-8 by
  // itself. The status is Error here, whereas a well-formed URL to a missing file gives IOError.
  for (Json argument : {Json(persistent("/bad%zz")), Json(FileTestHost::url("nowhere", "/a")), Json("http://x/a"),
                        Json("plmfile://elsewhere/persistent/a"), Json(nullptr), Json(5), Json("latin%E9")}) {
    expectError(call("resolveLocalFileSystemURI", {argument}), PLMCommandStatus::Error, ENCODING_ERR);
  }
}

// Entries ----------------------------------------------------------------------------------------

TEST_F(FileActions, GetDirectoryForcesTheDirectoryKind) {
  PLMPluginResult made = call("getDirectory", {persistent("/"), "made", {{"create", true}}});
  ASSERT_EQ(made.status(), PLMCommandStatus::OK);
  EXPECT_EQ((*made.message())["isDirectory"], true);
  EXPECT_TRUE(std::filesystem::is_directory(docs("/made")));
  // Without options nothing is created, so this call succeeds only because the folder was made
  // above.
  EXPECT_EQ(call("getDirectory", {persistent("/"), "made"}).status(), PLMCommandStatus::OK) << "two arguments";
  EXPECT_EQ(call("getDirectory", {persistent("/"), "made", {{"getDir", 0}}}).status(), PLMCommandStatus::OK)
      << "getDir is forced whatever the page sent";
  FileTestHost::writeText(docs("/plain.txt"), "x");
  // The name exists but belongs to a file, which is reported as a wrong kind and not as missing.
  expectError(call("getDirectory", {persistent("/"), "plain.txt"}), PLMCommandStatus::IOError, TYPE_MISMATCH_ERR);
}

TEST_F(FileActions, GetFileCreatesAndFinds) {
  PLMPluginResult made = call("getFile", {persistent(""), "n.txt", {{"create", true}}});
  ASSERT_EQ(made.status(), PLMCommandStatus::OK);
  EXPECT_EQ((*made.message())["fullPath"], "/n.txt");
  EXPECT_TRUE(FileTestHost::exists(docs("/n.txt")));
  // The file made by the first call is what makes this one fail: create alone accepts an existing
  // file, while create with exclusive does not.
  expectError(call("getFile", {persistent(""), "n.txt", {{"create", true}, {"exclusive", true}}}),
              PLMCommandStatus::IOError, PATH_EXISTS_ERR);
  // The base folder may also be given as a file URL, here without a trailing slash.
  EXPECT_EQ(call("getFile", {"file://" + host.documents(), "n.txt"}).status(), PLMCommandStatus::OK);
}

TEST_F(FileActions, ParentMetadataListingAndFlag) {
  FileTestHost::writeText(docs("/d/f.txt"), "abc");
  // The parent's fullPath ends with a slash, unlike that of a file.
  EXPECT_EQ((*call("getParent", {persistent("/d/f.txt")}).message())["fullPath"], "/d/");
  PLMPluginResult metadata = call("getFileMetadata", {persistent("/d/f.txt")});
  EXPECT_EQ((*metadata.message())["size"], 3);
  PLMPluginResult listing = call("readEntries", {persistent("/d")});
  ASSERT_EQ(listing.message()->size(), 1u);
  EXPECT_EQ((*listing.message())[0]["name"], "f.txt");
  EXPECT_EQ(call("setMetadata", {persistent("/d/f.txt"), nullptr}).status(), PLMCommandStatus::Error);
}

TEST_F(FileActions, RemovalOfARootIsRefused) {
  FileTestHost::writeText(docs("/keep.txt"), "x");
  // The root is tried in three spellings, "/", "" and "/.", so the refusal must not depend on
  // comparing the text with a single slash. The surviving file shows that nothing was deleted
  // before the refusal, and its later removal shows that remove works below the root.
  expectError(call("remove", {persistent("/")}), PLMCommandStatus::IOError, NO_MODIFICATION_ALLOWED_ERR);
  expectError(call("removeRecursively", {persistent("")}), PLMCommandStatus::IOError, NO_MODIFICATION_ALLOWED_ERR);
  expectError(call("removeRecursively", {persistent("/.")}), PLMCommandStatus::IOError, NO_MODIFICATION_ALLOWED_ERR);
  EXPECT_TRUE(FileTestHost::exists(docs("/keep.txt")));
  EXPECT_EQ(call("remove", {persistent("/keep.txt")}).status(), PLMCommandStatus::OK);
  EXPECT_FALSE(FileTestHost::exists(docs("/keep.txt")));
}

TEST_F(FileActions, CopyToTakesItsNameFromTheSource) {
  // The percent sign in the name shows whether the name is decoded exactly once: the URL has
  // a%25b.txt, while the copy and its fullPath must have a%b.txt.
  FileTestHost::writeText(docs("/src/a%b.txt"), "A");
  std::filesystem::create_directories(docs("/dst"));
  PLMPluginResult copied = call("copyTo", {persistent("/src/a%25b.txt"), persistent("/dst")});
  ASSERT_EQ(copied.status(), PLMCommandStatus::OK) << copied.argumentsAsJSON();
  EXPECT_EQ((*copied.message())["fullPath"], "/dst/a%b.txt");
  EXPECT_EQ(FileTestHost::readText(docs("/dst/a%b.txt")), "A");

  PLMPluginResult renamed = call("copyTo", {persistent("/src/a%25b.txt"), persistent("/dst"), "b.txt"});
  EXPECT_EQ((*renamed.message())["name"], "b.txt");
  // A null name is not the same as no name. Left out, the name comes from the source; given as
  // null, the call is refused, as is a name with a colon.
  expectError(call("copyTo", {persistent("/src/a%25b.txt"), persistent("/dst"), nullptr}), PLMCommandStatus::IOError,
              ENCODING_ERR);
  expectError(call("copyTo", {persistent("/src/a%25b.txt"), persistent("/dst"), "c:d"}), PLMCommandStatus::IOError,
              ENCODING_ERR);
  // An absent or null URL counts as not found, while a URL that names an unknown file system is an
  // encoding error.
  expectError(call("copyTo", {persistent("/src/a%25b.txt")}), PLMCommandStatus::IOError, NOT_FOUND_ERR);
  expectError(call("moveTo", {nullptr, persistent("/dst")}), PLMCommandStatus::IOError, NOT_FOUND_ERR);
  expectError(call("moveTo", {FileTestHost::url("nowhere", "/x"), persistent("/dst")}), PLMCommandStatus::IOError,
              ENCODING_ERR);
}

TEST_F(FileActions, MoveBetweenFileSystems) {
  FileTestHost::writeText(host.temporary() + "/t.txt", "T");
  // The entry returned belongs to the destination file system. The checks after it cover both
  // halves of a move: the content arrives under the new name and the source is gone.
  PLMPluginResult moved = call("moveTo", {FileTestHost::url("temporary", "/t.txt"), persistent("/"), "kept.txt"});
  ASSERT_EQ(moved.status(), PLMCommandStatus::OK) << moved.argumentsAsJSON();
  EXPECT_EQ((*moved.message())["filesystemName"], "persistent");
  EXPECT_EQ(FileTestHost::readText(docs("/kept.txt")), "T");
  EXPECT_FALSE(FileTestHost::exists(host.temporary() + "/t.txt"));
}

TEST_F(FileActions, ExistenceTestsTakeLocalPaths) {
  FileTestHost::writeText(docs("/e.txt"), "x");
  // codeOf reads the number in the message, which here is the answer itself: 1 for yes and 0 for
  // no.
  EXPECT_EQ(codeOf(call("testFileExists", {docs("/e.txt")})), 1);
  // testFileExists says yes to a folder too, so it does not tell files from folders.
  // testDirectoryExists does, as its answer for e.txt below shows.
  EXPECT_EQ(codeOf(call("testFileExists", {host.documents()})), 1);
  EXPECT_EQ(codeOf(call("testFileExists", {persistent("/e.txt")})), 0) << "a URL is no local path";
  EXPECT_EQ(codeOf(call("testFileExists", {docs("/none")})), 0);
  // A missing argument counts as a path that does not exist, whereas an argument of the wrong
  // type, as in the last check, is an error.
  EXPECT_EQ(codeOf(call("testFileExists", Json::array())), 0);
  EXPECT_EQ(codeOf(call("testDirectoryExists", {host.documents()})), 1);
  EXPECT_EQ(codeOf(call("testDirectoryExists", {docs("/e.txt")})), 0);
  EXPECT_EQ(call("testDirectoryExists", {{{"path", "/"}}}).status(), PLMCommandStatus::Error);
}

TEST_F(FileActions, FreeDiskSpaceIsText) {
  host.files.setFreeSpace(123456789012345ULL);
  EXPECT_EQ(*call("getFreeDiskSpace", Json::array()).message(), "123456789012345");
  // Unknown space is reported as "0", the same text a full disk would give, although
  // requestFileSystem treats it as no limit.
  host.files.setFreeSpace(std::nullopt);
  EXPECT_EQ(*call("getFreeDiskSpace", Json::array()).message(), "0");
}

TEST_F(FileActions, LocalFilesystemPath) {
  // The path is worked out from the URL alone: no file is created here, and the answer still
  // comes.
  EXPECT_EQ(*call("_getLocalFilesystemPath", {persistent("/a/b.txt")}).message(), docs("/a/b.txt"));
  // An unknown file system, a path that climbs above its root and a value that is not text share
  // one message, so the caller cannot tell them apart.
  for (Json argument : {Json(FileTestHost::url("nowhere", "/a")), Json(persistent("/../../etc/passwd")), Json(7)}) {
    PLMPluginResult refused = call("_getLocalFilesystemPath", {argument});
    EXPECT_EQ(refused.status(), PLMCommandStatus::Error);
    EXPECT_EQ(*refused.message(), "Cannot resolve URL to a file");
  }
}

// Every action answers once, with an error, whatever it is given.
struct BadCall {
  // One call with bad arguments. The name only labels the test and need not repeat the action, as
  // in resolve_empty.
  const char* name;
  const char* action;
  Json arguments;
};

class BadArguments : public FileActions, public ::testing::WithParamInterface<BadCall> {};

TEST_P(BadArguments, AnswerWithAnError) {
  // Uses call and not callOne, so that the number of answers can be checked: a missing or a second
  // answer fails here.
  std::vector<PLMPluginResult> results = host.call(GetParam().action, GetParam().arguments);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NE(results[0].status(), PLMCommandStatus::OK) << results[0].argumentsAsJSON();
  // NoResult differs from OK and would pass the check above, so it needs its own.
  EXPECT_NE(results[0].status(), PLMCommandStatus::NoResult);
}

// A well-formed URL whose file system does not exist, so these rows get past parsing and fail at
// the lookup.
const Json kUnknown = FileTestHost::url("nowhere", "/x");

// The rows go wrong in one of a few ways: no arguments, a value of the wrong type, or an unknown
// file system. In these initializer lists {{"a", 1}} is a map and {{{"a", 1}}} is a list holding
// that map, so dropping a pair of braces changes what the action receives.
INSTANTIATE_TEST_SUITE_P(
    Actions, BadArguments,
    ::testing::Values(
        BadCall{"getFile_empty", "getFile", Json::array()}, BadCall{"getFile_number", "getFile", {5, "a"}},
        BadCall{"getFile_unknown", "getFile", {kUnknown, "a"}},
        BadCall{"getFile_path_number", "getFile", {"plmfile://localhost/persistent/", 5}},
        BadCall{"getDirectory_empty", "getDirectory", Json::array()},
        BadCall{"getParent_map", "getParent", {{{"a", 1}}}}, BadCall{"getParent_unknown", "getParent", {kUnknown}},
        BadCall{"setMetadata_unknown", "setMetadata", {kUnknown, {{"com.apple.MobileBackup", 1}}}},
        BadCall{"remove_empty", "remove", Json::array()}, BadCall{"remove_unknown", "remove", {kUnknown}},
        BadCall{"removeRecursively_list", "removeRecursively", {{1, 2}}},
        BadCall{"copyTo_numbers", "copyTo", {1, 2, 3}}, BadCall{"copyTo_unknown_dest", "copyTo",
                                                                 {"plmfile://localhost/persistent/a", kUnknown}},
        BadCall{"moveTo_name_number", "moveTo", {"plmfile://localhost/persistent/a", "plmfile://localhost/persistent/", 4}},
        BadCall{"getFileMetadata_unknown", "getFileMetadata", {kUnknown}},
        BadCall{"getFileMetadata_empty", "getFileMetadata", Json::array()},
        BadCall{"readEntries_unknown", "readEntries", {kUnknown}}, BadCall{"readEntries_true", "readEntries", {true}},
        BadCall{"requestFileSystem_map", "requestFileSystem", {{{"a", 1}}, 0}},
        BadCall{"resolve_empty", "resolveLocalFileSystemURI", Json::array()},
        BadCall{"testFileExists_number", "testFileExists", {12}},
        BadCall{"localPath_empty", "_getLocalFilesystemPath", Json::array()},
        BadCall{"readAsText_unknown", "readAsText", {kUnknown, "UTF-8", 0, 1}},
        BadCall{"readAsText_start_text", "readAsText", {"plmfile://localhost/persistent/a", "UTF-8", "0", 1}},
        BadCall{"readAsDataURL_unknown", "readAsDataURL", {kUnknown, 0, -1}},
        BadCall{"readAsArrayBuffer_end_map", "readAsArrayBuffer", {"plmfile://localhost/persistent/a", 0, {{"a", 1}}}},
        BadCall{"readAsBinaryString_empty", "readAsBinaryString", Json::array()},
        BadCall{"truncate_unknown", "truncate", {kUnknown, 0}},
        BadCall{"truncate_size_text", "truncate", {"plmfile://localhost/persistent/a", "big"}},
        BadCall{"write_unknown", "write", {kUnknown, "x", 0}},
        BadCall{"write_position_text", "write", {"plmfile://localhost/persistent/a", "x", "0"}},
        BadCall{"write_empty", "write", Json::array()}),
    [](const auto& info) { return info.param.name; });

// Through the real host: the page's batch reaches the service and the answer the page.
TEST(FileThroughTheBridge, ABatchEntryIsAnswered) {
  // Builds its own host and registers the plugin in the controller's map instead of calling
  // start(). The map key is the lower-case "file", while the batch below names the service "File".
  FileTestHost host;
  (*host.controller->pluginsMap())["file"] = "PLMFile";
  FileTestHost::writeText(host.documents() + "/hello.txt", "hi");
  // A batch is a JSON list of calls, here with one: callback id, service, action and arguments.
  // The range from 0 to 2 covers both bytes of "hi".
  host.controller->commandQueue()->enqueueCommandBatch(
      R"([["File7","File","readAsText",["plmfile://localhost/persistent/hello.txt","UTF-8",0,2]]])");
  host.controller->commandQueue()->executePending();
  // Lets outstanding work finish before the scripts are searched, since the answer may not have
  // reached the engine when executePending returns.
  host.drain();
  bool answered = false;
  for (const std::string& script : host.engine->scripts) {
    // Searches for a part of the script, so other scripts and any text around the call do not
    // matter. The callback id, the status number 1 and the quoted text must stand together, which
    // ties the answer to this call.
    if (script.find("nativeCallback('File7',1,\"hi\"") != std::string::npos) answered = true;
  }
  EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace pelmora
