/*
 * Pins down how a whitelist turns text entries into URL patterns and judges URLs by them. The
 * tests work upwards: first the translation of a wildcard pattern into regular expression source,
 * then single patterns of scheme, host, port and path, then whole lists. An entry is parsed when
 * it is added and yields no pattern, one or two, or lifts every limit if it is "*". Refusals and
 * ignored entries are observed through a log capture, which must exist before the calls whose
 * lines are checked.
 */
#include "navigation/whitelist.h"

#include "base/text.h"

#include "fakes/log_capture.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <optional>
#include <string>
#include <vector>

namespace pelmora {
namespace {

using testing::LogCapture;

// The line a list writes under its default format, before an owner sets another one.
std::string rejection(const std::string& url) { return "ERROR whitelist rejection: url='" + url + "'"; }

// --- regexFromPattern ---------------------------------------------------------------------

struct RegexCase {
  // The expected source ends in "$" but has no "^", so anchoring the start is left to the code
  // that runs the expression.
  std::string pattern;
  bool allowWildcards;
  std::string regex;
};

class RegexFromPatternTest : public ::testing::TestWithParam<RegexCase> {};

TEST_P(RegexFromPatternTest, Source) {
  EXPECT_EQ(PLMWhitelistPattern::regexFromPattern(GetParam().pattern, GetParam().allowWildcards), GetParam().regex);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, RegexFromPatternTest,
    ::testing::Values(RegexCase{"*", false, "\\*$"}, RegexCase{"*", true, ".*$"}, RegexCase{"", true, "$"},
                      RegexCase{"example.org", false, "example\\.org$"},
                      RegexCase{"/app/*", true, "\\/app(\\/.*)?$"}, RegexCase{"/*", true, "(\\/.*)?$"},
                      RegexCase{"/app/*", false, "\\/app\\/\\*$"},
                      RegexCase{"/a*b/*c", true, "\\/a.*b\\/.*c$"},
                      RegexCase{"\\^$.|?*+()[]{}/", false, "\\\\\\^\\$\\.\\|\\?\\*\\+\\(\\)\\[\\]\\{\\}\\/$"},
                      // A backslash before the final "/*" stays an escaped backslash.
                      RegexCase{"\\/*", true, "\\\\(\\/.*)?$"},
                      RegexCase{"a-b c#~", false, "a-b c#~$"}));

// --- PLMWhitelistPattern -----------------------------------------------------------------

TEST(WhitelistPatternTest, AbsentAndStarComponentsAreAny) {
  const PLMWhitelistPattern any(std::nullopt, "*", "*", "/*");
  EXPECT_EQ(any.scheme(), nullptr);
  EXPECT_EQ(any.host(), nullptr);
  EXPECT_EQ(any.port(), std::nullopt);
  EXPECT_EQ(any.path(), nullptr);
  for (const char* text : {"tel:1", "http://x/", "relative", "file://", "a://b:9/c?d#e"}) {
    EXPECT_TRUE(any.matches(*Url::parse(text))) << text;
  }
}

// Leading space and trailing text are tolerated, and text without digits gives 0. That 0 is a real
// constraint, not a sign for any port: it matches a URL with port 0.
TEST(WhitelistPatternTest, PortIsTheLeadingIntegerValue) {
  EXPECT_EQ(PLMWhitelistPattern(std::nullopt, std::nullopt, "81", std::nullopt).port(), 81);
  EXPECT_EQ(PLMWhitelistPattern(std::nullopt, std::nullopt, " 81x", std::nullopt).port(), 81);
  EXPECT_EQ(PLMWhitelistPattern(std::nullopt, std::nullopt, "abc", std::nullopt).port(), 0);
  // A value too large for an integer must not end up as a port that a URL can really have, so the
  // highest valid one is tried.
  const PLMWhitelistPattern huge(std::nullopt, std::nullopt, "99999999999999999999999", std::nullopt);
  EXPECT_FALSE(huge.matches(*Url::parse("http://x:65535/")));
  EXPECT_TRUE(PLMWhitelistPattern(std::nullopt, std::nullopt, "0", std::nullopt).matches(*Url::parse("http://x:0/")));
}

// Hosts are translated with wildcards switched off, so this star is escaped and fits only a star
// in the URL.
TEST(WhitelistPatternTest, StarInsideAHostIsLiteral) {
  const PLMWhitelistPattern pattern(std::nullopt, "a*b.org", std::nullopt, std::nullopt);
  EXPECT_TRUE(pattern.matches(*Url::parse("http://a*b.org/")));
  EXPECT_FALSE(pattern.matches(*Url::parse("http://axb.org/")));
}

struct MissingComponentCase {
  std::optional<std::string> scheme, host, port, path;
  std::string url;
};

class WhitelistPatternMissingTest : public ::testing::TestWithParam<MissingComponentCase> {};

// A constraint on a component the URL lacks never matches.
TEST_P(WhitelistPatternMissingTest, DoesNotMatch) {
  const auto& c = GetParam();
  // Takes the optional by reference because the returned view points into the case's own string; a
  // by-value parameter would leave it dangling.
  const auto view = [](const std::optional<std::string>& s) -> std::optional<std::string_view> {
    if (s) return std::string_view(*s);
    return std::nullopt;
  };
  const PLMWhitelistPattern pattern(view(c.scheme), view(c.host), view(c.port), view(c.path));
  EXPECT_FALSE(pattern.matches(*Url::parse(c.url))) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Components, WhitelistPatternMissingTest,
    ::testing::Values(MissingComponentCase{"http", std::nullopt, std::nullopt, std::nullopt, "//example.org/"},
                      MissingComponentCase{std::nullopt, "example.org", std::nullopt, std::nullopt, "tel:example.org"},
                      MissingComponentCase{std::nullopt, std::nullopt, "80", std::nullopt, "http://example.org/"},
                      MissingComponentCase{std::nullopt, std::nullopt, "80", std::nullopt, "http://example.org:/"},
                      MissingComponentCase{std::nullopt, std::nullopt, std::nullopt, "", "http://example.org"},
                      MissingComponentCase{std::nullopt, std::nullopt, std::nullopt, "/*x", "http://example.org"},
                      // Rules that cannot be compiled admit nothing.
                      MissingComponentCase{std::nullopt, "\xFF.org", std::nullopt, std::nullopt, "http://%FF.org/"},
                      MissingComponentCase{"\xFF", std::nullopt, std::nullopt, std::nullopt, "http://x/"}));

// --- Entries and decisions ----------------------------------------------------------------

struct DecisionCase {
  std::vector<std::string> entries;
  std::string url;
  bool allowed;
};

class WhitelistDecisionTest : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(WhitelistDecisionTest, Decides) {
  const auto& c = GetParam();
  LogCapture log;
  const PLMWhitelist whitelist(c.entries);
  // Building the list can write lines of its own, such as the notice for "*", and these must not
  // count towards the decision.
  log.clear();
  const auto url = Url::parse(c.url);
  ASSERT_TRUE(url.has_value()) << c.url;
  EXPECT_EQ(whitelist.URLIsAllowed(*url), c.allowed) << c.url;
  // A refusal writes exactly one line (the placeholder check is quiet); an admission none.
  if (c.allowed) {
    EXPECT_TRUE(log.lines().empty());
  } else {
    // The expected line uses the parsed URL's text, not the case's string, since the log shows the
    // URL as the parser renders it.
    EXPECT_EQ(log.lines(), std::vector<std::string>{rejection(url->absoluteString())});
  }
  log.clear();
  // Passing false silences the log but must leave the verdict as it was.
  EXPECT_EQ(whitelist.URLIsAllowed(*url, false), c.allowed);
  EXPECT_TRUE(log.lines().empty());
}

using Entries = std::vector<std::string>;

// An empty list refuses everything, file pages included. A "*" lifts the limits wherever it stands
// among the entries, even for a relative reference.
INSTANTIATE_TEST_SUITE_P(
    EmptyAndUnrestricted, WhitelistDecisionTest,
    ::testing::Values(DecisionCase{{}, "http://example.org/", false}, DecisionCase{{}, "file:///a", false},
                      DecisionCase{{"example.org", "*", "other.org"}, "tel:123", true},
                      DecisionCase{{"example.org", "*"}, "http://anything.net/", true},
                      DecisionCase{{"*"}, "relative/reference", true}));

INSTANTIATE_TEST_SUITE_P(
    Subdomains, WhitelistDecisionTest,
    ::testing::Values(DecisionCase{{"*.example.org"}, "https://example.org/", true},
                      DecisionCase{{"*.example.org"}, "https://a.b.example.org/x", true},
                      DecisionCase{{"*.example.org"}, "HTTPS://A.EXAMPLE.ORG/", true},
                      DecisionCase{{"*.example.org"}, "http://example.org:8080/any?q#f", true},
                      DecisionCase{{"*.example.org"}, "https://badexample.org/", false},
                      DecisionCase{{"*.example.org"}, "https://example.org.evil.net/", false},
                      DecisionCase{{"*.example.org"}, "https://evil.net/.example.org", false},
                      DecisionCase{{"*.example.org"}, "https://example.org@evil.net/", false},
                      DecisionCase{{"*.example.org"}, "https://evil.net%2F.example.org/", false},
                      DecisionCase{{"*.example.org"}, "https://ex%61mple.org/", true},
                      DecisionCase{{"*.example.org"}, "https://example.org./", false},
                      DecisionCase{{"*.example.org"}, "ftp://example.org/", false}));

// Scheme and host ignore case, the path does not. Paths are decoded and dot segments resolved
// before matching: "/app/x/../y" becomes "/app/y" and passes, "/app/%2e%2E/admin" becomes "/admin"
// and fails. The wildcard also has to accept a line feed and bytes that are not UTF-8, as the
// "%0A%FF" row requires. Without a wildcard the whole path must be equal.
INSTANTIATE_TEST_SUITE_P(
    Paths, WhitelistDecisionTest,
    ::testing::Values(DecisionCase{{"https://example.org/app/*"}, "https://example.org/app", true},
                      DecisionCase{{"https://example.org/app/*"}, "https://example.org/app/", true},
                      DecisionCase{{"https://example.org/app/*"}, "https://example.org/app/x/y", true},
                      DecisionCase{{"https://example.org/app/*"}, "HTTPS://EXAMPLE.ORG/app/x", true},
                      DecisionCase{{"https://example.org/app/*"}, "https://example.org/app/%0A%FF", true},
                      DecisionCase{{"https://example.org/app/*"}, "https://example.org/application", false},
                      DecisionCase{{"https://example.org/app/*"}, "https://example.org/App/x", false},
                      DecisionCase{{"https://example.org/app/*"}, "https://example.org", false},
                      DecisionCase{{"https://example.org/app/*"}, "http://example.org/app/", false},
                      // Dot segments cannot leave the admitted subtree.
                      DecisionCase{{"https://example.org/app/*"}, "https://example.org/app/../admin", false},
                      DecisionCase{{"https://example.org/app/*"}, "https://example.org/app/%2e%2E/admin", false},
                      DecisionCase{{"https://example.org/app/*"}, "https://example.org/app/x/../y", true},
                      DecisionCase{{"https://example.org/caf\xC3\xA9/*"}, "https://example.org/caf%C3%A9/x", true},
                      DecisionCase{{"https://example.org/"}, "https://example.org/", true},
                      DecisionCase{{"https://example.org/"}, "https://example.org/x", false}));

// Ports are compared as numbers, so "081" equals 81. A URL that names no port fails a rule that
// has one, because no default for the scheme is filled in.
INSTANTIATE_TEST_SUITE_P(
    Ports, WhitelistDecisionTest,
    ::testing::Values(DecisionCase{{"http://example.org:81"}, "http://example.org/", false},
                      DecisionCase{{"http://example.org:81"}, "http://example.org:82/", false},
                      DecisionCase{{"http://example.org:81"}, "http://example.org:81/x", true},
                      DecisionCase{{"http://example.org:81"}, "http://example.org:081/x", true},
                      DecisionCase{{"https://example.org:444/app/*"}, "https://example.org:444/app/a", true},
                      DecisionCase{{"https://example.org:444/app/*"}, "https://example.org/app/a", false}));

INSTANTIATE_TEST_SUITE_P(
    Schemes, WhitelistDecisionTest,
    ::testing::Values(DecisionCase{{"example.org"}, "gopher://example.org/", false},
                      DecisionCase{{"example.org"}, "ftp://example.org/", false},
                      DecisionCase{{"example.org"}, "http://example.org/", true},
                      DecisionCase{{"file://"}, "file:///any/where.html", true},
                      DecisionCase{{"file://"}, "FILE://host/x", true},
                      DecisionCase{{"file://"}, "http://example.org/", false},
                      DecisionCase{{"content:"}, "content://media/external/1", true},
                      DecisionCase{{"content:"}, "content:abc", true},
                      DecisionCase{{"tel:*"}, "tel:+49123", true},
                      DecisionCase{{"tel:*"}, "sms:+49123", false},
                      DecisionCase{{"TEL:*"}, "tel:+49123", true},
                      DecisionCase{{"ftp://files.example.org"}, "ftp://files.example.org/pub", true},
                      DecisionCase{{"*://*/*"}, "anything:at-all", true},
                      DecisionCase{{"*://*/*"}, "https://example.org/", true},
                      DecisionCase{{"*://example.org"}, "gopher://example.org/", true},
                      DecisionCase{{"*://example.org"}, "gopher://other.org/", false},
                      // A relative reference has no scheme to test.
                      DecisionCase{{"*://*/*"}, "//example.org/", false},
                      DecisionCase{{"example.org"}, "/path/only", false}));

INSTANTIATE_TEST_SUITE_P(
    DefaultSchemePlaceholder, WhitelistDecisionTest,
    ::testing::Values(DecisionCase{{"plm-default-scheme://example.org/app/*"}, "http://example.org:8080/app/x", true},
                      DecisionCase{{"plm-default-scheme://example.org/app/*"}, "https://example.org/app", true},
                      DecisionCase{{"plm-default-scheme://example.org/app/*"}, "ftp://example.org/app/f", true},
                      DecisionCase{{"plm-default-scheme://example.org/app/*"}, "ftps://u:p@example.org/app?q#f", true},
                      DecisionCase{{"plm-default-scheme://example.org/app/*"}, "https://example.org/other", false},
                      DecisionCase{{"plm-default-scheme://example.org/app/*"}, "https://other.org/app", false},
                      DecisionCase{{"plm-default-scheme://example.org/app/*"}, "gopher://example.org/app", false},
                      DecisionCase{{"plm-default-scheme://example.org/a%20b/*"}, "https://example.org/a%20b/c", false},
                      DecisionCase{{"plm-default-scheme://example.org/a b/*"}, "https://example.org/a%20b/c", true},
                      DecisionCase{{"plm-default-scheme://example.org/a?b"}, "https://example.org/a%3Fb", true},
                      DecisionCase{{"plm-default-scheme://*"}, "http:/no-host", false}));

// Host case folding reaches beyond ASCII, but the "xn--" form is not converted, so it needs an
// entry of its own. The literals are split after the hex escapes because the following "c" or "C"
// would be read as another hex digit. The long rows use components of 1,048,576 characters, which
// must be judged like short ones: the row ending in "/../../x" resolves to "/x" and is refused.
INSTANTIATE_TEST_SUITE_P(
    HostsAndLongUrls, WhitelistDecisionTest,
    ::testing::Values(DecisionCase{{"b\xC3\xBC" "cher.de"}, "https://B\xC3\x9C" "CHER.de/", true},
                      DecisionCase{{"b\xC3\xBC" "cher.de"}, "https://b%C3%BCcher.de/", true},
                      DecisionCase{{"b\xC3\xBC" "cher.de"}, "https://xn--bcher-kva.de/", false},
                      DecisionCase{{"example.org"}, "https://%FF%FE/", false},
                      DecisionCase{{"example.org"}, "http://[::1]/", false},
                      DecisionCase{{"https://example.org/app/*"},
                                   "https://example.org/app/" + std::string(1 << 20, 'a'), true},
                      DecisionCase{{"https://example.org/app/*"},
                                   "https://example.org/app/" + std::string(1 << 20, 'a') + "/../../x", false},
                      DecisionCase{{"*.example.org"}, "https://" + std::string(1 << 20, 'a') + ".example.org/", true},
                      DecisionCase{{"*.example.org"}, "https://" + std::string(1 << 20, 'a') + ".example.com/", false}));

// --- Entries that are not rules -----------------------------------------------------------

class WhitelistInvalidEntryTest : public ::testing::TestWithParam<std::string> {};

// A bad entry must leave the list as it was, and above all not open it.
TEST_P(WhitelistInvalidEntryTest, IsIgnoredWithALogLine) {
  LogCapture log;
  PLMWhitelist whitelist;
  whitelist.addWhiteListEntry(GetParam());
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"Whitelist entry ignored, it is not a valid rule: '" + escapedForLog(GetParam()) + "'"})
      << "control characters in an entry are escaped in the log";
  // The optional has to keep its value: an empty list refuses everything, whereas no list at all
  // means unrestricted access.
  ASSERT_TRUE(whitelist.whitelist().has_value());
  EXPECT_TRUE(whitelist.whitelist()->empty());
  EXPECT_TRUE(whitelist.permittedSchemes()->empty());
  EXPECT_FALSE(whitelist.URLIsAllowed(*Url::parse("https://example.org/"), false));
}

// A star in a host is accepted only as the whole host or as a leading "*." label, so
// "*foo.example.org" and "a*b.example.org" fail. " *" is not trimmed and therefore does not become
// the unrestricted entry. The entry with a line feed is the one that exercises the escaping in the
// log.
INSTANTIATE_TEST_SUITE_P(Entries, WhitelistInvalidEntryTest,
                         ::testing::Values("", "*foo.example.org", "https://*example.org/*", "https://example.org:80x/app",
                                           "https://[::1]/", "http://example.org:80:90/", " *",
                                           "a*b.example.org", "https://example.org/x\ny", "tel:**"));

// --- Entry grammar: what each entry turns into --------------------------------------------

struct EntryCase {
  // Expected result of parsing one valid entry. For permittedSchemes an empty set means that the
  // entry named no scheme, while an unset optional means that any scheme is permitted.
  std::string entry;
  std::size_t patterns;
  std::optional<std::set<std::string>> permittedSchemes;
};

class WhitelistEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(WhitelistEntryTest, Patterns) {
  LogCapture log;
  const PLMWhitelist whitelist({GetParam().entry});
  EXPECT_TRUE(log.lines().empty());
  ASSERT_TRUE(whitelist.whitelist().has_value());
  EXPECT_EQ(whitelist.whitelist()->size(), GetParam().patterns);
  EXPECT_EQ(whitelist.permittedSchemes(), GetParam().permittedSchemes);
}

using Schemes = std::set<std::string>;

// Entries without a scheme give two patterns, even if they hold just a port or a path.
// "localhost:8080" therefore gives a single pattern with the scheme "localhost", and does not
// cover http on that port. Schemes are stored in the entry's own spelling, so "TEL" stays in
// capitals.
INSTANTIATE_TEST_SUITE_P(
    Entries, WhitelistEntryTest,
    ::testing::Values(EntryCase{"example.org", 2, Schemes{}}, EntryCase{"*.example.org", 2, Schemes{}},
                      EntryCase{"https://example.org:444/app/*", 1, Schemes{"https"}},
                      EntryCase{"file://", 1, Schemes{"file"}}, EntryCase{"tel:*", 1, Schemes{"tel"}},
                      EntryCase{"TEL:*", 1, Schemes{"TEL"}}, EntryCase{"*://*/*", 1, std::nullopt},
                      EntryCase{":8080", 2, Schemes{}}, EntryCase{"/path/*", 2, Schemes{}},
                      // The grammar reads a leading word and colon as a scheme.
                      EntryCase{"localhost:8080", 1, Schemes{"localhost"}},
                      EntryCase{"my-app:", 1, Schemes{"my-app"}}));

// For these two schemes the slashes may be left out and no host is needed; the result constrains
// the scheme and nothing else.
TEST(WhitelistTest, HostlessFileAndContentEntriesMatchAnyHost) {
  const PLMWhitelist whitelist({"file:", "content://"});
  ASSERT_EQ(whitelist.whitelist()->size(), 2u);
  for (const auto& pattern : *whitelist.whitelist()) {
    EXPECT_NE(pattern.scheme(), nullptr);
    EXPECT_EQ(pattern.host(), nullptr);
    EXPECT_EQ(pattern.port(), std::nullopt);
    EXPECT_EQ(pattern.path(), nullptr);
  }
}

// The order is fixed, http at index 0 and https at index 1, and both patterns carry the same host,
// port and path.
TEST(WhitelistTest, EntryWithoutSchemeMakesHttpThenHttpsPatterns) {
  const PLMWhitelist whitelist({"example.org:81/app/*"});
  ASSERT_EQ(whitelist.whitelist()->size(), 2u);
  const auto& http = (*whitelist.whitelist())[0];
  const auto& https = (*whitelist.whitelist())[1];
  EXPECT_EQ(http.scheme()->pattern(), "http$");
  EXPECT_EQ(https.scheme()->pattern(), "https$");
  EXPECT_EQ(http.host()->pattern(), "example\\.org$");
  EXPECT_EQ(http.port(), 81);
  EXPECT_EQ(http.path()->pattern(), "\\/app(\\/.*)?$");
}

// Both optionals are cleared together, and that state is final: later entries are dropped before
// they are parsed or logged. Even the empty entry, which otherwise writes a line, leaves the count
// at one.
TEST(WhitelistTest, StarMakesTheWhitelistUnrestrictedForGood) {
  LogCapture log;
  PLMWhitelist whitelist({"example.org", "tel:*"});
  whitelist.addWhiteListEntry("*");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Unlimited access to network resources"});
  EXPECT_FALSE(whitelist.whitelist().has_value());
  EXPECT_FALSE(whitelist.permittedSchemes().has_value());
  whitelist.addWhiteListEntry("example.org");
  whitelist.addWhiteListEntry("*");
  whitelist.addWhiteListEntry("");
  EXPECT_FALSE(whitelist.whitelist().has_value());
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(whitelist.URLIsAllowed(*Url::parse("gopher://x/")));
  EXPECT_TRUE(whitelist.schemeIsAllowed("gopher"));
}

// The four web and ftp schemes pass although no entry names them; others must come from an entry
// and are compared without regard to case. The stored set keeps "My-App" as written. A
// default-constructed list refuses "file", and "*:*" permits any scheme.
TEST(WhitelistTest, SchemeTest) {
  const PLMWhitelist whitelist({"tel:*", "My-App://x"});
  for (const char* scheme : {"http", "https", "ftp", "ftps", "tel", "my-app"}) {
    EXPECT_TRUE(whitelist.schemeIsAllowed(scheme)) << scheme;
  }
  for (const char* scheme : {"sms", "file", "", "plm-default-scheme"}) {
    EXPECT_FALSE(whitelist.schemeIsAllowed(scheme)) << scheme;
  }
  EXPECT_EQ(whitelist.permittedSchemes(), (Schemes{"tel", "My-App"}));
  EXPECT_TRUE(PLMWhitelist({"*:*"}).schemeIsAllowed("anything"));
  EXPECT_FALSE(PLMWhitelist().schemeIsAllowed("file"));
}

TEST(WhitelistTest, RejectionLineIsTheOwnersFormatWithTheUrl) {
  LogCapture log;
  PLMWhitelist whitelist({"example.org"});
  EXPECT_EQ(whitelist.whitelistRejectionFormatString(), "ERROR whitelist rejection: url='%@'");
  // The new format applies to the next refusal, with no need to rebuild the list.
  whitelist.setWhitelistRejectionFormatString(
      "ERROR Internal navigation rejected - <allow-navigation> not set for url='%@'");
  const auto url = Url::parse("https://other.org/a?b=%20#c");
  EXPECT_FALSE(whitelist.URLIsAllowed(*url));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR Internal navigation rejected - <allow-navigation> not set "
                                                  "for url='https://other.org/a?b=%20#c'"});

  // Each "%@" is replaced by the URL and "%%" becomes one "%", while "%d" and a lone "%" at the
  // end stay as they are. The "%20" inside the inserted URL must not be read as part of the
  // format.
  whitelist.setWhitelistRejectionFormatString("%@ and %@, 100%% %d %");
  EXPECT_EQ(whitelist.errorStringForURL(*url),
            "https://other.org/a?b=%20#c and https://other.org/a?b=%20#c, 100% %d %");
  whitelist.setWhitelistRejectionFormatString("no placeholder");
  EXPECT_EQ(whitelist.errorStringForURL(*url), "no placeholder");
}

// The count is 1 + 1 + 2, since only "b.org" lacks a scheme. The last check shows that the pair
// made for "b.org" does not loosen the https rule for a.org.
TEST(WhitelistTest, EntriesKeepTheirOrderAndEarlierOnesStillCount) {
  const PLMWhitelist whitelist({"https://a.org/x/*", "tel:*", "b.org"});
  EXPECT_EQ(whitelist.whitelist()->size(), 4u);
  EXPECT_TRUE(whitelist.URLIsAllowed(*Url::parse("https://a.org/x/1"), false));
  EXPECT_TRUE(whitelist.URLIsAllowed(*Url::parse("http://b.org/"), false));
  EXPECT_TRUE(whitelist.URLIsAllowed(*Url::parse("tel:1"), false));
  EXPECT_FALSE(whitelist.URLIsAllowed(*Url::parse("http://a.org/x/1"), false));
}

// A copy has to bring working host and path patterns with it, so one URL that fits and one that
// fails on the path are tried.
TEST(WhitelistTest, CopiesDecideAlike) {
  const PLMWhitelist original({"*.example.org/app/*"});
  const PLMWhitelist copy = original;
  EXPECT_TRUE(copy.URLIsAllowed(*Url::parse("https://w.example.org/app/x"), false));
  EXPECT_FALSE(copy.URLIsAllowed(*Url::parse("https://w.example.org/x"), false));
}

// The first URL has another host; the second has the right host, but its path lacks the final "x"
// that the rule demands. If the expression cannot be compiled, the rule must match nothing.
TEST(WhitelistTest, VeryLongEntriesNeverAdmitByAccident) {
  // Too large for the matcher's memory budget or not: either way only what it names.
  const std::string path = "/" + std::string(1 << 20, '*') + "x";
  const PLMWhitelist whitelist({"https://example.org" + path});
  EXPECT_FALSE(whitelist.URLIsAllowed(*Url::parse("https://other.org/x"), false));
  EXPECT_FALSE(whitelist.URLIsAllowed(*Url::parse("https://example.org/y"), false));
}

}  // namespace
}  // namespace pelmora

namespace pelmora {
namespace {

// The star removes the port constraint, so a URL without a port passes too. Scheme and host stay
// strict: https is refused, and so is a longer host that merely begins with "localhost".
TEST(WhitelistAnyPort, StarAsThePortMeansAnyPort) {
  testing::LogCapture log;
  PLMWhitelist whitelist({"http://localhost:*/*"});
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
  for (const char* allowed : {"http://localhost:8080/app/index.html", "http://localhost/", "http://localhost:1/x"}) {
    EXPECT_TRUE(whitelist.URLIsAllowed(*Url::parse(allowed))) << allowed;
  }
  for (const char* refused : {"http://example.org:8080/", "https://localhost:8080/", "http://localhost.evil.org:80/"}) {
    EXPECT_FALSE(whitelist.URLIsAllowed(*Url::parse(refused))) << refused;
  }
  // A port that is neither a number nor "*" is still no rule.
  PLMWhitelist invalid({"http://localhost:8*/*"});
  EXPECT_EQ(log.count("Whitelist entry ignored, it is not a valid rule: 'http://localhost:8*/*'"), 1u);
  EXPECT_TRUE(invalid.whitelist()->empty());
}

}  // namespace
}  // namespace pelmora
