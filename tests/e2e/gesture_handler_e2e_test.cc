// Long-press suppression in the real web view: a synthetic press held still (XTest, through
// xdotool) is taken by the gesture handler's recognizer when the app asks for it, and reaches
// the page as usual when it does not. A short click is a click either way. A taken press still
// ends for the page, as a release outside its target: no click, and nothing left pressed.

#include "harness.h"
#include "pointer_input.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <tuple>
#include <vector>

namespace pelmora::e2e {
namespace {

constexpr char kIgnoredLine[] = "Ignoring a longpress in order to suppress the magnifying glass.";

std::string configWith(const std::string& preferences) {
  return "<widget id=\"org.pelmora.e2e\">"
         "<feature name=\"Echo\"><param name=\"ios-package\" value=\"PLMTestEcho\"/></feature>"
         "<feature name=\"GestureHandler\"><param name=\"ios-package\" value=\"PLMGestureHandler\"/>"
         "<param name=\"onload\" value=\"true\"/></feature>" +
         preferences + "</widget>";
}

class LongPressE2E : public ::testing::Test {
 protected:
  // Starts the host and lays a text block over the page that records what the page sees.
  void startWith(const std::string& preferences) {
    host = std::make_unique<E2EApp>(AppOptions(configWith(preferences)));
    ASSERT_TRUE(host->start());
    host->evaluate(R"(
      document.body.insertAdjacentHTML('beforeend',
        '<button id="press" style="position:fixed;left:0;top:0;width:300px;height:200px;margin:0;' +
        'font-size:28px;background:#eee">Hold a finger on these words to see what happens</button>');
      window.seen = [];
      window.pointerHeld = false;
      window.releasedOn = '';
      for (const type of ['mousedown', 'mouseup', 'click', 'auxclick', 'contextmenu'])
        document.addEventListener(type, (event) => seen.push(type));
      document.addEventListener('mouseup', (event) => { releasedOn = event.target.id || event.target.tagName; });
      document.addEventListener('pointerdown', () => { pointerHeld = true; });
      for (const type of ['pointerup', 'pointercancel'])
        document.addEventListener(type, () => { pointerHeld = false; });
      'ready')");
    runFor(0.3);  // let the new block be laid out and shown
    // The block's centre on the screen.
    std::tie(pointX, pointY) = screenPoint(host->webView().widget(), 150, 100);
  }
  std::vector<std::string> seen() {
    nlohmann::json events = nlohmann::json::parse(host->json("seen"), nullptr, false);
    return events.is_array() ? events.get<std::vector<std::string>>() : std::vector<std::string>{"unreadable"};
  }
  // Whether the page still sees the press going on: the target in its pressed (:active) state,
  // or a pointer down that never came up.
  bool pressStillHeld() {
    return host->evaluate("String(document.querySelector('#press:active') !== null || pointerHeld)") == "true";
  }
  void longPress() {
    ASSERT_TRUE(xdotool({"mousemove", pointX, pointY, "mousedown", "1", "sleep", "1.2", "mouseup", "1"}));
    runFor(0.5);
  }
  void shortClick() {
    ASSERT_TRUE(xdotool({"mousemove", pointX, pointY, "click", "1"}));
    runFor(0.5);
  }

  std::unique_ptr<E2EApp> host;
  std::string pointX, pointY;
};

TEST_F(LongPressE2E, ALongPressIsTakenAndLoggedOnceAndAShortClickStillClicks) {
  startWith("<preference name=\"SuppressesLongPressGesture\" value=\"true\"/>");
  longPress();
  EXPECT_EQ(host->log.count(kIgnoredLine), 1u);
  EXPECT_EQ(seen(), (std::vector<std::string>{"mousedown", "mouseup"}))
      << "the press ends as a release elsewhere: no click, no contextmenu after a long press";
  EXPECT_FALSE(pressStillHeld()) << "the button is not left pressed";
  EXPECT_EQ(host->evaluate("releasedOn"), "HTML") << "released outside the target";
  EXPECT_EQ(host->evaluate("getSelection().toString()"), "") << "nothing selected";

  host->evaluate("seen = []; 'ok'");
  shortClick();
  EXPECT_EQ(seen(), (std::vector<std::string>{"mousedown", "mouseup", "click"}));
  EXPECT_EQ(host->log.count(kIgnoredLine), 1u) << "a click is no long press";

  host->evaluate("seen = []; 'ok'");
  longPress();
  EXPECT_EQ(host->log.count(kIgnoredLine), 2u) << "each long press is logged once";
  EXPECT_EQ(seen(), (std::vector<std::string>{"mousedown", "mouseup"}));
  EXPECT_FALSE(pressStillHeld());
}

TEST_F(LongPressE2E, WithThePreferenceOffALongPressReachesThePageAsUsual) {
  startWith("<preference name=\"SuppressesLongPressGesture\" value=\"false\"/>"
            "<preference name=\"Suppresses3DTouchGesture\" value=\"true\"/>");
  longPress();
  EXPECT_EQ(host->log.count(kIgnoredLine), 0u);
  EXPECT_EQ(seen(), (std::vector<std::string>{"mousedown", "mouseup", "click"}));
  host->evaluate("seen = []; 'ok'");
  shortClick();
  EXPECT_EQ(seen(), (std::vector<std::string>{"mousedown", "mouseup", "click"}));
}

}  // namespace
}  // namespace pelmora::e2e
