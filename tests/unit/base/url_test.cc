#include "pelmora/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pelmora {
namespace {

using std::nullopt;
using Opt = std::optional<std::string>;

struct ParseCase {
  std::string text;
  std::string absolute;  // expected absoluteString()
  Opt scheme;
  Opt host;
  std::optional<int> port;
  std::string path;
  Opt query;
  Opt fragment;
};

class UrlParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UrlParseTest, Components) {
  const ParseCase& c = GetParam();
  const auto url = Url::parse(c.text);
  ASSERT_TRUE(url.has_value()) << c.text;
  EXPECT_EQ(url->absoluteString(), c.absolute);
  EXPECT_EQ(url->scheme(), c.scheme);
  EXPECT_EQ(url->host(), c.host);
  EXPECT_EQ(url->port(), c.port);
  EXPECT_EQ(url->path(), c.path);
  EXPECT_EQ(url->query(), c.query);
  EXPECT_EQ(url->fragment(), c.fragment);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UrlParseTest,
    ::testing::Values(
        ParseCase{"https://example.org/app/x?y=1#top", "https://example.org/app/x?y=1#top", "https", "example.org",
                  nullopt, "/app/x", "y=1", "top"},
        ParseCase{"http://example.org", "http://example.org", "http", "example.org", nullopt, "", nullopt, nullopt},
        ParseCase{"http://example.org/", "http://example.org/", "http", "example.org", nullopt, "/", nullopt,
                  nullopt},
        // A trailing slash is kept.
        ParseCase{"plmfile://localhost/persistent/a/", "plmfile://localhost/persistent/a/", "plmfile", "localhost",
                  nullopt, "/persistent/a/", nullopt, nullopt},
        // Absent differs from empty.
        ParseCase{"http://x/?#", "http://x/?#", "http", "x", nullopt, "/", "", ""},
        ParseCase{"http://example.org:8080/", "http://example.org:8080/", "http", "example.org", 8080, "/", nullopt,
                  nullopt},
        ParseCase{"http://example.org:/", "http://example.org:/", "http", "example.org", nullopt, "/", nullopt,
                  nullopt},
        ParseCase{"http://example.org:0081/", "http://example.org:0081/", "http", "example.org", 81, "/", nullopt,
                  nullopt},
        ParseCase{"http://[::1]:80/a", "http://[::1]:80/a", "http", "::1", 80, "/a", nullopt, nullopt},
        // The scheme keeps its case.
        ParseCase{"HTTPS://A.EXAMPLE.ORG/", "HTTPS://A.EXAMPLE.ORG/", "HTTPS", "A.EXAMPLE.ORG", nullopt, "/",
                  nullopt, nullopt},
        ParseCase{"file:///tmp/a%20b", "file:///tmp/a%20b", "file", "", nullopt, "/tmp/a b", nullopt, nullopt},
        ParseCase{"file://", "file://", "file", "", nullopt, "", nullopt, nullopt},
        ParseCase{"tel:+123", "tel:+123", "tel", nullopt, nullopt, "+123", nullopt, nullopt},
        ParseCase{"mailto:a@b.org?subject=hi", "mailto:a@b.org?subject=hi", "mailto", nullopt, nullopt, "a@b.org",
                  "subject=hi", nullopt},
        // Escapes are decoded in host and path, kept in query and fragment.
        ParseCase{"http://ex%61mple.org/a%2Fb%3F?q=%20#%41", "http://ex%61mple.org/a%2Fb%3F?q=%20#%41", "http",
                  "example.org", nullopt, "/a/b?", "q=%20", "%41"},
        // Non-ASCII characters are percent-encoded as UTF-8 before parsing.
        ParseCase{"https://b\xC3\xBC" "cher.de/caf\xC3\xA9?\xC3\xA9", "https://b%C3%BCcher.de/caf%C3%A9?%C3%A9",
                  "https", "b\xC3\xBC" "cher.de", nullopt, "/caf\xC3\xA9", "%C3%A9", nullopt},
        // Invalid UTF-8 is encoded byte by byte.
        ParseCase{"http://x/\xFF", "http://x/%FF", "http", "x", nullopt, "/\xFF", nullopt, nullopt},
        // Relative references.
        ParseCase{"?error=x", "?error=x", nullopt, nullopt, nullopt, "", "error=x", nullopt},
        ParseCase{"index.html#top", "index.html#top", nullopt, nullopt, nullopt, "index.html", nullopt, "top"},
        ParseCase{"//host/p", "//host/p", nullopt, "host", nullopt, "/p", nullopt, nullopt}));

class UrlRejectTest : public ::testing::TestWithParam<std::string> {};

TEST_P(UrlRejectTest, DoesNotParse) { EXPECT_FALSE(Url::parse(GetParam()).has_value()) << GetParam(); }

INSTANTIATE_TEST_SUITE_P(Texts, UrlRejectTest,
                         ::testing::Values("", "a b", "http://x/a b", "http://x/%zz", "http://x/%4", "http://x/a#b#c",
                                           "http://x/a|b", "http://x/{}", "http://x:65536/", "http://x:99999999999/",
                                           "http://[::1/", "http://a@b:c@d/", std::string("http://x/\0", 10),
                                           "http://x/\n", ":", "1http://x/"));

TEST(UrlTest, AcceptsTheLargestPort) {
  EXPECT_EQ(Url::parse("http://x:65535/")->port(), 65535);
  EXPECT_EQ(Url::parse("http://x:000000065535/")->port(), 65535);
  EXPECT_EQ(Url::parse("http://x:0/")->port(), 0);
}

struct EncodeCase {
  std::string text;
  std::optional<std::string> absolute;  // none: does not parse even when encoding
};

class UrlEncodeInvalidTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(UrlEncodeInvalidTest, EncodesWhatRfc3986Forbids) {
  const auto url = Url::parse(GetParam().text, Url::InvalidCharacters::Encode);
  if (!GetParam().absolute) {
    EXPECT_FALSE(url.has_value());
    return;
  }
  ASSERT_TRUE(url.has_value()) << GetParam().text;
  EXPECT_EQ(url->absoluteString(), *GetParam().absolute);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UrlEncodeInvalidTest,
    ::testing::Values(EncodeCase{"http://x/a b", "http://x/a%20b"},
                      EncodeCase{"https://example.org/search?q={a|b}^`", "https://example.org/search?q=%7Ba%7Cb%7D%5E%60"},
                      EncodeCase{"http://x/100%", "http://x/100%25"}, EncodeCase{"http://x/%41%zz", "http://x/%41%25zz"},
                      EncodeCase{"http://x/a#b#c", "http://x/a#b%23c"},
                      EncodeCase{"http://[::1]/a[1]", "http://[::1]/a%5B1%5D"},
                      EncodeCase{"http://x/\xC3\xA9", "http://x/%C3%A9"}, EncodeCase{"http://x:65536/", nullopt}));

TEST(UrlTest, SchemeLowercasedAndFileUrls) {
  const auto url = Url::parse("FiLe:///a");
  EXPECT_EQ(url->scheme(), "FiLe");
  EXPECT_EQ(url->schemeLowercased(), "file");
  EXPECT_TRUE(url->isFileURL());
  EXPECT_FALSE(Url::parse("https://x/")->isFileURL());
  EXPECT_FALSE(Url::parse("files:///a")->isFileURL());
  EXPECT_FALSE(Url::parse("/a")->isFileURL());
  EXPECT_EQ(Url::parse("/a")->schemeLowercased(), nullopt);
}

TEST(UrlTest, UserAndPassword) {
  const auto url = Url::parse("ftp://us%20er:p%40ss@example.org/");
  EXPECT_EQ(url->user(), "us er");
  EXPECT_EQ(url->password(), "p@ss");
  EXPECT_EQ(url->host(), "example.org");
  EXPECT_EQ(Url::parse("ftp://user@example.org/")->password(), nullopt);
  EXPECT_EQ(Url::parse("ftp://example.org/")->user(), nullopt);
}

TEST(UrlTest, PercentEncodedAccessorsKeepTheText) {
  const auto url = Url::parse("http://ex%61mple.org/a%2Fb");
  EXPECT_EQ(url->percentEncodedHost(), "ex%61mple.org");
  EXPECT_EQ(url->percentEncodedPath(), "/a%2Fb");
  EXPECT_EQ(Url::parse("http://[::1]:8/")->percentEncodedHost(), "[::1]");
  EXPECT_EQ(Url::parse("http://x/a?b")->resourceSpecifier(), "//x/a?b");
  EXPECT_EQ(Url::parse("a/b")->resourceSpecifier(), "a/b");
}

struct DotCase {
  std::string text;
  std::string path;
};

class UrlDotSegmentsTest : public ::testing::TestWithParam<DotCase> {};

TEST_P(UrlDotSegmentsTest, Removed) { EXPECT_EQ(Url::parse(GetParam().text)->pathRemovingDotSegments(), GetParam().path); }

INSTANTIATE_TEST_SUITE_P(Paths, UrlDotSegmentsTest,
                         ::testing::Values(DotCase{"http://x", ""}, DotCase{"http://x/", "/"},
                                           DotCase{"http://x/a/b/../c", "/a/c"}, DotCase{"http://x/a/./b/", "/a/b/"},
                                           DotCase{"http://x/app/%2e%2E/admin", "/admin"},
                                           DotCase{"http://x/a/..", "/"}, DotCase{"http://x/../../a", "/a"},
                                           DotCase{"http://x/a/.", "/a/"}, DotCase{"http://x/a%2F..%2Fb", "/a/../b"},
                                           DotCase{"http://x/a/...", "/a/..."}, DotCase{"http://x//a", "//a"}));

struct ResolveCase {
  std::string base;
  std::string reference;
  std::optional<std::string> resolved;
};

class UrlResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(UrlResolveTest, Rfc3986) {
  const ResolveCase& c = GetParam();
  const auto base = Url::parse(c.base);
  ASSERT_TRUE(base.has_value());
  const auto resolved = base->resolve(c.reference);
  ASSERT_EQ(resolved.has_value(), c.resolved.has_value()) << c.base << " + " << c.reference;
  if (resolved) {
    EXPECT_EQ(resolved->absoluteString(), *c.resolved);
  }
}

INSTANTIATE_TEST_SUITE_P(
    References, UrlResolveTest,
    ::testing::Values(
        // The error page: the query is replaced and the path kept.
        ResolveCase{"file:///app/www/error.html", "?error=ERROR%3A%20x", "file:///app/www/error.html?error=ERROR%3A%20x"},
        ResolveCase{"file:///app/www/error.html?old=1#f", "?error=1", "file:///app/www/error.html?error=1"},
        // The start page keeps query and fragment.
        ResolveCase{"file:///app/www/index.html", "?x=1#top", "file:///app/www/index.html?x=1#top"},
        ResolveCase{"file:///app/www/index.html", "#top", "file:///app/www/index.html#top"},
        ResolveCase{"file:///app/www/index.html#a", "", "file:///app/www/index.html"},
        // RFC 3986 section 5.4 examples.
        ResolveCase{"http://a/b/c/d;p?q", "g", "http://a/b/c/g"}, ResolveCase{"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
        ResolveCase{"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
        ResolveCase{"http://a/b/c/d;p?q", "//g", "http://g"}, ResolveCase{"http://a/b/c/d;p?q", "/./g", "http://a/g"},
        ResolveCase{"http://a/b/c/d;p?q", "g:h", "g:h"},
        ResolveCase{"http://a/b/c/d;p?q", "\xC3\xA9", "http://a/b/c/%C3%A9"},
        ResolveCase{"http://a/b/c/d;p?q", "a b", nullopt},
        // The base must have a scheme.
        ResolveCase{"/relative/base", "x", nullopt}));

TEST(UrlTest, ResolvingAgainst) {
  const auto base = Url::parse("https://example.org/dir/page");
  EXPECT_EQ(Url::parse("../other?x")->resolvingAgainst(*base)->absoluteString(), "https://example.org/other?x");
  EXPECT_EQ(Url::parse("x")->resolvingAgainst(*Url::parse("x")), nullopt);
}

TEST(UrlTest, WithoutFragmentAndEquality) {
  const auto url = Url::parse("http://x/a?b#c");
  const Url bare = url->withoutFragment();
  EXPECT_EQ(bare.absoluteString(), "http://x/a?b");
  EXPECT_EQ(bare.fragment(), nullopt);
  EXPECT_EQ(bare.query(), "b");
  EXPECT_EQ(bare, *Url::parse("http://x/a?b"));
  EXPECT_NE(bare, *url);
  EXPECT_EQ(Url::parse("http://x/")->withoutFragment(), *Url::parse("http://x/"));
  // Equality is textual: the same resource written differently is another Url.
  EXPECT_NE(*Url::parse("HTTP://x/"), *Url::parse("http://x/"));
}

struct FilePathCase {
  std::string path;
  std::optional<std::string> url;
};

class UrlFilePathTest : public ::testing::TestWithParam<FilePathCase> {};

TEST_P(UrlFilePathTest, RoundTrips) {
  const auto url = Url::fileURLWithPath(GetParam().path);
  ASSERT_EQ(url.has_value(), GetParam().url.has_value()) << GetParam().path;
  if (!url) return;
  EXPECT_EQ(url->absoluteString(), *GetParam().url);
  EXPECT_TRUE(url->isFileURL());
  EXPECT_EQ(url->host(), "");
  EXPECT_EQ(url->path(), GetParam().path);
  EXPECT_EQ(url->query(), nullopt);
  EXPECT_EQ(url->fragment(), nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UrlFilePathTest,
    ::testing::Values(FilePathCase{"/", "file:///"}, FilePathCase{"/tmp/a b#1?x%", "file:///tmp/a%20b%231%3Fx%25"},
                      FilePathCase{"/www/index.html", "file:///www/index.html"},
                      FilePathCase{"/dir/", "file:///dir/"}, FilePathCase{"//net/x", "file:////net/x"},
                      FilePathCase{"/caf\xC3\xA9/[x]", "file:///caf%C3%A9/%5Bx%5D"},
                      FilePathCase{"/a;b=c@d:e", "file:///a;b=c@d:e"}, FilePathCase{"relative/x", nullopt},
                      FilePathCase{"", nullopt}, FilePathCase{std::string("/a\0b", 4), nullopt}));

TEST(UrlTest, PercentEscapeForQuery) {
  EXPECT_EQ(percentEscapeForQuery("ERROR: Start Page at 'www/index.html' was not found."),
            "ERROR%3A%20Start%20Page%20at%20%27www%2Findex.html%27%20was%20not%20found.");
  EXPECT_EQ(percentEscapeForQuery("a-b.c_d~e&f=g+h%\xC3\xA9"), "a-b.c_d~e%26f%3Dg%2Bh%25%C3%A9");
  EXPECT_EQ(percentEscapeForQuery(""), "");
  EXPECT_EQ(percentEscapeForQuery(std::string("\0", 1)), "%00");
}

TEST(UrlTest, PercentDecode) {
  EXPECT_EQ(percentDecode("a%20b%2f%C3%A9"), "a b/\xC3\xA9");
  EXPECT_EQ(percentDecode("%FF%00"), std::string("\xFF\0", 2));
  EXPECT_EQ(percentDecode("plain"), "plain");
  EXPECT_EQ(percentDecode("%"), nullopt);
  EXPECT_EQ(percentDecode("%4"), nullopt);
  EXPECT_EQ(percentDecode("%zz"), nullopt);
  EXPECT_EQ(percentDecode(percentEscapeForQuery("any text \xF0\x9F\x98\x80")), "any text \xF0\x9F\x98\x80");
}

TEST(UrlTest, VeryLongTextsParse) {
  std::string manySegments = "http://example.org";
  for (int i = 0; i < 200000; ++i) manySegments += "/a";
  const auto url = Url::parse(manySegments);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->path().size(), 400000u);
  const auto resolved = url->resolve("../../b");
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->path().size(), 400000u - 4u);

  const std::string longHost = "http://" + std::string(1 << 20, 'a') + "/";
  EXPECT_EQ(Url::parse(longHost)->host()->size(), std::size_t{1} << 20);
  EXPECT_FALSE(Url::parse("http://x/" + std::string(1 << 20, ' ')).has_value());
}

}  // namespace
}  // namespace pelmora
