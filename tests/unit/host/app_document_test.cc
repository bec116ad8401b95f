#include "host/app_document.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

struct DocumentCase {
  const char* name;
  const char* url;
  bool own;
};

class AppDocument : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(AppDocument, OnlyPagesOfThePackageWebFolderAreTheAppsOwn) {
  const auto url = Url::parse(GetParam().url, Url::InvalidCharacters::Encode);
  ASSERT_TRUE(url) << GetParam().url;
  EXPECT_EQ(isAppOwnDocument(*url, "/home/u/apps/Notes/www"), GetParam().own) << GetParam().url;
  EXPECT_EQ(isAppOwnDocument(*url, "/home/u/apps/Notes/www/"), GetParam().own) << "a trailing slash changes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppDocument,
    ::testing::Values(
        DocumentCase{"StartPage", "file:///home/u/apps/Notes/www/index.html", true},
        DocumentCase{"QueryAndFragment", "file:///home/u/apps/Notes/www/index.html?a=1#top", true},
        DocumentCase{"Subfolder", "file:///home/u/apps/Notes/www/pages/two.html", true},
        DocumentCase{"LocalhostHost", "file://localhost/home/u/apps/Notes/www/index.html", true},
        DocumentCase{"UpperCaseScheme", "FILE:///home/u/apps/Notes/www/index.html", true},
        DocumentCase{"EncodedName", "file:///home/u/apps/Notes/www/my%20page.html", true},
        DocumentCase{"TheFolderItself", "file:///home/u/apps/Notes/www/", false},
        DocumentCase{"PackageOutsideWeb", "file:///home/u/apps/Notes/config.xml", false},
        DocumentCase{"SiblingWithPrefix", "file:///home/u/apps/Notes/www2/index.html", false},
        DocumentCase{"OtherFile", "file:///tmp/evil.html", false},
        DocumentCase{"DotSegments", "file:///home/u/apps/Notes/www/../secret.html", false},
        DocumentCase{"EncodedDotSegments", "file:///home/u/apps/Notes/www/%2e%2e/secret.html", false},
        DocumentCase{"EncodedSlashDots", "file:///home/u/apps/Notes/www/..%2Fsecret.html", false},
        DocumentCase{"EncodedNul", "file:///home/u/apps/Notes/www/a%00.html", false},
        DocumentCase{"RemoteHostFile", "file://server/home/u/apps/Notes/www/index.html", false},
        DocumentCase{"Http", "http://127.0.0.1:8080/home/u/apps/Notes/www/index.html", false},
        DocumentCase{"Https", "https://example.com/", false},
        DocumentCase{"Data", "data:text/html,<p>x</p>", false},
        DocumentCase{"Blob", "blob:file:///3f1d0c2e-1111-2222-3333-444455556666", false},
        DocumentCase{"AboutBlank", "about:blank", false},
        DocumentCase{"AboutSrcdoc", "about:srcdoc", false},
        DocumentCase{"FileScheme", "plmfile:///home/u/apps/Notes/www/index.html", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppDocument, ARelativeWebFolderOwnsNothing) {
  EXPECT_FALSE(isAppOwnDocument(*Url::parse("file:///www/index.html"), "www"));
}

}  // namespace
}  // namespace pelmora
