// The navigation and intent filter in the real web view: clicked links are refused, handed to
// the system (recorded by the application double) or loaded, with the filter's log lines.

#include "fakes/fake_application.h"
#include "harness.h"

#include <gtest/gtest.h>

namespace pelmora::e2e {
namespace {

// Each test starts the app on links.html, clicks one link by its element id and reads the outcome
// from the log, the application double and the page's marker text. The config lists mailto: as an
// intent and has no allow-navigation entry. A test first waits for the sign that the click was
// dealt with, and only then checks what must not have happened, since an absence proves nothing
// earlier.
constexpr char kFilterConfig[] =
    "<widget id=\"org.pelmora.e2e\">"
    "<content src=\"links.html\"/>"
    "<feature name=\"Echo\"><param name=\"ios-package\" value=\"PLMTestEcho\"/></feature>"
    "<feature name=\"IntentAndNavigationFilter\"><param name=\"ios-package\" value=\"PLMIntentAndNavigationFilter\"/>"
    "<param name=\"onload\" value=\"true\"/></feature>"
    "<allow-intent href=\"mailto:*\"/>"
    "</widget>";

class NavigationE2E : public ::testing::Test {
 protected:
  // The double has to be in place before start, and the log is emptied afterwards so that lines
  // from the start page's own load cannot count for or against a click.
  void SetUp() override {
    host.platform.application = &application;
    ASSERT_TRUE(host.start());
    log.clear();
  }
  void click(const std::string& id) { host.evaluate("document.getElementById('" + id + "').click(); 'clicked'"); }
  // A failed evaluation reads as an empty string, which equals none of the expected markers.
  std::string marker() { return host.evaluate("document.getElementById('marker').textContent").value_or(""); }

  testing::FakeApplication application;
  E2EApp host{AppOptions(kFilterConfig)};
  testing::LogCapture& log = host.log;
};

TEST_F(NavigationE2E, LinkToTheSystemIsHandedOverAndThePageStays) {
  click("mail");
  ASSERT_TRUE(runUntil([&] { return !application.openedExternally.empty(); }, 20));
  EXPECT_EQ(application.openedExternally, std::vector<std::string>{"mailto:someone@example.org"});
  runFor(0.3);
  EXPECT_EQ(marker(), "links");
  EXPECT_TRUE(log.startingWith("ERROR External navigation rejected").empty());
  EXPECT_TRUE(log.startingWith("ERROR Internal navigation rejected").empty());
}

TEST_F(NavigationE2E, LinkOutsideBothListsIsRefusedWithBothLines) {
  click("web");
  const std::string url = "https://example.invalid/elsewhere";
  // Only the internal line is waited for; the external one is read straight after, so it must have
  // been logged by then.
  ASSERT_TRUE(runUntil([&] { return log.count("ERROR Internal navigation rejected - <allow-navigation> not set for url='" + url + "'") == 1; }, 20));
  EXPECT_EQ(log.count("ERROR External navigation rejected - <allow-intent> not set for url='" + url + "'"), 1u);
  runFor(0.3);
  EXPECT_EQ(marker(), "links");
  EXPECT_TRUE(application.openedExternally.empty());
  EXPECT_TRUE(host.openURLs.empty()) << "a plugin answered, so nothing is posted as an open-URL request";
}

TEST_F(NavigationE2E, LinkToAnAppPageLoadsWithoutARejectionLine) {
  // Taken before the click, so the load made by start is not mistaken for the link's.
  const int loadsBefore = host.pageLoads;
  click("local");
  ASSERT_TRUE(runUntil([&] { return host.pageLoads > loadsBefore; }, 20));
  ASSERT_TRUE(host.waitFor("document.getElementById('marker') && document.getElementById('marker').textContent === 'page2'", 20));
  EXPECT_TRUE(log.startingWith("ERROR External navigation rejected").empty()) << "the link went somewhere: no error";
  EXPECT_TRUE(log.startingWith("ERROR Internal navigation rejected").empty());
  EXPECT_TRUE(application.openedExternally.empty());
}

}  // namespace
}  // namespace pelmora::e2e
