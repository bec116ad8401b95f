/*
 * Checks that a long press recognizer is attached to the first subview of the web view's scroll
 * view when the preferences ask for it, and that it logs a line when it recognises a press. A test
 * hands a tree of fake views and some preferences to a GestureHost, then asks it for the plugin.
 * The outcome is read from the recognizers the fake views collected, from the plugin's lpgr() and
 * from the host's log. Preferences and views must be in place before the first plugin() call.
 */
#include "plugins/gesture_handler/gesture_handler.h"

#include "fakes/fake_view_tree.h"
#include "fakes/test_host.h"
#include "pelmora/preferences.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

using testing::FakeView;
using testing::ViewTreeWebView;

constexpr char kIgnoredLine[] = "Ignoring a longpress in order to suppress the magnifying glass.";
constexpr char kNoSubviewsLine[] = "No webview subviews found, not applying the longpress fix.";

// An engine whose web view has the view tree the test gives it.
class ViewTreeEngine final : public testing::ScriptedEngine {
 public:
  // The override is const but has to return a mutable WebView*, so the cast drops the const that
  // treeView takes on here. The engine keeps ownership, and the pointer is good only while the
  // engine lives.
  WebView* engineWebView() const override { return const_cast<ViewTreeWebView*>(&treeView); }
  ViewTreeWebView treeView;
};

struct GestureHost : testing::TestHost {
  GestureHost(std::map<std::string, std::string> preferences, std::vector<std::shared_ptr<PlatformView>> views) {
    treeEngine->treeView.views = std::move(views);
    controller->setWebViewEngine(treeEngine);
    for (const auto& [name, value] : preferences) setPelmoraSetting(*controller->settings(), Json(value), name);
    mapService("GestureHandler", "PLMGestureHandler");
  }
  std::shared_ptr<PLMGestureHandler> plugin() {
    // The cast yields null when the instance is of another class, which is why the preference
    // cases assert the result before using it.
    return std::dynamic_pointer_cast<PLMGestureHandler>(controller->getCommandInstance("GestureHandler"));
  }
  std::shared_ptr<ViewTreeEngine> treeEngine = std::make_shared<ViewTreeEngine>();
};

// The usual tree: a plain view, then a scroll view whose first subview shows the content.
struct UsualTree {
  // content and other stand before scroll because scroll's initializer copies their pointers, and
  // members are initialised in order of declaration.
  std::shared_ptr<FakeView> content = std::make_shared<FakeView>();
  std::shared_ptr<FakeView> other = std::make_shared<FakeView>();
  std::shared_ptr<FakeView> scroll = std::make_shared<FakeView>(true, std::vector<std::shared_ptr<PlatformView>>{content, other});
  std::shared_ptr<FakeView> plain = std::make_shared<FakeView>();
  std::vector<std::shared_ptr<PlatformView>> views() const { return {plain, scroll}; }
};

struct PreferenceCase {
  const char* name;
  std::map<std::string, std::string> preferences;
  bool applied;
  float duration;
};

class GestureHandlerPreferences : public ::testing::TestWithParam<PreferenceCase> {};

TEST_P(GestureHandlerPreferences, DecideWhetherAndHowLongTheRecognizerWaits) {
  UsualTree tree;
  GestureHost host(GetParam().preferences, tree.views());
  auto plugin = host.plugin();
  ASSERT_TRUE(plugin);
  // Without the long press preference there must be no recognizer and no log line either, since
  // that line would show that the search for subviews had run.
  if (!GetParam().applied) {
    EXPECT_FALSE(plugin->lpgr());
    EXPECT_TRUE(tree.content->recognizers.empty());
    EXPECT_FALSE(host.log.contains(kNoSubviewsLine));
    return;
  }
  ASSERT_TRUE(plugin->lpgr());
  ASSERT_EQ(tree.content->recognizers.size(), 1u) << "on the scroll view's first subview";
  EXPECT_EQ(tree.content->recognizers[0], plugin->lpgr());
  EXPECT_TRUE(tree.scroll->recognizers.empty() && tree.plain->recognizers.empty() && tree.other->recognizers.empty());
  // The float is widened to double before the comparison, so 0.45f has to come back as that same
  // widened value, not as the double 0.45.
  EXPECT_EQ(plugin->lpgr()->minimumPressDuration(), static_cast<double>(GetParam().duration));
  EXPECT_EQ(plugin->lpgr()->allowableMovement(), 100.0);
}

// Suppresses3DTouchGesture does nothing alone; together with the long press preference it shortens
// the wait from 0.45 to 0.05. The cases also vary the spelling: a lower-case name and the values
// YES, 1 and no are accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, GestureHandlerPreferences,
    ::testing::Values(PreferenceCase{"Absent", {}, false, 0},
                      PreferenceCase{"Off", {{"SuppressesLongPressGesture", "false"}}, false, 0},
                      PreferenceCase{"OnlyThe3DTouchOne", {{"Suppresses3DTouchGesture", "true"}}, false, 0},
                      PreferenceCase{"On", {{"SuppressesLongPressGesture", "true"}}, true, 0.45f},
                      PreferenceCase{"OnWith3DTouchOff",
                                     {{"suppresseslongpressgesture", "YES"}, {"Suppresses3DTouchGesture", "no"}},
                                     true,
                                     0.45f},
                      PreferenceCase{"Both", {{"SuppressesLongPressGesture", "1"}, {"Suppresses3DTouchGesture", "true"}},
                                     true,
                                     0.05f}),
    [](const ::testing::TestParamInfo<PreferenceCase>& info) { return info.param.name; });

TEST(GestureHandler, SinglePrecisionDurationsAsTheRecognizerHoldsThem) {
  // EXPECT_DOUBLE_EQ tolerates 4 units in the last place, far less than the gap of about 1.2e-8
  // between 0.45f and 0.45, so a constant of double precision would fail here.
  EXPECT_DOUBLE_EQ(static_cast<double>(PLMGestureHandler::kMinimumPressDuration), 0.449999988079071044921875);
  EXPECT_DOUBLE_EQ(static_cast<double>(PLMGestureHandler::kShortMinimumPressDuration), 0.0500000007450580596923828125);
}

TEST(GestureHandler, AWebViewWithoutSubviewsGetsNoRecognizerAndTheLogLine) {
  GestureHost host({{"SuppressesLongPressGesture", "true"}}, {});
  auto plugin = host.plugin();
  EXPECT_EQ(host.log.count(kNoSubviewsLine), 1u);
  ASSERT_TRUE(plugin->lpgr()) << "made before the search, as the fix describes";
}

TEST(GestureHandler, AWebViewWithoutAScrollViewGetsNoRecognizerAndNoLogLine) {
  // The false makes this an ordinary view that merely has a child. The web view's list of subviews
  // is therefore not empty, and the search ends without a match instead of logging.
  auto plain = std::make_shared<FakeView>(false, std::vector<std::shared_ptr<PlatformView>>{std::make_shared<FakeView>()});
  GestureHost host({{"SuppressesLongPressGesture", "true"}}, {plain});
  host.plugin();
  EXPECT_TRUE(plain->recognizers.empty());
  EXPECT_FALSE(host.log.contains(kNoSubviewsLine));
}

TEST(GestureHandler, EachRecognisedPressLogsOnceAndOtherStatesNothing) {
  UsualTree tree;
  GestureHost host({{"SuppressesLongPressGesture", "true"}}, tree.views());
  auto recognizer = host.plugin()->lpgr();
  recognizer->recognized(GestureRecognizerState::Began);
  recognizer->recognized(GestureRecognizerState::Ended);
  recognizer->recognized(GestureRecognizerState::Cancelled);
  EXPECT_EQ(host.log.count(kIgnoredLine), 1u);
  recognizer->recognized(GestureRecognizerState::Began);
  EXPECT_EQ(host.log.count(kIgnoredLine), 2u);

  // Another recognizer handed to the action is not the plugin's.
  LongPressGestureRecognizer stranger(nullptr);
  // The stranger has no target, so its own press reaches nobody. The next line hands it straight
  // to the plugin while it is in the same state, and the count must still stay at 2.
  stranger.recognized(GestureRecognizerState::Began);
  host.plugin()->handleLongPressGestures(stranger);
  EXPECT_EQ(host.log.count(kIgnoredLine), 2u);
}

TEST(GestureHandler, ARecognizerOutlivingThePluginRunsNothing) {
  UsualTree tree;
  std::shared_ptr<LongPressGestureRecognizer> recognizer;
  {
    // The host and its plugin die at the end of this block, while the recognizer lives on through
    // the test's own pointer.
    GestureHost host({{"SuppressesLongPressGesture", "true"}}, tree.views());
    recognizer = host.plugin()->lpgr();
  }
  testing::LogCapture log;
  recognizer->recognized(GestureRecognizerState::Began);
  EXPECT_FALSE(log.contains(kIgnoredLine));
}

}  // namespace
}  // namespace pelmora
