/*
 * Pins how a URL text is split into a file-system name and a full path, and how the two are joined
 * again. The split works on the text alone: nothing is looked up, and dots that climb are passed
 * on for the file system to judge. A text can therefore fail to parse, parse without naming a file
 * system, or give both parts.
 */
#include "plugins/file/filesystem_url.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

// The flag tells whether the text is a URL in the first place. A valid URL of another scheme or
// host sets it and still has neither name nor path.
struct UrlCase {
  const char* name;
  const char* text;
  bool parses;
  std::optional<std::string> fileSystemName;
  std::optional<std::string> fullPath;
};

class FilesystemURLParsing : public ::testing::TestWithParam<UrlCase> {};

// The name and path are read even when parsing failed, so the accessors have to answer nullopt on
// an object without a URL.
TEST_P(FilesystemURLParsing, NameAndFullPath) {
  const UrlCase& c = GetParam();
  const PLMFilesystemURL url = PLMFilesystemURL::fileSystemURLWithString(c.text);
  EXPECT_EQ(url.url().has_value(), c.parses);
  EXPECT_EQ(url.fileSystemName(), c.fileSystemName);
  EXPECT_EQ(url.fullPath(), c.fullPath);
}

// Escapes are decoded in the path but left alone in the query: "a%20b" becomes "a b" before the
// question mark and stays as it is after it. In a photo-library URL the host "asset" becomes the
// first folder of the full path, which makes its native form and its plmfile form come out the
// same.
INSTANTIATE_TEST_SUITE_P(
    Forms, FilesystemURLParsing,
    ::testing::Values(
        UrlCase{"file_in_folder", "plmfile://localhost/persistent/a/b.txt", true, "persistent", "/a/b.txt"},
        UrlCase{"trailing_slash_dropped", "plmfile://localhost/persistent/a/", true, "persistent", "/a"},
        UrlCase{"root_with_slash", "plmfile://localhost/persistent/", true, "persistent", ""},
        UrlCase{"root_without_slash", "plmfile://localhost/persistent", true, "persistent", ""},
        UrlCase{"query_kept", "plmfile://localhost/temporary/x.txt?v=2", true, "temporary", "/x.txt?v=2"},
        UrlCase{"query_stays_encoded", "plmfile://localhost/persistent/a.txt?x=a%20b", true, "persistent",
                "/a.txt?x=a%20b"},
        UrlCase{"escapes_decoded", "plmfile://localhost/persistent/a%20b.txt", true, "persistent", "/a b.txt"},
        UrlCase{"fragment_dropped", "plmfile://localhost/persistent/a.txt#top", true, "persistent", "/a.txt"},
        UrlCase{"dots_kept", "plmfile://localhost/persistent/../../etc/passwd", true, "persistent", "/../../etc/passwd"},
        UrlCase{"encoded_dots_decoded", "plmfile://localhost/persistent/%2E%2E/x", true, "persistent", "/../x"},
        UrlCase{"other_host", "plmfile://elsewhere/persistent/a", true, std::nullopt, std::nullopt},
        UrlCase{"host_case_matters", "plmfile://LOCALHOST/persistent/a", true, std::nullopt, std::nullopt},
        UrlCase{"scheme_case_matters", "PLMFILE://localhost/persistent/a", true, std::nullopt, std::nullopt},
        UrlCase{"no_file_system", "plmfile://localhost/", true, std::nullopt, ""},
        UrlCase{"no_path", "plmfile://localhost", true, std::nullopt, ""},
        UrlCase{"photo_library", "assets-library://asset/asset.PNG?id=AB&ext=PNG", true, "assets-library",
                "/asset/asset.PNG?id=AB&ext=PNG"},
        UrlCase{"photo_library_as_plmfile", "plmfile://localhost/assets-library/asset/asset.PNG?id=AB&ext=PNG", true,
                "assets-library", "/asset/asset.PNG?id=AB&ext=PNG"},
        UrlCase{"file_url", "file:///tmp/a.txt", true, std::nullopt, std::nullopt},
        UrlCase{"http_url", "http://localhost/persistent/a", true, std::nullopt, std::nullopt},
        UrlCase{"not_a_url", "not a url", false, std::nullopt, std::nullopt},
        UrlCase{"empty", "", false, std::nullopt, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// The joined text is a normal form, not the input: a trailing slash is lost, and a photo-library
// URL comes back as a plmfile URL.
TEST(FilesystemURL, AbsoluteURLJoinsNameAndFullPath) {
  EXPECT_EQ(PLMFilesystemURL("plmfile://localhost/persistent/a/b.txt").absoluteURL(),
            "plmfile://localhost/persistent/a/b.txt");
  EXPECT_EQ(PLMFilesystemURL("plmfile://localhost/persistent/").absoluteURL(), "plmfile://localhost/persistent");
  EXPECT_EQ(PLMFilesystemURL("assets-library://asset/a.JPG?id=1").absoluteURL(),
            "plmfile://localhost/assets-library/asset/a.JPG?id=1");
}

TEST(FilesystemURL, BuiltFromAUrlKeepsIt) {
  auto url = Url::parse("plmfile://localhost/cache/x");
  ASSERT_TRUE(url);
  const PLMFilesystemURL parsed(*url);
  ASSERT_TRUE(parsed.url());
  EXPECT_EQ(parsed.url()->absoluteString(), "plmfile://localhost/cache/x");
  EXPECT_EQ(parsed.fileSystemName(), "cache");
  EXPECT_EQ(parsed.fullPath(), "/x");
}

}  // namespace
}  // namespace pelmora
