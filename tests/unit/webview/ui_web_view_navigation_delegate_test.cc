// The navigation policy (the "vuro" signal, plugin hooks, the default policy) and what the
// navigation delegate does when a page load starts, finishes or fails, through the engine's
// tracker as a web view would report it.

#include "bridge/result_limits.h"
#include "webview/ui_web_view_navigation_delegate.h"

#include "fakes/test_plugins.h"
#include "fakes/ui_web_view_test_host.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

using testing::EngineHost;
using testing::kFetchScript;

// A plugin that offers the navigation hook and records what it was asked.
class HookPlugin final : public PLMPlugin {
 public:
  HookPlugin(const std::shared_ptr<PLMWebViewEngineProtocol>& engine, bool answer, std::vector<std::string>* asked)
      : PLMPlugin(engine), answer_(answer), asked_(asked) {}
  std::optional<bool> shouldOverrideLoadWithRequest(const PLMURLRequest& request, int navigationType) override {
    asked_->push_back(className() + " " + request.url.absoluteString() + " " + std::to_string(navigationType));
    return answer_;
  }

 private:
  bool answer_;
  // Not owned. It points at the fixture's `asked`, which the hook plugins of a test share, so the
  // entries show the order of asking across plugins and not just within one.
  std::vector<std::string>* asked_;
};

// Gives each test a running engine with the echo service, the app's start page shown and an empty
// log. Tests play the web view's part through the `fire...` calls and read the outcome from the
// scripts, log lines and notifications the host recorded.
class NavigationDelegateTest : public ::testing::Test {
 protected:
  // The service is mapped before the engine is created, and the log is cleared last, because some
  // tests compare the whole log and must not see lines from the setup.
  NavigationDelegateTest() {
    host.mapService("Echo", "PLMTestEcho");
    host.createEngine();
    host.view().setPage(pageURL());
    // The lambda reads `pageQueue` when the fetch script runs, so a test may fill it after setup.
    // A fetch does not empty it: a second signal gets the same calls again unless the test changes
    // the string.
    host.view().respond(kFetchScript, [this](const std::string&) { return pageQueue; });
    host.log.clear();
  }

  std::string pageURL() const { return "file://" + host.package.path() + "/www/index.html"; }
  // Hook plugins can be added at any time after the engine exists, since registration goes
  // straight to the controller. The class name given here is the one that shows up in `asked`.
  void addHook(const std::string& className, bool answer) {
    host.controller->registerPlugin(std::make_shared<HookPlugin>(host.engine, answer, &asked), className);
  }
  // Gives direct access to the tracker between the view and the navigation delegate, for tests
  // that check its state or put it in the middle of a load.
  PLMUIWebViewDelegate& tracker() { return *host.engine->uiWebViewDelegate(); }

  EngineHost host;
  // The JSON the page hands over when its queue is fetched: an array of calls, each holding
  // callback identifier, service, action and argument list. The identifier may be null when no
  // answer is wanted.
  std::string pageQueue;
  std::vector<std::string> asked;
};

TEST_F(NavigationDelegateTest, VuroNavigationIsRefusedFetchesAndRunsTheQueuedCalls) {
  pageQueue = R"([["Echo1","Echo","echo",[5]],["Echo2","Echo","echo",["x"]]])";
  // Observing has to begin before the navigation is fired, or a wrongly posted URL would go
  // unnoticed by the check at the end.
  auto& openURLs = host.observe(kPLMPluginHandleOpenURLNotification);
  for (const auto& request : {host.view().frameRequest("vuro://ready/1"), host.view().mainFrameRequest("vuro://ready/2")}) {
    // The recorded scripts are emptied each round so that `front()` is this round's fetch and
    // `callbacks()` holds this round's two answers, not those of the round before.
    host.view().scripts.clear();
    EXPECT_FALSE(host.view().fireShouldStart(request, 5));
    host.runLoop.runUntilIdle();
    EXPECT_EQ(host.view().scripts.front(), kFetchScript);
    EXPECT_EQ(host.callbacks(), (std::vector<std::string>{
                                    "pelmora.require('pelmora/exec').nativeCallback('Echo1',1,5,0, 0)",
                                    "pelmora.require('pelmora/exec').nativeCallback('Echo2',1,\"x\",0, 0)"}));
    EXPECT_EQ(tracker().state(), PLMUIWebViewDelegate::Idle) << "the tracker never sees the signal";
  }
  // Other refused URLs are posted as open-URL notifications under the default policy. The signal
  // is refused as well but must leave no such trace, and no load either.
  EXPECT_TRUE(openURLs.empty());
  EXPECT_TRUE(host.view().loadedRequests.empty());
}

TEST_F(NavigationDelegateTest, VuroIsRecognisedBeforeAnyPluginIsAsked) {
  // The hook would allow the load, so the refusal below can come only from the signal being
  // handled first.
  addHook("HookA", true);
  EXPECT_FALSE(host.view().fireShouldStart(host.view().frameRequest("vuro://ready/1"), 5));
  EXPECT_TRUE(asked.empty());
}

TEST_F(NavigationDelegateTest, NudgeMessageFetchesLikeTheSignal) {
  pageQueue = R"([["Echo1","Echo","echo",[7]]])";
  // The message carries no calls, so the bridge has to fetch the page's queue, just as it does
  // after the frame signal.
  ASSERT_TRUE(host.view().postBridgeMessage("pelmoraNudge", "\"\""));
  host.runLoop.runUntilIdle();
  EXPECT_EQ(host.view().scripts.front(), kFetchScript);
  EXPECT_EQ(host.callbacks(), std::vector<std::string>{"pelmora.require('pelmora/exec').nativeCallback('Echo1',1,7,0, 0)"});
}

// Calls reach the bridge only from the app's own pages, whichever nudge carries them.
TEST_F(NavigationDelegateTest, CallsFromDocumentsThatAreNotTheAppsOwnAreRefused) {
  const std::string batch = R"([["Echo1","Echo","echo",[7]]])";
  // Foreign documents of several kinds: another origin, schemes without a host, a blob and two
  // files. The last one lies inside the package but outside its www/ folder, which shows that
  // being in the package is not enough.
  const std::vector<std::string> foreign = {"http://127.0.0.1:8080/index.html", "data:text/html,x", "about:srcdoc",
                                            "blob:file:///0b5e6f1c-2a3b-4c5d-8e9f-001122334455", "file:///tmp/evil.html",
                                            "file://" + host.package.path() + "/config.xml"};
  for (const std::string& document : foreign) {
    host.view().scripts.clear();
    host.log.clear();
    // The message nudge, with the calls and without.
    ASSERT_TRUE(host.view().postBridgeMessage("pelmoraNudge", jsonText(Json(batch)), Url::parse(document)));
    // At this point the view still shows the app's own page, so these two messages test the check
    // on the sending document alone.
    ASSERT_TRUE(host.view().postBridgeMessage("pelmoraNudge", "\"\"", Url::parse(document)));
    // The frame nudge, while the foreign document is the one shown.
    host.view().setPage(document);
    // The queue is filled for the frame signal, whose fetch carries no sender of its own: there
    // the page shown decides.
    pageQueue = batch;
    EXPECT_FALSE(host.view().fireShouldStart(host.view().frameRequest("vuro://ready/1"), 5));
    host.runLoop.runUntilIdle();
    // No call runs. The messages named a document other than the one shown and are dropped; the
    // calls fetched from the page shown are answered at once with the refusal (IllegalAccess).
    ASSERT_EQ(host.callbacks().size(), 1u) << document;
    // Status 3 marks the refusal, where an echoed result has 1. At most the first 20 characters of
    // the document are compared; a shorter one such as "about:srcdoc" is compared whole.
    EXPECT_TRUE(host.callbacks()[0].starts_with("pelmora.require('pelmora/exec').nativeCallback('Echo1',3,\"" +
                                                document.substr(0, 20)))
        << host.callbacks()[0];
    EXPECT_NE(host.callbacks()[0].find(" may not call the app's native services: only the app's own pages"),
              std::string::npos)
        << host.callbacks()[0];
    // Three refusals per document: the message with calls, the message without, and the batch
    // fetched after the frame signal. Only the last of them also produced a callback.
    EXPECT_EQ(host.log.startingWith("ERROR: Refused calls from ").size(), 3u) << document;
    // The next round's messages must again be sent while the app's own page is shown, otherwise
    // they would name the page shown and be answered instead of dropped.
    host.view().setPage(pageURL());
  }
  host.view().scripts.clear();
  // A missing document is passed explicitly here. The app's own page is shown, so the view's
  // current page does not stand in for an unknown sender.
  EXPECT_TRUE(host.view().postBridgeMessage("pelmoraNudge", jsonText(Json(batch)), std::nullopt));
  host.runLoop.runUntilIdle();
  EXPECT_TRUE(host.callbacks().empty()) << "an unknown document is refused";

  // The app's own page still reaches the bridge both ways.
  ASSERT_TRUE(host.view().postBridgeMessage("pelmoraNudge", jsonText(Json(batch))));
  pageQueue = R"([["Echo2","Echo","echo",[8]]])";
  EXPECT_FALSE(host.view().fireShouldStart(host.view().frameRequest("vuro://ready/2"), 5));
  host.runLoop.runUntilIdle();
  // Echo1 came inside the message and Echo2 through the fetch, so both ways still work after all
  // the refusals above.
  EXPECT_EQ(host.callbacks(), (std::vector<std::string>{"pelmora.require('pelmora/exec').nativeCallback('Echo1',1,7,0, 0)",
                                                        "pelmora.require('pelmora/exec').nativeCallback('Echo2',1,8,0, 0)"}));
}

// A page the main frame shows that may not use the bridge (a remote page the navigation rules
// let in, say) is told so at once, call by call, whichever way its calls come; before, its
// Promises waited for ever. Nothing runs, and its byte buffers are never read.
TEST_F(NavigationDelegateTest, AMainFramePageThatMayNotUseTheBridgeHasEveryCallRejectedAtOnce) {
  const std::string remote = "https://example.org/app.html";
  host.view().setPage(remote);
  const std::string refusal =
      "\"https://example.org/app.html may not call the app's native services: only the app's own pages (files of its "
      "www/ folder) may use the bridge.\"";
  // Builds the exact script expected for one refused call: its identifier, status 3 and the
  // refusal as a quoted JSON string. Comparing whole scripts also shows that no echoed value slips
  // in.
  const auto rejection = [&](const std::string& id) {
    return "pelmora.require('pelmora/exec').nativeCallback('" + id + "',3," + refusal + ",0, 0)";
  };
  // Calls in the message; the one without a callback identifier has nobody to tell.
  ASSERT_TRUE(host.view().postBridgeMessage(
      "pelmoraNudge", jsonText(Json(R"([["Echo1","Echo","echo",[1]],["Nope2","Nope","x",[]],[null,"Echo","echo",[2]]])"))));
  host.runLoop.runUntilIdle();
  // Three calls give two answers, as the third has a null identifier. "Nope" is not a mapped
  // service, yet its call gets the same refusal as the echo call: permission is settled before the
  // service matters.
  EXPECT_EQ(host.callbacks(), (std::vector<std::string>{rejection("Echo1"), rejection("Nope2")}));

  // Calls the page's error handlers queue travel back as the callback's value: refused the same way.
  host.view().scripts.clear();
  // The responder is keyed by the start of the callback script, so delivering the refusal of Echo3
  // makes the page return a new queue holding Echo4.
  host.view().respond("pelmora.require('pelmora/exec').nativeCallback('Echo3'",
                      [](const std::string&) { return std::string(R"([["Echo4","Echo","echo",[4]]])"); });
  ASSERT_TRUE(host.view().postBridgeMessage("pelmoraNudge", jsonText(Json(R"([["Echo3","Echo","echo",[3]]])"))));
  host.runLoop.runUntilIdle();
  // Echo4 enters the bridge only once the callback for Echo3 has been evaluated, hence another run
  // of the loop before both refusals are expected.
  host.runLoop.runUntilIdle();
  EXPECT_EQ(host.callbacks(), (std::vector<std::string>{rejection("Echo3"), rejection("Echo4")}));

  // The frame nudge fetches the page's queue; the byte channel carries its own.
  host.view().scripts.clear();
  pageQueue = R"([["Echo5","Echo","echo",[5]]])";
  EXPECT_FALSE(host.view().fireShouldStart(host.view().frameRequest("vuro://ready/1"), 5));
  host.runLoop.runUntilIdle();
  int reads = 0;
  // The argument in the batch is only a placeholder that names buffer 1; the bytes come from the
  // reader function. Counting its calls shows whether the bridge touched them. The call's
  // identifier is in the batch text, so Echo6 can be rejected without a read.
  host.view().byteBatchHandler(ByteBatch{R"([["Echo6","Echo","bytes",[{"PLMType":"ArrayBuffer","buffer":1}]]])",
                                         Url::parse(remote), [&](std::string&) {
                                           ++reads;
                                           return std::optional<std::map<std::uint64_t, Bytes>>();
                                         }});
  host.runLoop.runUntilIdle();
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(host.callbacks(), (std::vector<std::string>{rejection("Echo5"), rejection("Echo6")}));
  // The log has not been cleared during the test, so it covers the batches of Echo1, Echo3, Echo4,
  // Echo5 and Echo6. The bound is a minimum and not an exact count.
  EXPECT_TRUE(host.log.startingWith("ERROR: Refused calls from https://example.org/app.html").size() >= 4u);
}

// Under `pelmora dev --url` the dev server's origin, and that one only, is the app's own: its
// pages' calls run, and its pages load where the package's file pages do.
TEST(DevServerPages, OnlyTheDevServersOriginUsesTheBridgeAndLoadsLikeTheAppsPages) {
  // Stands outside the fixture because the controller needs the dev server's URL among its options
  // from the moment it is created.
  EngineHost host;
  // The controller is replaced before the service is mapped and the engine created, so that both
  // steps follow the dev server's settings.
  host.controller = PLMViewController::create(
      host.platform, PLMViewController::Options{host.package.path(), {}, Url::parse("http://127.0.0.1:5173/")});
  host.mapService("Echo", "PLMTestEcho");
  host.createEngine();
  EXPECT_EQ(host.controller->appUrl(), Url::parse("http://127.0.0.1:5173/")) << "the dev server's page is the start page";
  const std::string batch = R"([["Echo1","Echo","echo",[7]]])";
  struct Case {
    std::string document;
    bool runs;
  };
  for (const Case& c : std::vector<Case>{{"http://127.0.0.1:5173/", true},
                                         {"http://127.0.0.1:5173/src/pages/two.html?x=1#y", true},
                                         {"HTTP://127.0.0.1:5173/index.html", true},
                                         {"file://" + host.package.path() + "/www/index.html", true},
                                         {"http://127.0.0.1:5174/", false},
                                         {"http://localhost:5173/", false},
                                         {"https://127.0.0.1:5173/", false},
                                         {"http://127.0.0.1/", false},
                                         {"ws://127.0.0.1:5173/", false},
                                         {"http://127.0.0.1.example.org:5173/", false}}) {
    host.view().setPage(c.document);
    host.view().scripts.clear();
    ASSERT_TRUE(host.view().postBridgeMessage("pelmoraNudge", jsonText(Json(batch))));
    host.runLoop.runUntilIdle();
    // One answer is due in either case: the echoed 7 or a refusal. Silence would leave the page's
    // call waiting.
    ASSERT_EQ(host.callbacks().size(), 1u) << c.document;
    EXPECT_EQ(host.callbacks()[0].starts_with("pelmora.require('pelmora/exec').nativeCallback('Echo1',1,7"), c.runs)
        << c.document << ": " << host.callbacks()[0];
    if (!c.runs) {
      // The refusal names the dev server's origin as well, so a developer who opened "localhost"
      // or a wrong port can see which address is expected.
      EXPECT_NE(host.callbacks()[0].find("its dev server http://127.0.0.1:5173"), std::string::npos) << host.callbacks()[0];
    }
    // With no plugin to ask, the dev server's pages load where file pages do; others go to the system.
    host.view().setPage("http://127.0.0.1:5173/");
    // The same flag serves for both checks: a document that may call the bridge may also load in
    // the main frame, and the others are refused there.
    EXPECT_EQ(host.view().fireShouldStart(host.view().mainFrameRequest(c.document), 0), c.runs) << c.document;
  }
}

// Calls that came with byte buffers through the byte channel pass the same check, on the sending
// document and on the one the view shows, before their buffers are even read.
TEST_F(NavigationDelegateTest, ByteChannelBatchesRunOnlyFromTheAppsOwnPage) {
  // Checked with an assertion that ends the test, since the handler is called directly below and
  // has to have been installed when the engine was created.
  ASSERT_TRUE(host.view().byteBatchHandler);
  EXPECT_EQ(host.view().maxByteBatchBytes, kMaxByteArgumentBytes);
  const std::string batch = R"([["Echo1","Echo","bytes",[{"PLMType":"ArrayBuffer","buffer":3}]]])";
  int reads = 0;
  // Sends one batch as if from `document`, with a reader that delivers bytes 1, 2, 3 under number
  // 3, the number the batch's placeholder refers to.
  const auto send = [&](const std::optional<Url>& document) {
    host.view().byteBatchHandler(ByteBatch{batch, document, [&](std::string&) {
                                             ++reads;
                                             return std::optional<std::map<std::uint64_t, Bytes>>(
                                                 std::map<std::uint64_t, Bytes>{{3, Bytes(std::vector<std::uint8_t>{1, 2, 3})}});
                                           }});
    host.runLoop.runUntilIdle();
  };
  // The first two senders, a foreign page and an unknown one, are tried while the app's page is
  // shown; the third case turns this round.
  send(Url::parse("http://127.0.0.1:8080/index.html"));
  send(std::nullopt);
  host.view().setPage("http://127.0.0.1:8080/index.html");
  send(Url::parse(pageURL()));  // the app's page named, another shown
  host.view().setPage(pageURL());
  EXPECT_EQ(reads, 0);
  // None of the three is answered, because in each the sender is not the page shown, and a
  // callback would reach a page that did not make the call.
  EXPECT_TRUE(host.callbacks().empty());
  EXPECT_EQ(host.log.startingWith("ERROR: Refused calls from ").size(), 3u);

  send(Url::parse(pageURL()));
  EXPECT_EQ(reads, 1);
  // The bytes 1, 2, 3 return as base64: 00000001 00000010 00000011 regroups into the values 0, 16,
  // 8 and 3, which are written "AQID".
  EXPECT_EQ(host.callbacks(), std::vector<std::string>{
                                  R"(pelmora.require('pelmora/exec').nativeCallback('Echo1',1,{"PLMType":"ArrayBuffer","data":"AQID"},0, 0))"});

  // Buffers that the host refuses drop the batch.
  host.view().byteBatchHandler(ByteBatch{batch, Url::parse(pageURL()), [](std::string& error) {
                                           error = "a buffer whose memory file is not sealed";
                                           return std::optional<std::map<std::uint64_t, Bytes>>();
                                         }});
  host.runLoop.runUntilIdle();
  // The scripts were not cleared, so the single callback is still the earlier success and the
  // dropped batch added none.
  EXPECT_EQ(host.callbacks().size(), 1u);
  EXPECT_EQ(host.log.count("ERROR: Dropped a byte channel batch: a buffer whose memory file is not sealed."), 1u);
}

// File pages may read each other, so a file page in a frame shares the app page's origin: only
// the package's own file pages load in frames. Other frames, and the main frame, are not affected.
TEST_F(NavigationDelegateTest, FilePagesOutsideThePackageNeverLoadInFrames) {
  const std::string own = "file://" + host.package.path() + "/www/page2.html";
  // `Unknown` is a request for which the view could not tell the frame. It is held to the rules
  // for frames, since treating it as the main frame would let foreign files through.
  enum class Frame { Main, Sub, Unknown };
  // The "/www/../config.xml" entry starts with the www/ folder as text but leads out of it, so a
  // plain prefix comparison would let it load. The last entry is the same foreign file as the
  // first, allowed because it is for the main frame.
  const struct {
    std::string url;
    Frame frame;
    bool loads;
  } cases[] = {
      {"file:///tmp/evil.html", Frame::Sub, false},
      {"file:///tmp/evil.html", Frame::Unknown, false},
      {"file://" + host.package.path() + "/config.xml", Frame::Sub, false},
      {"file://" + host.package.path() + "/www/../config.xml", Frame::Unknown, false},
      {own, Frame::Sub, true},
      {own, Frame::Unknown, true},
      {"file:///tmp/evil.html", Frame::Main, true},
  };
  for (const auto& c : cases) {
    host.log.clear();
    const PLMURLRequest request = c.frame == Frame::Main  ? host.view().mainFrameRequest(c.url)
                                  : c.frame == Frame::Sub ? host.view().frameRequest(c.url)
                                                          : host.view().undeterminedRequest(c.url);
    EXPECT_EQ(host.view().fireShouldStart(request, 5), c.loads) << c.url << " frame " << static_cast<int>(c.frame);
    // A refusal must leave one error line and an allowed load none, so the reason for an empty
    // frame can be found in the log.
    EXPECT_EQ(host.log.startingWith("ERROR: Refused to load ").size(), c.loads ? 0u : 1u) << c.url;
  }
}

TEST_F(NavigationDelegateTest, DeepBatchesAreDroppedWhicheverNudgeCarriesThem) {
  // One call whose argument holds 100000 nested arrays, far beyond the limit of 512. Parsing this
  // by unbounded recursion could exhaust the stack.
  const std::string deep = "[[\"Deep\",\"Echo\",\"echo\",[" + std::string(100000, '[') + std::string(100000, ']') + "]]]";
  ASSERT_TRUE(host.view().postBridgeMessage("pelmoraNudge", jsonText(Json(deep))));
  pageQueue = deep;
  EXPECT_FALSE(host.view().fireShouldStart(host.view().frameRequest("vuro://ready/1"), 5));
  // The main loop and the worker take turns because a batch passes between them: it is handed to
  // the worker for parsing and its outcome comes back to the main loop. The run after the loop
  // delivers what the last turn left.
  for (int turn = 0; turn < 3; ++turn) {  // each long batch is parsed in the background
    host.runLoop.runUntilIdle();
    host.background.runAllOnWorker();
  }
  host.runLoop.runUntilIdle();
  // Two drops, one for the message and one for the fetched queue. There is no callback, as the
  // identifier "Deep" sits inside the batch that was given up.
  EXPECT_EQ(host.log.count("ERROR: Dropped a command batch nested deeper than 512 levels."), 2u);
  EXPECT_TRUE(host.callbacks().empty());
}

TEST_F(NavigationDelegateTest, WithoutHooksFileURLsLoadAndOthersAreRefusedAndPostedAsOpenURL) {
  auto& openURLs = host.observe(kPLMPluginHandleOpenURLNotification);
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"file://" + host.package.path() + "/www/page2.html", true},
      {"https://example.org/page", false},
      {"tel:+15551234", false},
      {"VURO://ready/1", false},  // the signal's scheme is matched exactly
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host.view().fireShouldStart(host.view().mainFrameRequest(c.url), 0), c.allowed) << c.url;
  }
  // The refused URLs are posted once each and in the order requested; the allowed file URL is not
  // among them.
  EXPECT_EQ(openURLs, (std::vector<std::string>{"https://example.org/page", "tel:+15551234", "VURO://ready/1"}));
  EXPECT_TRUE(host.view().scripts.empty()) << "nothing was fetched";
}

// One row of the table below: the hooks to register, the decision expected for the load, and the
// plugins expected to be asked before that decision stands.
struct HookCase {
  // Becomes part of the test's name, so it must be unique in the table and may hold only letters
  // and digits.
  const char* name;
  std::vector<std::pair<std::string, bool>> hooks;  // class name (registry order) and answer
  bool allowed;
  // Shorter than `hooks` when a refusal ends the asking early.
  std::vector<std::string> askedClasses;
};

class NavigationDelegateHookTest : public NavigationDelegateTest, public ::testing::WithParamInterface<HookCase> {};

TEST_P(NavigationDelegateHookTest, PluginsAreAskedInRegistryOrderAndOneRefusalRefuses) {
  auto& openURLs = host.observe(kPLMPluginHandleOpenURLNotification);
  for (const auto& [className, answer] : GetParam().hooks) addHook(className, answer);
  EXPECT_EQ(host.view().fireShouldStart(host.view().mainFrameRequest("https://example.org/"), 1), GetParam().allowed);
  std::vector<std::string> askedClasses;
  for (const auto& entry : asked) {
    // The URL and the navigation type given to the view must reach each hook unchanged; what
    // remains before the first space is the class name.
    EXPECT_TRUE(entry.ends_with(" https://example.org/ 1")) << entry;
    askedClasses.push_back(entry.substr(0, entry.find(' ')));
  }
  EXPECT_EQ(askedClasses, GetParam().askedClasses);
  EXPECT_TRUE(openURLs.empty()) << "a URL some plugin had a say on is not posted";
}

// In the last row HookB is registered first and refuses. Asked in order of registration, it would
// end the matter alone and the list would be just "HookB"; the expected "HookA", "HookB" shows
// that the registry's own order decides.
INSTANTIATE_TEST_SUITE_P(
    Table, NavigationDelegateHookTest,
    ::testing::Values(HookCase{"OneAllows", {{"HookA", true}}, true, {"HookA"}},
                      HookCase{"OneRefuses", {{"HookA", false}}, false, {"HookA"}},
                      HookCase{"AllAllow", {{"HookA", true}, {"HookB", true}}, true, {"HookA", "HookB"}},
                      HookCase{"LaterRefusalRefuses", {{"HookA", true}, {"HookB", false}}, false, {"HookA", "HookB"}},
                      HookCase{"FirstRefusalStopsTheAsking", {{"HookA", false}, {"HookB", true}}, false, {"HookA"}},
                      HookCase{"RegistryOrderNotRegistrationOrder", {{"HookB", false}, {"HookA", true}}, false,
                               {"HookA", "HookB"}}),
    [](const ::testing::TestParamInfo<HookCase>& info) { return std::string(info.param.name); });

// An exception counts as a refusal and does not escape to the web view. HookA allows the load, so
// the refusal has to come from the plugin that threw.
TEST_F(NavigationDelegateTest, AHookThatThrowsRefusesTheLoad) {
  class ThrowingHook final : public PLMPlugin {
   public:
    using PLMPlugin::PLMPlugin;
    std::optional<bool> shouldOverrideLoadWithRequest(const PLMURLRequest&, int) override {
      throw std::runtime_error("hook failed");
    }
  };
  addHook("HookA", true);
  host.controller->registerPlugin(std::make_shared<ThrowingHook>(host.engine), "ThrowingHook");
  EXPECT_FALSE(host.view().fireShouldStart(host.view().mainFrameRequest("https://example.org/page"), 0));
  EXPECT_EQ(host.log.startingWith("ERROR: Plugin 'ThrowingHook' threw from its navigation hook; the load of "
                                  "https://example.org/page is refused: hook failed").size(),
            1u);
}

TEST_F(NavigationDelegateTest, PluginsWithoutTheHookAreNotCounted) {
  // The engine and the echo plugin are registered and offer no hook: the default policy decides.
  host.controller->getCommandInstance("Echo");
  // Makes sure there really are plugins to pass over; with an empty registry the test would prove
  // nothing about those without a hook.
  ASSERT_GE(host.controller->pluginObjects().size(), 2u);
  auto& openURLs = host.observe(kPLMPluginHandleOpenURLNotification);
  EXPECT_FALSE(host.view().fireShouldStart(host.view().mainFrameRequest("http://example.org/"), 0));
  // The notification is the proof that the default policy ran, because a URL decided by a hook is
  // refused without being posted.
  EXPECT_EQ(openURLs, std::vector<std::string>{"http://example.org/"});
}

TEST_F(NavigationDelegateTest, StartResetsPluginsMadeWithThisEngine) {
  // Asking for the service creates the plugin, which must exist before the page load starts in
  // order to be reset. The cast gives access to its reset counter.
  auto echo = std::dynamic_pointer_cast<testing::PLMTestEcho>(host.controller->getCommandInstance("Echo"));
  ASSERT_TRUE(echo);
  auto& resets = host.observe(kPLMPluginResetNotification);
  ASSERT_TRUE(host.view().fireShouldStart(host.view().mainFrameRequest(pageURL() + "?next"), 5));
  // The reset belongs to the start of the load, not to the permission asked before it, so both
  // events are fired in the order a view reports them.
  host.view().fireDidStart();
  EXPECT_EQ(echo->resetCount, 1);
  EXPECT_EQ(resets, std::vector<std::string>{"sender"});
  EXPECT_EQ(host.log.lines(), std::vector<std::string>{"Resetting plugins due to page load."});
}

TEST_F(NavigationDelegateTest, FinishReleasesTheUserAgentLockAndPostsPageDidLoad) {
  std::int64_t token = 0;
  // With the lock free, the callback runs at once, which is why the token can be used on the next
  // line.
  PLMUserAgentUtil::acquireLock([&](std::int64_t given) { token = given; });
  host.controller->userAgentLockToken() = token;
  ASSERT_NE(token, 0);
  // Switched on by hand, so that finding it off afterwards shows the finished load turned it off.
  host.application.activityIndicatorVisible = true;
  auto& pageLoads = host.observe(kPLMPageDidLoadNotification);

  ASSERT_TRUE(host.view().fireShouldStart(host.view().mainFrameRequest(pageURL() + "?next"), 5));
  host.view().fireDidStart();
  host.view().setPage(pageURL() + "?next");
  host.view().fireDidFinish();

  EXPECT_TRUE(host.log.contains("Finished load of: " + pageURL() + "?next"));
  EXPECT_EQ(host.controller->userAgentLockToken(), 0);
  bool acquiredAgain = false;
  // A token of 0 only shows that the controller forgot its lock. Acquiring it again proves it was
  // really released, as the callback would otherwise not have run by the next line.
  PLMUserAgentUtil::acquireLock([&](std::int64_t) { acquiredAgain = true; });
  EXPECT_TRUE(acquiredAgain) << "the lock is free again";
  EXPECT_FALSE(host.application.activityIndicatorVisible);
  EXPECT_EQ(pageLoads, std::vector<std::string>{"sender"});
}

// Adds an error page to the package and names it in the preferences. The base fixture sets no such
// preference, so tests built on it directly cover the case without one.
class NavigationDelegateErrorPageTest : public NavigationDelegateTest {
 protected:
  // Runs after the base constructor, so the engine already exists when the preference is set; it
  // still takes effect for failures that come later.
  NavigationDelegateErrorPageTest() {
    host.package.write("www/error.html", "<html>error</html>");
    host.setPreference("ErrorUrl", "error.html");
  }
  std::string errorPageURL() const { return "file://" + host.package.path() + "/www/error.html"; }
  // Takes the tracker through both steps of a main frame load, so that a failure fired next
  // belongs to a load under way. A failed assertion in here leaves this helper only, not the
  // calling test.
  void startLoading(const std::string& url) {
    ASSERT_TRUE(host.view().fireShouldStart(host.view().mainFrameRequest(url), 5));
    host.view().fireDidStart();
  }
};

TEST_F(NavigationDelegateErrorPageTest, FailureLogsAndLoadsTheErrorPageWithTheMessage) {
  startLoading(pageURL() + "?next");
  host.view().fireDidFail(-1100, "The file does not exist.");
  // The message travels in the query, percent-encoded: each space becomes %20 and the colon %3A,
  // while the final full stop stays as it is.
  const std::string expected =
      errorPageURL() + "?error=Failed%20to%20load%20webpage%20with%20error%3A%20The%20file%20does%20not%20exist.";
  EXPECT_EQ(host.log.lines(), (std::vector<std::string>{"Resetting plugins due to page load.",
                                                        "Failed to load webpage with error: The file does not exist.",
                                                        expected}));
  ASSERT_EQ(host.view().loadedRequests.size(), 1u);
  EXPECT_EQ(host.view().loadedRequests[0].url.absoluteString(), expected);
}

TEST_F(NavigationDelegateErrorPageTest, FailureReleasesTheUserAgentLock) {
  // The token is stored in the controller from within the callback, as if the controller itself
  // held the lock for this load.
  PLMUserAgentUtil::acquireLock([&](std::int64_t given) { host.controller->userAgentLockToken() = given; });
  startLoading(pageURL() + "?next");
  host.view().fireDidFail(-1004, "Could not connect.");
  EXPECT_EQ(host.controller->userAgentLockToken(), 0);
}

TEST_F(NavigationDelegateErrorPageTest, SecondNavigationBeforeTheFirstStartedShowsTheErrorPage) {
  ASSERT_TRUE(host.view().fireShouldStart(host.view().mainFrameRequest(pageURL() + "?first"), 5));
  // The first navigation was allowed but never reported as started. The second is allowed too, yet
  // the tracker reports the odd order as a failure, and that brings up the error page.
  ASSERT_TRUE(host.view().fireShouldStart(host.view().mainFrameRequest(pageURL() + "?second"), 5));
  EXPECT_TRUE(host.log.contains("PLMWebViewDelegate: Navigation started when state=1"));
  // The same text appears twice: once as the tracker's own line and once with the prefix the
  // navigation delegate gives to a failure.
  EXPECT_TRUE(host.log.contains("Failed to load webpage with error: PLMWebViewDelegate: Navigation started when state=1"));
  ASSERT_EQ(host.view().loadedRequests.size(), 1u);
  EXPECT_TRUE(host.view().loadedRequests[0].url.absoluteString().starts_with(errorPageURL() + "?error=Failed%20to"));

  // The error page's own navigation comes before anything started: it supersedes the second
  // navigation, and that failure does not load the error page once more.
  host.view().fireShouldStart(host.view().mainFrameRequest(host.view().loadedRequests[0].url.absoluteString()), 5);
  // Without this rule the error page's own navigation would count as another failure and request
  // the error page again, round and round.
  EXPECT_EQ(host.view().loadedRequests.size(), 1u);
}

// A load is also cancelled when, for instance, the user stops it. It is logged like a failure, but
// the page in view has to stay.
TEST_F(NavigationDelegateErrorPageTest, CancellationDoesNotReplaceThePageWithTheErrorPage) {
  startLoading(pageURL() + "?next");
  host.view().fireDidFail(kPLMWebViewErrorCancelled, "Load cancelled");
  EXPECT_TRUE(host.log.contains("Failed to load webpage with error: Load cancelled"));
  EXPECT_TRUE(host.view().loadedRequests.empty());
}

TEST_F(NavigationDelegateErrorPageTest, FailingErrorPageIsNotLoadedAgain) {
  startLoading(errorPageURL() + "?error=x");
  // The URL that failed is given along with the error. It is the error page itself, and loading it
  // again would fail the same way without end.
  host.view().fireDidFail(-1100, "missing", Url::parse(errorPageURL() + "?error=x"));
  EXPECT_TRUE(host.view().loadedRequests.empty());
}

TEST_F(NavigationDelegateTest, FailureWithoutErrorPageOnlyLogs) {
  ASSERT_TRUE(host.view().fireShouldStart(host.view().mainFrameRequest(pageURL() + "?next"), 5));
  host.view().fireDidStart();
  host.view().fireDidFail(-1004, "Could not connect.");
  EXPECT_TRUE(host.log.contains("Failed to load webpage with error: Could not connect."));
  EXPECT_TRUE(host.view().loadedRequests.empty());
}

// Without the hook, the default policy would refuse this URL and post it. With the plugin's
// consent the decision passes on to the tracker, which must let the frame load too.
TEST_F(NavigationDelegateTest, TelFrameAllowedByAPluginIsAllowedByTheTracker) {
  addHook("HookA", true);
  // Puts the tracker in the middle of a page load by hand, with one load outstanding.
  tracker().setState(PLMUIWebViewDelegate::WaitingForLoadFinish);
  tracker().setLoadCount(1);
  EXPECT_TRUE(host.view().fireShouldStart(host.view().frameRequest("tel:+15551234"), 0));
  // A frame's request must not disturb the tracking of the main page: were the state or the count
  // to change, the finish of the page load could be missed or reported at the wrong time.
  EXPECT_EQ(tracker().state(), PLMUIWebViewDelegate::WaitingForLoadFinish);
  EXPECT_EQ(tracker().loadCount(), 1);
}

}  // namespace
}  // namespace pelmora
