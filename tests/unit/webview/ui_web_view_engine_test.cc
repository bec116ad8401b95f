// PLMUIWebViewEngine over a scripted web view: construction and initialisation, the mapping of
// preferences onto the web view, evaluation order, loads; and the host's engine creation with
// its fallbacks.

#include "webview/ui_web_view_engine.h"

#include "fakes/test_plugins.h"
#include "fakes/ui_web_view_test_host.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace pelmora {
namespace {

using testing::EngineHost;
using Calls = std::vector<std::pair<std::string, Json>>;

// updateSettings with nothing configured.
const Calls kDefaultSettingCalls = {
    {"setScalesPageToFit", false},
    {"setAllowsInlineMediaPlayback", false},
    {"setMediaPlaybackRequiresUserAction", true},
    {"setMediaPlaybackAllowsAirPlay", true},
    {"setKeyboardDisplayRequiresUserAction", true},
    {"setSuppressesIncrementalRendering", false},
    {"setGapBetweenPages", 0.0},
    {"setPageLength", 0.0},
    {"setScrollViewDecelerationRate", kPLMScrollViewDecelerationRateNormal},
    {"setPaginationBreakingMode", 0},
    {"setPaginationMode", 0},
};

// Construction alone must create exactly one web view, sized from the given frame, and write the
// log line once. The count of log lines matters to the fallback tests below, which use it to tell
// how many such engines were made.
TEST(UIWebViewEngineTest, InitWithFrameMakesTheWebViewAndLogs) {
  EngineHost host;
  auto engine = host.createEngine({1, 2, 300, 400});
  ASSERT_TRUE(engine);
  ASSERT_EQ(host.factory.created.size(), 1u);
  EXPECT_EQ(host.view().frame().width, 300);
  EXPECT_EQ(host.view().frame().height, 400);
  EXPECT_EQ(engine->engineWebView(), &host.view());
  EXPECT_EQ(engine->webView(), &host.view()) << "as a plugin, its web view is its own";
  EXPECT_EQ(host.log.count("Using UIWebView"), 1u);
}

// Checks the chain that callbacks travel: the web view's delegate is the tracker, the tracker
// wraps the navigation delegate, and that one refers back to the engine. Initialisation also
// registers the bridge handler and applies the settings once, in the fixed default order.
TEST(UIWebViewEngineTest, PluginInitializeInstallsTheTrackerOverTheNavigationDelegate) {
  EngineHost host;
  auto engine = host.createEngine();
  ASSERT_TRUE(engine->uiWebViewDelegate());
  ASSERT_TRUE(engine->navWebViewDelegate());
  EXPECT_EQ(host.view().delegate(), engine->uiWebViewDelegate().get());
  EXPECT_EQ(engine->uiWebViewDelegate()->delegate(), engine->navWebViewDelegate());
  EXPECT_EQ(engine->navWebViewDelegate()->enginePlugin(), engine);
  EXPECT_TRUE(host.view().bridgeHandlers.contains("pelmoraNudge"));
  EXPECT_EQ(host.view().settingCalls, kDefaultSettingCalls);
}

TEST(UIWebViewEngineTest, DestroyedEngineLeavesNoDelegateBehind) {
  EngineHost host;
  host.createEngine();
  // Takes its own reference to the view, so that it can still be examined after the engine and the
  // controller are gone.
  auto view = host.factory.created.back();
  host.engine.reset();
  host.controller.reset();
  // The view holds its delegate as a plain pointer. If the engine did not clear it on destruction,
  // a view that lives longer would call into a destroyed tracker.
  EXPECT_EQ(view->delegate(), nullptr);
  EXPECT_FALSE(view->bridgeHandlers.contains("pelmoraNudge"));
}

// Describes a case by its difference from the defaults, so a row lists only what its preferences
// change.
struct SettingCase {
  const char* name;
  std::vector<std::pair<std::string, Json>> preferences;
  Calls changedCalls;  // calls that differ from the defaults, replacing them in place
  // Names of default calls that must not be made at all, which is different from being made with
  // another value.
  std::vector<std::string> absentCalls;
};

class UpdateSettingsTest : public ::testing::TestWithParam<SettingCase> {};

TEST_P(UpdateSettingsTest, MapsPreferencesOntoTheWebView) {
  EngineHost host;
  // Preferences have to be in place before the engine is created, because the settings are applied
  // while it initialises.
  for (const auto& [name, value] : GetParam().preferences) host.setPreference(name, value);
  host.createEngine();
  // Builds the expected list from the defaults: absent calls are dropped, changed ones swapped in
  // at the same position, the others kept. For PaginationModeTopToBottom that gives the default
  // calls with the last one now {"setPaginationMode", 2}.
  Calls expected;
  for (const auto& call : kDefaultSettingCalls) {
    if (std::find(GetParam().absentCalls.begin(), GetParam().absentCalls.end(), call.first) !=
        GetParam().absentCalls.end()) {
      continue;
    }
    auto changed = std::find_if(GetParam().changedCalls.begin(), GetParam().changedCalls.end(),
                                [&](const auto& c) { return c.first == call.first; });
    expected.push_back(changed != GetParam().changedCalls.end() ? *changed : call);
    // The bounce call has no default entry, so the replacement above can never pick it up, and it
    // has to be inserted by hand. With DisallowOverscroll the list grows from 11 to 12 calls, the
    // bounce being the ninth, right after the page length.
    if (call.first == "setPageLength") {
      // The scroll view's bounce comes between the page settings and the deceleration rate.
      auto bounce = std::find_if(GetParam().changedCalls.begin(), GetParam().changedCalls.end(),
                                 [](const auto& c) { return c.first == "setScrollViewBounces"; });
      if (bounce != GetParam().changedCalls.end()) expected.push_back(*bounce);
    }
  }
  // Compares names, values and order together, so an additional or misplaced call fails as surely
  // as a wrong value.
  EXPECT_EQ(host.view().settingCalls, expected);
}

// Pagination names match in any letter case, so "RIGHTTOLEFT" gives 4, while an unknown name or a
// value that is not text falls back to 0. Flags and numbers arrive as text: "YES" and "1" are
// true, "no" and "0" false, and "12.5" becomes 12.5. The deceleration speed is matched exactly:
// "fast" leaves the rate unset, but "Fast" is not recognised and gets the normal rate.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateSettingsTest,
    ::testing::Values(
        SettingCase{"Defaults", {}, {}, {}},
        SettingCase{"PaginationModeTopToBottom", {{"PaginationMode", "TopToBottom"}}, {{"setPaginationMode", 2}}, {}},
        SettingCase{"PaginationModeSideways", {{"PaginationMode", "sideways"}}, {{"setPaginationMode", 0}}, {}},
        SettingCase{"PaginationModeRightToLeft", {{"PaginationMode", "RIGHTTOLEFT"}}, {{"setPaginationMode", 4}}, {}},
        SettingCase{"PaginationModeNotText", {{"PaginationMode", 3}}, {{"setPaginationMode", 0}}, {}},
        SettingCase{"BreakingModeColumn", {{"PaginationBreakingMode", "Column"}}, {{"setPaginationBreakingMode", 1}}, {}},
        SettingCase{"BreakingModeUnknown", {{"PaginationBreakingMode", "row"}}, {{"setPaginationBreakingMode", 0}}, {}},
        SettingCase{"Booleans",
                    {{"EnableViewportScale", "true"},
                     {"AllowInlineMediaPlayback", "YES"},
                     {"MediaPlaybackRequiresUserAction", "false"},
                     {"MediaPlaybackAllowsAirPlay", "0"},
                     {"KeyboardDisplayRequiresUserAction", "no"},
                     {"SuppressesIncrementalRendering", "1"}},
                    {{"setScalesPageToFit", true},
                     {"setAllowsInlineMediaPlayback", true},
                     {"setMediaPlaybackRequiresUserAction", false},
                     {"setMediaPlaybackAllowsAirPlay", false},
                     {"setKeyboardDisplayRequiresUserAction", false},
                     {"setSuppressesIncrementalRendering", true}},
                    {}},
        SettingCase{"Numbers",
                    {{"GapBetweenPages", "12.5"}, {"PageLength", "800"}},
                    {{"setGapBetweenPages", 12.5}, {"setPageLength", 800.0}},
                    {}},
        SettingCase{"DisallowOverscroll", {{"DisallowOverscroll", "true"}}, {{"setScrollViewBounces", false}}, {}},
        SettingCase{"AllowOverscrollSetsNothing", {{"DisallowOverscroll", "false"}}, {}, {}},
        SettingCase{"FastDecelerationSetsNothing", {{"UIWebViewDecelerationSpeed", "fast"}}, {},
                    {"setScrollViewDecelerationRate"}},
        SettingCase{"FastIsMatchedExactly", {{"UIWebViewDecelerationSpeed", "Fast"}}, {}, {}},
        SettingCase{"NormalDeceleration", {{"UIWebViewDecelerationSpeed", "normal"}}, {}, {}}),
    [](const ::testing::TestParamInfo<SettingCase>& info) { return std::string(info.param.name); });

TEST(UIWebViewEngineTest, UpdateWithInfoAppliesTheWebViewPreferencesMap) {
  EngineHost host;
  auto engine = host.createEngine();
  // Drops the calls recorded during creation, so that what follows can only come from
  // updateWithInfo.
  host.view().settingCalls.clear();

  // Three inputs that must be ignored: a map without the preferences key, the key with a value
  // that is not a map, and an info that is not a map at all. None may touch the view, not even to
  // set the defaults again.
  engine->updateWithInfo(Json{{"somethingElse", 1}});
  engine->updateWithInfo(Json{{kPLMWebViewEngineWebViewPreferences, "not a map"}});
  engine->updateWithInfo(Json::array());
  EXPECT_TRUE(host.view().settingCalls.empty());

  engine->updateWithInfo(Json{{kPLMWebViewEngineWebViewPreferences, {{"PaginationMode", "BottomToTop"}}}});
  // One given preference still causes the whole run of settings, 11 calls, with defaults for
  // everything the map leaves out. The ASSERT also protects the call to back() below.
  ASSERT_EQ(host.view().settingCalls.size(), kDefaultSettingCalls.size());
  EXPECT_EQ(host.view().settingCalls.back(), (std::pair<std::string, Json>{"setPaginationMode", 3}));
}

// Three evaluations are held open and answered in reverse. An answer that arrives early has to be
// kept until those before it are delivered, so completing the third and second shows nothing, and
// completing the first releases all three.
TEST(UIWebViewEngineTest, CompletionsRunInCallOrderWhateverOrderTheWebViewAnswersIn) {
  EngineHost host;
  auto engine = host.createEngine();
  host.view().holdEvaluations(true);
  std::vector<std::string> delivered;
  for (const char* script : {"first", "second", "third"}) {
    // `script` is captured by value because the loop variable changes with each round, and
    // `delivered` by reference because all completions write to the same list.
    engine->evaluateJavaScript(script, [&delivered, script](const std::optional<std::string>& value,
                                                            const std::optional<std::string>& error) {
      delivered.push_back(std::string(script) + "=" + value.value_or("none") + (error ? " error " + *error : ""));
    });
  }
  ASSERT_EQ(host.view().heldEvaluations.size(), 3u);
  host.view().completeHeld(2, "3");  // third answers first
  // A failed evaluation takes its turn like any other. Its completion gets no value and the
  // error's description as text, which the lambda turns into "second=none error ReferenceError:
  // x".
  host.view().completeHeld(1, std::nullopt, WebViewError{"WebKitJavascriptError", 699, "ReferenceError: x", std::nullopt});
  EXPECT_TRUE(delivered.empty()) << "nothing may overtake the first evaluation";
  host.view().completeHeld(0, "1");
  EXPECT_EQ(delivered, (std::vector<std::string>{"first=1", "second=none error ReferenceError: x", "third=3"}));
}

// An evaluation without a completion still holds its place in the queue. The answer to "b" is
// there first but may not be delivered until "a" has been answered, even though nobody is waiting
// for "a".
TEST(UIWebViewEngineTest, EvaluationWithoutCompletionStillKeepsTheOrder) {
  EngineHost host;
  auto engine = host.createEngine();
  host.view().holdEvaluations(true);
  std::vector<std::string> delivered;
  engine->evaluateJavaScript("a", nullptr);
  engine->evaluateJavaScript("b", [&](const std::optional<std::string>& value, const std::optional<std::string>&) {
    delivered.push_back(value.value_or("none"));
  });
  host.view().completeHeld(1, "b");
  EXPECT_TRUE(delivered.empty());
  host.view().completeHeld(0, "a");
  EXPECT_EQ(delivered, std::vector<std::string>{"b"});
}

TEST(UIWebViewEngineTest, CompletionsRunOnALaterTurnOfTheMainLoop) {
  EngineHost host;
  auto engine = host.createEngine();
  host.view().respond("1+1", [](const std::string&) { return std::string("2"); });
  std::optional<std::string> answer;
  engine->evaluateJavaScript("1+1", [&](const std::optional<std::string>& value, const std::optional<std::string>&) {
    answer = value;
  });
  // The scripted view knows the answer straight away, yet the completion may not have run when
  // evaluateJavaScript returns. Callers can therefore finish their own work before being called
  // back.
  EXPECT_FALSE(answer);
  host.runLoop.runUntilIdle();
  EXPECT_EQ(answer, "2");
}

TEST(UIWebViewEngineTest, LoadsPassToTheWebViewWithTheRegisteredUserAgent) {
  EngineHost host;
  auto engine = host.createEngine();
  // The user agent is registered after the engine exists, so the engine has to look it up when it
  // loads, not when it is created.
  host.defaults.registerDefaults({{"UserAgent", Json("TestAgent/1.0 (42)")}});
  PLMURLRequest request(*Url::parse("file:///app/www/index.html"));
  request.timeoutInterval = 20;
  engine->loadRequest(request);
  engine->loadHTMLString("<p>hi</p>", std::nullopt);
  ASSERT_EQ(host.view().loadedRequests.size(), 1u);
  EXPECT_EQ(host.view().loadedRequests[0].url.absoluteString(), "file:///app/www/index.html");
  EXPECT_EQ(host.view().loadedRequests[0].timeoutInterval, 20);
  ASSERT_EQ(host.view().loadedHTML.size(), 1u);
  EXPECT_EQ(host.view().loadedHTML[0].first, "<p>hi</p>");
  EXPECT_FALSE(host.view().loadedHTML[0].second);
  // One entry per load: the request and the HTML string each set the user agent on the view.
  EXPECT_EQ(host.view().customUserAgents, (std::vector<std::string>{"TestAgent/1.0 (42)", "TestAgent/1.0 (42)"}));
}

// Without a page there is no URL. With one, the URL is returned whole, including its fragment.
TEST(UIWebViewEngineTest, URLIsTheWebViewsCurrentRequest) {
  EngineHost host;
  auto engine = host.createEngine();
  EXPECT_FALSE(engine->URL());
  host.view().setPage("file:///app/www/index.html#x");
  EXPECT_EQ(engine->URL()->absoluteString(), "file:///app/www/index.html#x");
}

// The engine looks only at whether a request is present, not at what it asks for. The start-page
// test further down depends on the first answer, since no request counts as one that cannot be
// loaded.
TEST(UIWebViewEngineTest, CanLoadRequestExactlyWhenThereIsOne) {
  EngineHost host;
  auto engine = host.createEngine();
  EXPECT_FALSE(engine->canLoadRequest(std::nullopt));
  EXPECT_TRUE(engine->canLoadRequest(PLMURLRequest(*Url::parse("https://example.org/"))));
}

TEST(UIWebViewEngineTest, WithoutAWebViewEverythingIsANoOp) {
  EngineHost host;
  // Makes the factory yield no web view. Creation must still return an engine, and every call on
  // it must cope with the missing view.
  host.factory.makesWebViews = false;
  auto engine = host.createEngine();
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->engineWebView(), nullptr);
  EXPECT_TRUE(host.log.contains("Using UIWebView"));
  std::optional<std::string> error;
  engine->evaluateJavaScript("1", [&](const std::optional<std::string>&, const std::optional<std::string>& e) { error = e; });
  // The caller is still told: the completion receives an error, and does so before
  // evaluateJavaScript returns, since the main loop is not run in this test.
  EXPECT_TRUE(error);
  engine->loadRequest(PLMURLRequest(*Url::parse("file:///a.html")));
  EXPECT_FALSE(engine->URL());
}

// Engine creation by the host ---------------------------------------------------------------

// An engine class for the table: answers canLoadRequest as told.
class TableEngine : public PLMPlugin, public PLMWebViewEngineProtocol {
 public:
  TableEngine(const PLMRect&, const Platform&) : PLMPlugin(WithoutSubscriptions{}) { ++constructed; }
  void loadRequest(const PLMURLRequest&) override {}
  void loadHTMLString(const std::string&, const std::optional<Url>&) override {}
  void evaluateJavaScript(const std::string&, EvaluateCompletion) override {}
  std::optional<Url> URL() const override { return std::nullopt; }
  // Needs both the switch and a request, so setting `loads` to false makes the host reject this
  // engine even though it was constructed.
  bool canLoadRequest(const std::optional<PLMURLRequest>& request) const override { return loads && request; }
  WebView* engineWebView() const override { return nullptr; }
  void pluginInitialize() override { ++initialized; }

  // Static because the host constructs the engine itself through the class table, so a test has no
  // instance to configure beforehand or to count on.
  static inline bool loads = true;
  static inline int constructed = 0;
  static inline int initialized = 0;
};
// Makes the class available under its own name, which is what the PelmoraWebViewEngine preference
// refers to.
PLM_REGISTER_WEB_VIEW_ENGINE_CLASS(TableEngine);

// An engine that is not a plugin.
class PlainEngine final : public PLMWebViewEngineProtocol {
 public:
  // Takes the same frame and platform arguments as TableEngine, although it uses neither, because
  // engines are constructed through the class table with exactly these two.
  PlainEngine(const PLMRect&, const Platform&) {}
  void loadRequest(const PLMURLRequest&) override {}
  void loadHTMLString(const std::string&, const std::optional<Url>&) override {}
  void evaluateJavaScript(const std::string&, EvaluateCompletion) override {}
  std::optional<Url> URL() const override { return std::nullopt; }
  WebView* engineWebView() const override { return nullptr; }
};
PLM_REGISTER_WEB_VIEW_ENGINE_CLASS(PlainEngine);

// A class name whose construction yields nothing.
[[maybe_unused]] const bool kNullEngineRegistered = PLMWebViewEngineClassTable::shared().registerClass(
    "NullEngine", [](const PLMRect&, const Platform&) -> std::shared_ptr<PLMWebViewEngineProtocol> { return nullptr; });

class EngineFactoryTest : public ::testing::Test {
 protected:
  // The static members outlive each test, so they are put back here. Otherwise a row that sets
  // `loads` to false would affect the tests after it.
  EngineFactoryTest() {
    TableEngine::loads = true;
    TableEngine::constructed = 0;
    TableEngine::initialized = 0;
  }
  // Without a name the preference is left unset, which is how the default engine gets chosen. The
  // host must not have made an engine before this, since the preference is read during creation.
  std::shared_ptr<PLMWebViewEngineProtocol> create(const std::optional<std::string>& configured) {
    if (configured) host.setPreference("PelmoraWebViewEngine", *configured);
    return newPelmoraViewWithFrame(*host.controller, PLMRect{});
  }
  EngineHost host;
};

// The engine is registered under its class name, and the object found there must be the very one
// returned and held by the controller. The last check confirms it was also initialised, since the
// tracker is installed only then.
TEST_F(EngineFactoryTest, DefaultIsPLMUIWebViewEngineRegisteredAndInitialised) {
  auto engine = create(std::nullopt);
  ASSERT_TRUE(std::dynamic_pointer_cast<PLMUIWebViewEngine>(engine));
  EXPECT_EQ(host.controller->webViewEngine(), engine);
  auto registered = host.controller->pluginObjects().find("PLMUIWebViewEngine");
  ASSERT_NE(registered, host.controller->pluginObjects().end());
  EXPECT_EQ(std::dynamic_pointer_cast<PLMWebViewEngineProtocol>(registered->second), engine);
  EXPECT_EQ(registered->second->webViewEngine(), engine) << "the engine plugin's engine is itself";
  EXPECT_EQ(host.view().delegate(), std::dynamic_pointer_cast<PLMUIWebViewEngine>(engine)->uiWebViewDelegate().get());
}

struct FallbackCase {
  const char* name;
  const char* configured;
  bool tableEngineLoads;
  bool expectTableEngine;
};

class EngineFallbackTest : public EngineFactoryTest, public ::testing::WithParamInterface<FallbackCase> {};

// Whatever goes wrong with the configured engine, a usable one must come back, and it is filed
// under the configured name. For "NoSuchEngine" the plugin table therefore holds a
// PLMUIWebViewEngine under the key "NoSuchEngine".
TEST_P(EngineFallbackTest, FallsBackToPLMUIWebViewEngineUnderTheConfiguredName) {
  // Has to be set before create(), because the host asks the engine whether it can load the start
  // page while creating it.
  TableEngine::loads = GetParam().tableEngineLoads;
  auto engine = create(std::string(GetParam().configured));
  if (GetParam().expectTableEngine) {
    EXPECT_TRUE(std::dynamic_pointer_cast<TableEngine>(engine));
    // Exactly one initialisation: registering the engine as a plugin must not initialise it a
    // second time.
    EXPECT_EQ(TableEngine::initialized, 1);
  } else {
    EXPECT_TRUE(std::dynamic_pointer_cast<PLMUIWebViewEngine>(engine));
    EXPECT_EQ(host.log.count("Using UIWebView"), 1u);
  }
  auto registered = host.controller->pluginObjects().find(GetParam().configured);
  ASSERT_NE(registered, host.controller->pluginObjects().end()) << "registered under the configured name";
  EXPECT_EQ(std::dynamic_pointer_cast<PLMWebViewEngineProtocol>(registered->second), engine);
  EXPECT_EQ(host.controller->webViewEngine(), engine);
}

// One row where the configured engine is kept and four that fall back: it declines the start page,
// its class is unknown, its construction returns null, or the name belongs to a plugin that is not
// an engine.
INSTANTIATE_TEST_SUITE_P(Table, EngineFallbackTest,
                         ::testing::Values(FallbackCase{"WorkingEngine", "TableEngine", true, true},
                                           FallbackCase{"EngineThatCannotLoadTheStartPage", "TableEngine", false, false},
                                           FallbackCase{"MissingClass", "NoSuchEngine", true, false},
                                           FallbackCase{"ConstructionYieldsNothing", "NullEngine", true, false},
                                           FallbackCase{"PluginThatIsNoEngine", "PLMTestEcho", true, false}),
                         [](const ::testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

// Only plugins can go into the plugin table. An engine that is none is still used by the
// controller, and the lookup under its name must find nothing.
TEST_F(EngineFactoryTest, AnEngineThatIsNoPluginIsUsedWithoutRegistration) {
  auto engine = create(std::string("PlainEngine"));
  EXPECT_TRUE(std::dynamic_pointer_cast<PlainEngine>(engine));
  EXPECT_EQ(host.controller->webViewEngine(), engine);
  EXPECT_FALSE(host.controller->pluginObjects().contains("PlainEngine"));
}

TEST_F(EngineFactoryTest, WithoutAStartPageTheDefaultEngineIsMadeOnce) {
  // With the file gone there is no start request, and the default engine answers no when asked
  // about a missing request. That must not make the host replace it with a second engine of the
  // same class, hence the counts of one view and one log line.
  std::filesystem::remove(host.package.root / "www" / "index.html");
  auto engine = create(std::nullopt);
  EXPECT_TRUE(std::dynamic_pointer_cast<PLMUIWebViewEngine>(engine));
  EXPECT_EQ(host.factory.created.size(), 1u);
  EXPECT_EQ(host.log.count("Using UIWebView"), 1u);
}

// Runs the whole path in one go: the controller creates the engine, the engine passes the start
// page to the view, and the view's events travel back through tracker and navigation delegate to
// the controller.
TEST_F(EngineFactoryTest, ViewDidLoadCreatesTheEngineAndLoadsTheStartPageThroughIt) {
  host.controller->viewDidLoad();
  ASSERT_EQ(host.factory.created.size(), 1u);
  ASSERT_EQ(host.view().loadedRequests.size(), 1u);
  EXPECT_EQ(host.view().loadedRequests[0].url.absoluteString(), "file://" + host.package.path() + "/www/index.html");
  EXPECT_EQ(host.view().loadedRequests[0].timeoutInterval, 20);

  // The start page loads: the tracker reports one start and one finish, which release the lock.
  testing::ScriptedWebView& view = host.view();
  const PLMURLRequest start = view.mainFrameRequest(view.loadedRequests[0].url.absoluteString());
  ASSERT_TRUE(view.fireShouldStart(start, 5));
  view.fireDidStart();
  // Puts the start page into the view before the finish is fired, so that the view already reports
  // that URL when the delegates handle the finish.
  view.setPage(start.url.absoluteString());
  view.fireDidFinish();
  EXPECT_TRUE(host.log.contains("Finished load of: " + start.url.absoluteString()));
  // A token of 0 means the lock is no longer held. It would stay set if the tracker swallowed the
  // finish.
  EXPECT_EQ(host.controller->userAgentLockToken(), 0);
}

}  // namespace
}  // namespace pelmora
