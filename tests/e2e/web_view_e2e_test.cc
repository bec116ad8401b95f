// The bridge end to end in WebKitGTK: the page library in a real page, the real engine, the
// host, and the echo plugin; in both nudge modes (a hidden frame navigating to "vuro:", and
// the "pelmoraNudge" script message).

#include "harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <webkit2/webkit2.h>

namespace pelmora::e2e {
namespace {

// Lets every navigation load (a plugin offering the navigation hook).
class AllowAllHook final : public PLMPlugin {
 public:
  explicit AllowAllHook(const std::shared_ptr<PLMWebViewEngineProtocol>& engine) : PLMPlugin(engine) {}
  // The engaged optional holds a definite answer, the same for each request and navigation type.
  std::optional<bool> shouldOverrideLoadWithRequest(const PLMURLRequest&, int) override { return true; }
};

// Checks the baseline the other tests count from: after start() the page load and reset counters
// both stand at 1, so a later navigation shows as 2.
TEST(WebViewE2E, StartPageLoadsOnceAndIsTracked) {
  E2EApp host;
  ASSERT_TRUE(host.start());
  EXPECT_EQ(host.pageLoads, 1);
  EXPECT_EQ(host.resets, 1);
  EXPECT_EQ(host.engine().URL()->absoluteString(), host.pageURL());
  EXPECT_EQ(host.controller->userAgentLockToken(), 0) << "released when the first page finished";
  EXPECT_EQ(host.evaluate("navigator.userAgent"), host.controller->userAgent())
      << "the registered user agent reaches the page";
  EXPECT_EQ(host.json("e2e.errors"), "[]");
}

// Runs each test once per nudge mode; the parameter is the mode's name as the page library knows
// it.
class NudgeModeE2E : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.start());
    // The page must be loaded before the mode can be set. setMode answers with a mode name, and
    // comparing it stops the test here if the switch did not take.
    ASSERT_EQ(host.evaluate(std::string("e2e.setMode('") + GetParam() + "')"), GetParam());
  }
  E2EApp host;
};

// Callback i must receive i, so a lost, doubled or swapped answer shows up at its own index.
TEST_P(NudgeModeE2E, ThousandCallsAtOnceEachAnsweredOnceInOrder) {
  // Only growth of the counter is checked later, because work submitted before this point may
  // already have raised it.
  const int before = host.queue.submitted.load();
  host.evaluate("e2e.burst('burst', 1000)");
  Json result = host.result("burst");
  ASSERT_TRUE(result.is_object());
  // The size is asserted first, so that the loop below indexes only answers that exist.
  ASSERT_EQ(result["got"].size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(result["got"][i], i) << "callback " << i;
  EXPECT_TRUE(result["failures"].empty());
  EXPECT_GT(host.queue.submitted.load(), before) << "a batch of a thousand calls is parsed in the background";
  // Turns the main loop a little longer, to give a second run of a callback time to show before
  // the count is read again.
  runFor(0.3);
  EXPECT_EQ(host.json("e2e.results.burst.got.length"), "1000") << "and no callback runs twice";
}

// Unlike the burst, the calls do not share one batch, so the nudge has to work again for each
// call; a single lost nudge would leave the sequence unfinished.
TEST_P(NudgeModeE2E, ThousandCallsOneAfterTheOtherEachNudging) {
  host.evaluate("e2e.sequence('sequence', 1000)");
  Json result = host.result("sequence");
  ASSERT_EQ(result["got"].size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(result["got"][i], i);
}

// Order between batches is at stake here: a short batch that could be run at once must still wait
// for the long one ahead of it.
TEST_P(NudgeModeE2E, LongBatchParsedInTheBackgroundStillRunsBeforeAShortOneBehindIt) {
  // Each background parse is held back, so that the short batch arrives while the long one is
  // still being parsed.
  host.queue.delayMilliseconds = 150;
  const int before = host.queue.submitted.load();
  host.evaluate("e2e.longThenShort('order', 6000)");
  Json result = host.result("order");
  // Reset before the checks, since a failing ASSERT leaves the function at once.
  host.queue.delayMilliseconds = 0;
  ASSERT_TRUE(result.is_object());
  // Together with the counter check below, this confirms that the long batch was big enough to be
  // parsed in the background. Without that the order of the two results would prove little.
  EXPECT_GE(result["longBatchLength"].get<int>(), 4096);
  EXPECT_EQ(result["got"], Json({"long:6000", "short:s"}));
  EXPECT_GT(host.queue.submitted.load(), before);
}

// The two lists run in parallel: results 0 to 4 arrive with the keep flag true, and "done" arrives
// with false as the last one.
TEST_P(NudgeModeE2E, KeptCallbackReceivesEveryProgressResult) {
  host.evaluate("e2e.keep('keep', 5)");
  Json result = host.result("keep");
  EXPECT_EQ(result["got"], Json({0, 1, 2, 3, 4, "done"}));
  EXPECT_EQ(result["keepFlags"], Json({true, true, true, true, true, false}));
}

TEST_P(NudgeModeE2E, ResultsReachThePageInTheOrderTheHostGaveThem) {
  // The results given while a batch runs go back together, scripts evaluated meanwhile after
  // them, a result from another thread after that. A promise's reaction runs once the results
  // delivered with its own have been, before the next script.
  host.evaluate("e2e.ordered('ordered', 200)");
  Json result = host.result("ordered");
  ASSERT_TRUE(result.is_object());
  // Each round leaves five entries, so round k fills the indexes 5k to 5k + 4. Round 2, for
  // example, takes 10 to 14.
  ASSERT_EQ(result["got"].size(), 200u * 5);
  for (int k = 0; k < 200; ++k) {
    const std::string n = std::to_string(k);
    // Result a is seen through its promise's reaction, which is why "then:a" comes after "b"
    // although both were delivered together. For k = 2 the round reads b2, then:a2, eval2, c2, d2.
    const Json expected = {"b" + n, "then:a" + n, "eval" + n, "c" + n, "d" + n};
    ASSERT_EQ(Json(std::vector<Json>(result["got"].begin() + 5 * k, result["got"].begin() + 5 * k + 5)), expected)
        << "round " << k;
  }
}

TEST_P(NudgeModeE2E, NudgeUsesItsOwnChannel) {
  host.evaluate("e2e.burst('one', 1)");
  // Waiting for the answer makes sure the call has gone through its channel before the frames are
  // counted.
  host.result("one");
  // The iframe mode leaves exactly one frame in the page and the message mode none, so a nudge
  // that took the other channel changes the count.
  EXPECT_EQ(host.evaluate("String(e2e.frames())"), std::string(GetParam()) == "iframe" ? "1" : "0");
}

// Each TEST_P above runs twice, once with "iframe" and once with "message".
INSTANTIATE_TEST_SUITE_P(Modes, NudgeModeE2E, ::testing::Values("iframe", "message"));

// Covers both ways a page can leave: a script assigning location and a click on a link. The
// .invalid domain is reserved and never resolves, so the test does not depend on a network.
TEST(WebViewE2E, NetworkNavigationWithoutAHookIsRefusedAndPostedAsOpenURL) {
  E2EApp host;
  ASSERT_TRUE(host.start());
  host.evaluate("location.href = 'https://example.invalid/assigned'; 'ok'");
  // The click follows only after the first URL has been posted, which fixes the order of the list
  // compared below.
  ASSERT_TRUE(runUntil([&] { return !host.openURLs.empty(); }, 20));
  host.evaluate("document.getElementById('away').click(); 'ok'");
  ASSERT_TRUE(runUntil([&] { return host.openURLs.size() >= 2; }, 20));
  EXPECT_EQ(host.openURLs,
            (std::vector<std::string>{"https://example.invalid/assigned", "https://example.invalid/clicked"}));
  // Leaves time for a wrongly allowed load to replace the page before its marker is read.
  runFor(0.2);
  EXPECT_EQ(host.evaluate("document.getElementById('marker').textContent"), "index") << "the page stays";
  EXPECT_EQ(host.pageLoads, 1);
}

TEST(WebViewE2E, FrameLoadsLeaveThePageLoadAloneAndPageNavigationsAreTracked) {
  E2EApp host;
  ASSERT_TRUE(host.start());
  // A file page's frames are opaque to it (every file URL is an origin of its own): the frame's
  // load event tells that it loaded.
  host.evaluate("var f = document.createElement('iframe'); f.onload = () => { e2e.frameLoaded = true; }; "
                "f.src = 'frame.html'; document.body.appendChild(f); 'ok'");
  ASSERT_TRUE(host.waitFor("e2e.frameLoaded", 20));
  // The frame's load event has already fired; the extra time lets a mistaken page load count
  // appear.
  runFor(0.2);
  EXPECT_EQ(host.pageLoads, 1) << "a frame's load is no page load";
  EXPECT_EQ(host.resets, 1);

  // A navigation of the page itself must raise both counters from 1 to 2, which shows that they
  // stood still above because of the frame and not because tracking had stopped.
  host.evaluate("location.href = 'page2.html'; 'ok'");
  ASSERT_TRUE(runUntil([&] { return host.pageLoads >= 2; }, 20));
  EXPECT_EQ(host.resets, 2);
  EXPECT_EQ(host.engine().URL()->absoluteString(), host.pageURL("page2.html"));
  // Idle means that the tracker has closed this load and does not still wait for an end of it.
  EXPECT_EQ(host.engine().uiWebViewDelegate()->state(), PLMUIWebViewDelegate::Idle);
}

// A link with target _blank asks for a new view. The load counter and the URL of this view show
// that the request was turned into an ordinary navigation here.
TEST(WebViewE2E, LinkToANewWindowOpensInThisWebView) {
  E2EApp host;
  ASSERT_TRUE(host.start());
  host.evaluate("var a = document.createElement('a'); a.href = 'page2.html'; a.target = '_blank'; "
                "document.body.appendChild(a); a.click(); 'ok'");
  ASSERT_TRUE(runUntil([&] { return host.pageLoads >= 2; }, 20));
  EXPECT_EQ(host.engine().URL()->absoluteString(), host.pageURL("page2.html"));
  EXPECT_EQ(host.resets, 2);
  EXPECT_EQ(host.engine().uiWebViewDelegate()->state(), PLMUIWebViewDelegate::Idle);
}

TEST(WebViewE2E, InlineHTMLLoadsAndIsTracked) {
  E2EApp host;
  ASSERT_TRUE(host.start());
  // No base URL is given, so the document gets about:blank as its address.
  host.engine().loadHTMLString("<html><body>inline message</body></html>", std::nullopt);
  ASSERT_TRUE(runUntil([&] { return host.pageLoads >= 2; }, 20));
  EXPECT_EQ(host.evaluate("document.body.textContent"), "inline message");
  EXPECT_TRUE(host.openURLs.empty()) << "about:blank is WebKit's own document, not a URL to hand away";
}

// Covers the three ends of a scheme request: a full answer, an error status and no answer at all.
TEST(WebViewE2E, SchemeHandlerServesFetchFromAFilePage) {
  E2EApp host;
  ASSERT_TRUE(host.start());
  std::vector<std::string> served;
  ASSERT_TRUE(host.webView().registerURLSchemeHandler(
      "plme2e", [&](const URLSchemeRequest& request, URLSchemeResponder respond) {
        // Recorded before any branch, so the count at the end includes the request that gets no
        // answer.
        served.push_back(request.method + " " + request.url.absoluteString());
        if (request.url.path() == "/missing") {
          // A 404 is still an answer, so the page's fetch resolves with that status. Only the
          // dropped responder below makes the fetch fail.
          respond(URLSchemeResponse{404, {{"Access-Control-Allow-Origin", "*"}}, {}, nullptr, 0});
        } else if (request.url.path() == "/unanswered") {
          // The responder goes away unanswered: the request fails rather than hangs.
        } else {
          const std::string body = "hello from native";
          // The file page and plme2e are different origins, so the page can read the body only
          // with Access-Control-Allow-Origin, and the custom header only because
          // Access-Control-Expose-Headers names it.
          respond(URLSchemeResponse{200,
                                    {{"Access-Control-Allow-Origin", "*"},
                                     {"Content-Type", "text/plain"},
                                     {"X-Pelmora", "1"},
                                     {"Access-Control-Expose-Headers", "X-Pelmora"},
                                     {"Cache-Control", "no-cache"}},
                                    Bytes(std::vector<std::uint8_t>(body.begin(), body.end())), nullptr, 0});
        }
      }));
  // A scheme can be registered once, and https, which WebKit handles itself, not at all; both
  // calls must answer false.
  EXPECT_FALSE(host.webView().registerURLSchemeHandler("plme2e", [](const URLSchemeRequest&, URLSchemeResponder) {}));
  EXPECT_FALSE(host.webView().registerURLSchemeHandler("https", [](const URLSchemeRequest&, URLSchemeResponder) {}));

  host.evaluate("e2e.fetchText('ok', 'plme2e://localhost/file.txt')");
  Json ok = host.result("ok", 20);
  EXPECT_EQ(ok["status"], 200) << ok.dump();
  EXPECT_EQ(ok["body"], "hello from native");
  EXPECT_EQ(ok["contentType"], "text/plain");
  EXPECT_EQ(ok["custom"], "1");

  host.evaluate("e2e.fetchText('missing', 'plme2e://localhost/missing')");
  EXPECT_EQ(host.result("missing", 20)["status"], 404);

  host.evaluate("e2e.fetchText('unanswered', 'plme2e://localhost/unanswered')");
  EXPECT_TRUE(host.result("unanswered", 20).contains("error"));
  // Three fetches reach the handler as three requests, with none repeated.
  EXPECT_EQ(served.size(), 3u);
}

TEST(WebViewE2E, RequestTimeoutStopsTheLoadAndReportsIt) {
  E2EApp host;
  ASSERT_TRUE(host.start());
  // Without a navigation hook the host may refuse a page load, so the plugin lets the plmslow URL
  // through to its handler.
  host.controller->registerPlugin(std::make_shared<AllowAllHook>(host.controller->webViewEngine()), "AllowAllHook");
  // Keeping the responders alive matters: one that is destroyed unanswered fails its request at
  // once, and the timeout would never be reached.
  std::vector<URLSchemeResponder> held;  // never answered while the load runs
  ASSERT_TRUE(host.webView().registerURLSchemeHandler(
      "plmslow", [&](const URLSchemeRequest&, URLSchemeResponder respond) { held.push_back(std::move(respond)); }));
  // Cleared so that the message found below can only come from this load.
  host.log.clear();
  PLMURLRequest request(*Url::parse("plmslow://localhost/never"));
  // In seconds; the 20 seconds given to runUntil are only the limit for a slow machine.
  request.timeoutInterval = 0.3;
  host.engine().loadRequest(request);
  EXPECT_TRUE(runUntil([&] { return host.log.contains("Failed to load webpage with error: The request timed out."); }, 20));
  EXPECT_EQ(held.size(), 1u);
  EXPECT_EQ(host.engine().uiWebViewDelegate()->state(), PLMUIWebViewDelegate::Idle);
  held.clear();  // answering a stopped request late is harmless
  runFor(0.1);
}

TEST(WebViewE2E, SettingsWithoutACounterpartAreRecordedAndTheOthersApplied) {
  E2EApp host;
  ASSERT_TRUE(host.start());
  host.engine().updateWithInfo(Json{{kPLMWebViewEngineWebViewPreferences,
                                     {{"PaginationMode", "TopToBottom"},
                                      {"AllowInlineMediaPlayback", "true"},
                                      {"MediaPlaybackRequiresUserAction", "false"},
                                      {"DisallowOverscroll", "true"}}}});
  const auto unsupported = host.webView().unsupportedSettings();
  // TopToBottom is recorded as the number 2. at() throws when the setter is missing, which fails
  // the test as well.
  EXPECT_EQ(unsupported.at("setPaginationMode"), 2);
  // None of these belongs to the four preferences given above; they must be recorded all the same.
  for (const char* setter : {"setScalesPageToFit", "setMediaPlaybackAllowsAirPlay", "setKeyboardDisplayRequiresUserAction",
                             "setSuppressesIncrementalRendering", "setGapBetweenPages", "setPageLength",
                             "setPaginationBreakingMode", "setScrollViewDecelerationRate"}) {
    EXPECT_TRUE(unsupported.contains(setter)) << setter;
  }
  EXPECT_FALSE(unsupported.contains("setAllowsInlineMediaPlayback"));
  EXPECT_FALSE(unsupported.contains("setMediaPlaybackRequiresUserAction"));
  // DisallowOverscroll is the preference behind this setter, and it counts as applied.
  EXPECT_FALSE(unsupported.contains("setScrollViewBounces"));
  // Read back from WebKitGTK's own settings object; the preferences came in as the strings "true"
  // and "false".
  WebKitSettings* settings = webkit_web_view_get_settings(host.webView().webKitWebView());
  EXPECT_TRUE(webkit_settings_get_media_playback_allows_inline(settings));
  EXPECT_FALSE(webkit_settings_get_media_playback_requires_user_gesture(settings));
}

}  // namespace
}  // namespace pelmora::e2e
