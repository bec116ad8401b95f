// Every way a page could name a place outside a file system's root is refused with
// ENCODING_ERR, and nothing outside the root is read, written, created or removed.

#include "fakes/file_test_host.h"
#include "plugins/file/file_error.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace pelmora {
namespace {

using testing::codeOf;
using testing::FileTestHost;

// One call of a plugin action whose arguments name a place outside the root. The name becomes the
// suffix of the test's name, so it must be unique and hold only characters that gtest accepts.
struct Attempt {
  const char* name;
  const char* action;
  Json arguments;
};

class PathTraversal : public ::testing::TestWithParam<Attempt> {
 protected:
  void SetUp() override {
    host.start();
    // Documents is <home>/Documents: "../outside.txt" from its root names <home>/outside.txt.
    FileTestHost::writeText(host.home + "/outside.txt", "secret");
    // A file inside the root shows that a refused copy or move left its source alone.
    FileTestHost::writeText(host.documents() + "/inside.txt", "mine");
    std::filesystem::create_directories(host.documents() + "/dir");
  }
  // Names directly under home, not those deeper down. They are sorted because directory_iterator
  // promises no order and two listings are compared as whole vectors.
  std::vector<std::string> homeListing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(host.home)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  FileTestHost host;
};

TEST_P(PathTraversal, IsRefused) {
  // Taken before the call, so that a new or missing entry beside Documents shows up as a
  // difference afterwards.
  const std::vector<std::string> before = homeListing();
  std::vector<PLMPluginResult> results = host.call(GetParam().action, GetParam().arguments);
  ASSERT_EQ(results.size(), 1u);
  const PLMPluginResult& result = results[0];
  EXPECT_NE(result.status(), PLMCommandStatus::OK) << result.argumentsAsJSON();
  // The code can be compared only when the message is a number. For a refusal with another kind of
  // message, the check of the status above has to do.
  if (result.message() && result.message()->is_number()) {
    EXPECT_EQ(codeOf(result), ENCODING_ERR) << result.argumentsAsJSON();
  }
  EXPECT_EQ(FileTestHost::readText(host.home + "/outside.txt"), "secret");
  EXPECT_EQ(homeListing(), before) << "nothing made or removed beside the root";
  EXPECT_EQ(FileTestHost::readText(host.documents() + "/inside.txt"), "mine");
}

const std::string kOut = "plmfile://localhost/persistent/../outside.txt";
// %2E is an escaped dot, so this path climbs only once it is decoded, and the refusal has to hold
// for the decoded form.
const std::string kEncodedOut = "plmfile://localhost/persistent/%2E%2E/outside.txt";
// The first ".." leaves dir and the second leaves the root, so a check of the first step alone
// would let this through.
const std::string kDeepOut = "plmfile://localhost/persistent/dir/../../outside.txt";
const std::string kRoot = "plmfile://localhost/persistent/";
const std::string kDir = "plmfile://localhost/persistent/dir";
const std::string kInside = "plmfile://localhost/persistent/inside.txt";

// The climbs sit in the URL itself, in a path relative to it, in a new name, and in the source or
// destination of a copy or move. From kDir it takes two ".." to leave the root, from kRoot one.
INSTANTIATE_TEST_SUITE_P(
    Attempts, PathTraversal,
    ::testing::Values(
        Attempt{"resolve", "resolveLocalFileSystemURI", {kOut}},
        Attempt{"resolve_encoded_dots", "resolveLocalFileSystemURI", {kEncodedOut}},
        Attempt{"resolve_lower_case_encoded_dots", "resolveLocalFileSystemURI",
                {"plmfile://localhost/persistent/%2e%2e/outside.txt"}},
        Attempt{"read_text", "readAsText", {kOut, "UTF-8", 0, -1}},
        Attempt{"read_text_encoded", "readAsText", {kEncodedOut, "UTF-8", 0, -1}},
        Attempt{"read_data_url", "readAsDataURL", {kDeepOut, 0, -1}},
        Attempt{"read_buffer", "readAsArrayBuffer", {kOut, 0, -1}},
        Attempt{"read_binary", "readAsBinaryString", {kEncodedOut, 0, -1}},
        Attempt{"write", "write", {kOut, "overwritten", 0}},
        Attempt{"write_new_file", "write", {"plmfile://localhost/persistent/../made.txt", "x", 0}},
        Attempt{"truncate", "truncate", {kOut, 0}},
        Attempt{"metadata", "getFileMetadata", {kOut}},
        Attempt{"set_metadata", "setMetadata", {kOut, {{"com.apple.MobileBackup", 1}}}},
        Attempt{"remove", "remove", {kOut}},
        Attempt{"remove_recursively", "removeRecursively", {"plmfile://localhost/persistent/.."}},
        Attempt{"list", "readEntries", {"plmfile://localhost/persistent/.."}},
        Attempt{"parent", "getParent", {"plmfile://localhost/persistent/../x"}},
        Attempt{"get_file_url", "getFile", {"plmfile://localhost/persistent/..", "outside.txt"}},
        Attempt{"get_file_path", "getFile", {kRoot, "../outside.txt"}},
        Attempt{"get_file_deep_path", "getFile", {kDir, "../../outside.txt"}},
        Attempt{"get_file_create", "getFile", {kRoot, "../made.txt", {{"create", true}}}},
        Attempt{"get_directory_create", "getDirectory", {kDir, "../../made", {{"create", true}}}},
        Attempt{"copy_name", "copyTo", {kInside, kRoot, "../made.txt"}},
        Attempt{"move_name", "moveTo", {kInside, kDir, "../../made.txt"}},
        Attempt{"copy_source", "copyTo", {kOut, kDir, "stolen.txt"}},
        Attempt{"move_source", "moveTo", {kEncodedOut, kDir, "stolen.txt"}},
        Attempt{"copy_destination", "copyTo", {kInside, "plmfile://localhost/persistent/..", "made.txt"}},
        Attempt{"local_path", "_getLocalFilesystemPath", {kOut}}),
    [](const auto& info) { return info.param.name; });

TEST(PathTraversalAllowed, DotsThatStayInsideTheRootStillWork) {
  FileTestHost host;
  host.start();
  FileTestHost::writeText(host.documents() + "/dir/a.txt", "A");
  // The climb out of dir ends at the root, not above it, and leads back to /dir/a.txt. The range 0
  // to 1 covers its one byte.
  EXPECT_EQ(*host.callOne("readAsText", {"plmfile://localhost/persistent/dir/../dir/./a.txt", "UTF-8", 0, 1}).message(),
            "A");
  // The test makes no dir/sub: "../a.txt" from there still names /dir/a.txt, so the base folder
  // need not exist for the lookup to succeed.
  PLMPluginResult found = host.callOne("getFile", {"plmfile://localhost/persistent/dir/sub", "../a.txt"});
  EXPECT_EQ(found.status(), PLMCommandStatus::OK) << found.argumentsAsJSON();
}

TEST(PathTraversalAllowed, TheDeviceRootReachesTheWholeDevice) {
  FileTestHost host;
  host.start();
  FileTestHost::writeText(host.home + "/outside.txt", "secret");
  // The path after /root is the device's full path, so a file that the persistent root refuses to
  // reach is readable here. The end of 6 is the length of "secret".
  EXPECT_EQ(*host.callOne("readAsText", {"plmfile://localhost/root" + host.home + "/outside.txt", "UTF-8", 0, 6})
                 .message(),
            "secret");
}

}  // namespace
}  // namespace pelmora
