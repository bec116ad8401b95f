#include "host/app_document.h"

#include <gtest/gtest.h>

#include <vector>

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


struct DevServerCase {
  const char* document;
  bool devServers;
};

// The dev server's origin is its scheme, host and port (a missing port is the scheme's own):
// nothing else on this machine, and no other scheme, is the dev server.
TEST(DevServerDocument, OnlyTheDevServersOriginIsIt) {
  const Url server = *Url::parse("http://127.0.0.1:5173/");
  for (const auto& c : std::vector<DevServerCase>{
           {"http://127.0.0.1:5173/", true},
           {"http://127.0.0.1:5173/src/main.ts?t=1#x", true},
           {"HTTP://127.0.0.1:5173/", true},
           {"http://127.0.0.1:5174/", false},
           {"http://127.0.0.1/", false},
           {"https://127.0.0.1:5173/", false},
           {"ws://127.0.0.1:5173/", false},
           {"http://localhost:5173/", false},
           {"http://[::1]:5173/", false},
           {"file:///127.0.0.1:5173/", false},
           {"blob:http://127.0.0.1:5173/0b5e6f1c", false},
           {"http://127.0.0.1:5173@evil.example/", false},
       }) {
    auto url = Url::parse(c.document, Url::InvalidCharacters::Encode);
    ASSERT_TRUE(url) << c.document;
    EXPECT_EQ(isDevServerDocument(*url, server), c.devServers) << c.document;
  }
  EXPECT_TRUE(isDevServerDocument(*Url::parse("http://localhost/"), *Url::parse("http://LocalHost:80/")));
  EXPECT_TRUE(isDevServerDocument(*Url::parse("https://[::1]/a"), *Url::parse("https://[::1]:443/")));
}

TEST(DevServerDocument, OriginTexts) {
  EXPECT_EQ(webOriginText(*Url::parse("http://127.0.0.1:5173/src/main.ts")), "http://127.0.0.1:5173");
  EXPECT_EQ(webOriginText(*Url::parse("HTTPS://LocalHost:443/")), "https://localhost");
  EXPECT_EQ(webOriginText(*Url::parse("http://[::1]:8080/")), "http://[::1]:8080");
  EXPECT_EQ(webOriginText(*Url::parse("file:///a")), "");
}

TEST(DevServerDocument, OnlyALoopbackWebAddressCanBeADevServer) {
  for (const char* good : {"http://127.0.0.1:5173/", "http://[::1]:5173/", "http://localhost:5173/", "https://localhost/"}) {
    EXPECT_EQ(devServerURLProblem(*Url::parse(good)), "") << good;
  }
  for (const char* bad : {"http://10.0.0.1:5173/", "http://127.0.0.1.nip.io/", "ftp://127.0.0.1/", "http:///x",
                          "http://a:b@localhost/"}) {
    auto url = Url::parse(bad);
    ASSERT_TRUE(url) << bad;
    EXPECT_NE(devServerURLProblem(*url), "") << bad;
  }
}

}  // namespace
}  // namespace pelmora
