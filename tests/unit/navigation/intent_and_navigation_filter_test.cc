/*
 * Checks how the navigation plugin turns the two rule lists of a package's configuration into a
 * verdict for a request: load it in the web view, hand it to the system, or refuse it with log
 * lines. The shared fixture writes a package with the given rules, starts a controller on it,
 * fetches the filter as a loaded plugin and empties the log, so later lines come from decisions.
 * Tests then compare the verdict, the URLs opened outside and the log.
 */
#include "navigation/intent_and_navigation_filter.h"

#include "fakes/fake_application.h"
#include "fakes/test_host.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

using testing::TemporaryPackage;

// Navigation types are passed as plain integers. In the table a clicked link is the one type
// checked against the intent list; kOther and the form submission, type 1, go by the navigation
// rules alone.
constexpr int kLinkClicked = 0;
constexpr int kOther = 5;
constexpr int kReload = 3;

std::string configWith(const std::string& rules) {
  return "<widget><feature name=\"IntentAndNavigationFilter\"><param name=\"ios-package\" "
         "value=\"PLMIntentAndNavigationFilter\"/></feature>" +
         rules + "</widget>";
}

// Declaration order matters: members are initialised from top to bottom, and host takes
// package.path(), so package has to stay above it.
struct FilterHost {
  explicit FilterHost(const std::string& rules, std::optional<Url> devServer = std::nullopt)
      : package(configWith(rules)), host(package.path()) {
    host.platform.application = &application;
    // The platform is copied into the host; rebuild it so the application double is seen.
    host.controller = PLMViewController::create(host.platform, {package.path(), {}, std::move(devServer)});
    host.controller->setWebViewEngine(host.engine);
    // The cast gives null if the plugin is missing or has another type, so tests that go on to
    // decide should assert filter first.
    filter = std::dynamic_pointer_cast<PLMIntentAndNavigationFilter>(
        host.controller->getCommandInstance("IntentAndNavigationFilter"));
    host.log.clear();
  }
  // Despite the method's name, true means the request loads in the web view. The URL has to parse,
  // since the result is dereferenced without a check.
  bool decide(const std::string& url, int type) {
    return filter->shouldOverrideLoadWithRequest(PLMURLRequest(*Url::parse(url)), type).value();
  }
  TemporaryPackage package;
  testing::TestHost host;
  testing::FakeApplication application;
  std::shared_ptr<PLMIntentAndNavigationFilter> filter;
};

std::string internal(const std::string& url) {
  return "ERROR Internal navigation rejected - <allow-navigation> not set for url='" + url + "'";
}
std::string external(const std::string& url) {
  return "ERROR External navigation rejected - <allow-intent> not set for url='" + url + "'";
}

// One row of the decision table. A row with loads and handedToSystem both false is a refusal, and
// those are the rows that expect log lines.
struct DecisionCase {
  const char* name;
  const char* rules;
  const char* url;
  int type;
  bool loads;
  bool handedToSystem;
  std::vector<std::string> logLines;
};

class Decisions : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(Decisions, FollowTheTable) {
  const auto& c = GetParam();
  FilterHost host(c.rules);
  ASSERT_TRUE(host.filter);
  EXPECT_EQ(host.decide(c.url, c.type), c.loads);
  // The decision above has to run first, because it fills this list. Comparing whole lists also
  // proves that the URL was handed over once and unchanged.
  EXPECT_EQ(host.application.openedExternally,
            c.handedToSystem ? std::vector<std::string>{c.url} : std::vector<std::string>{});
  EXPECT_EQ(host.host.log.lines(), c.logLines);
}

const char* kLocalPage = "file:///opt/app/www/index.html";

INSTANTIATE_TEST_SUITE_P(
    Table, Decisions,
    ::testing::Values(
        DecisionCase{"local_page_loads", "", kLocalPage, kOther, true, false, {}},
        DecisionCase{"clicked_local_page_loads_without_a_line", "", kLocalPage, kLinkClicked, true, false, {}},
        DecisionCase{"remote_link_refused_with_both_lines", "", "https://example.org/", kLinkClicked, false, false,
                     {external("https://example.org/"), internal("https://example.org/")}},
        DecisionCase{"tel_link_goes_to_the_system", R"(<allow-intent href="tel:*"/>)", "tel:+4412345", kLinkClicked,
                     false, true, {}},
        DecisionCase{"tel_by_script_refused", R"(<allow-intent href="tel:*"/>)", "tel:+4412345", kOther, false, false,
                     {internal("tel:+4412345")}},
        DecisionCase{"unrestricted_navigation_loads", R"(<allow-navigation href="*"/>)", "https://example.org/a",
                     kOther, true, false, {}},
        DecisionCase{"unrestricted_navigation_still_hands_intents",
                     R"(<allow-navigation href="*"/><allow-intent href="mailto:*"/>)", "mailto:a@example.org",
                     kLinkClicked, false, true, {}},
        DecisionCase{"navigation_only_link_loads_without_a_line",
                     R"(<allow-navigation href="https://example.org/*"/>)", "https://example.org/page", kLinkClicked,
                     true, false, {}},
        DecisionCase{"link_outside_both_lists_with_intents_logs_both_lines",
                     R"(<allow-navigation href="https://example.org/*"/><allow-intent href="tel:*"/>)",
                     "https://example.com/page", kLinkClicked, false, false,
                     {external("https://example.com/page"), internal("https://example.com/page")}},
        DecisionCase{"form_submission_not_asked_about_intents", R"(<allow-intent href="https://*/*"/>)",
                     "https://example.org/form", 1, false, false, {internal("https://example.org/form")}},
        DecisionCase{"rules_at_any_depth", R"(<platform name="linux"><allow-navigation href="example.org"/></platform>)",
                     "http://example.org/x", 3, true, false, {}},
        DecisionCase{"element_without_href_skipped", R"(<allow-navigation/><allow-navigation src="*"/>)",
                     "https://example.org/", kOther, false, false, {internal("https://example.org/")}}),
    [](const auto& info) { return info.param.name; });

// The intent rule between the two navigation rules must not disturb their order. Only the
// navigation list starts with a built-in entry; the intent list holds just what the package
// declares.
TEST(IntentAndNavigationFilter, ReadsRulesInDocumentOrderAfterTheBuiltInEntry) {
  FilterHost host(R"(<allow-navigation href="a.org"/><allow-intent href="tel:*"/><allow-navigation href="b.org"/>)");
  EXPECT_EQ(host.filter->allowNavigations(), (std::vector<std::string>{"file://", "a.org", "b.org"}));
  EXPECT_EQ(host.filter->allowIntents(), std::vector<std::string>{"tel:*"});
  EXPECT_EQ(host.filter->allowIntentsWhitelist()->whitelistRejectionFormatString(),
            PLMIntentAndNavigationFilter::kExternalRejection);
}

TEST(IntentAndNavigationFilter, ReadingTheRulesLeavesTheHostSettingsAlone) {
  FilterHost host(R"(<preference name="Foo" value="bar"/><allow-navigation href="*"/>)");
  EXPECT_EQ(pelmoraSettingForKey(*host.host.controller->settings(), "foo"), Json("bar"));
  EXPECT_EQ(host.host.controller->startPage(), "index.html");
}

TEST(IntentAndNavigationFilter, WithoutRulesEveryNavigationIsRefused) {
  PLMIntentAndNavigationFilter filter(nullptr);
  EXPECT_FALSE(filter.shouldOverrideLoadWithRequest(PLMURLRequest(*Url::parse(kLocalPage)), kOther).value());
}

TEST(IntentAndNavigationFilter, BrokenConfigurationStopsStartUp) {
  TemporaryPackage package(configWith("<allow-navigation href=\"*\">"));
  testing::TestHost host(package.path());
  EXPECT_TRUE(host.controller->fatalError()) << "the host's own read already fails";
}

// Under `pelmora dev --url` the dev server's pages load as the package's file pages do (which
// the rules allow with "file://"), without a rule of their own and without a rejection line;
// another origin of this machine needs a rule as before.
TEST(DevServerNavigation, TheDevServersPagesLoadWhereFilePagesDo) {
  FilterHost host("", Url::parse("http://127.0.0.1:5173/"));
  ASSERT_TRUE(host.filter);
  EXPECT_TRUE(host.decide("http://127.0.0.1:5173/", kOther));
  EXPECT_TRUE(host.decide("http://127.0.0.1:5173/about.html?x#y", kReload));
  EXPECT_TRUE(host.host.log.lines().empty()) << host.host.log.lines().front();
  EXPECT_TRUE(host.decide("http://127.0.0.1:5173/next.html", kLinkClicked));
  EXPECT_TRUE(host.host.log.lines().empty()) << "a clicked link that loads logs no rejection, as a file page's";
  EXPECT_FALSE(host.decide("http://127.0.0.1:5174/", kOther));
  EXPECT_FALSE(host.decide("http://localhost:5173/", kOther));
  EXPECT_EQ(host.host.log.lines(),
            (std::vector<std::string>{internal("http://127.0.0.1:5174/"), internal("http://localhost:5173/")}));

  FilterHost run("");
  EXPECT_FALSE(run.decide("http://127.0.0.1:5173/", kOther)) << "pelmora run trusts no network page";
}

}  // namespace
}  // namespace pelmora
