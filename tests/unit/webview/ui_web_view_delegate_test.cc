// The page-load tracker: its state machine event by event, and the page loads it must turn
// into exactly one start and one finish or failure.

#include "webview/ui_web_view_delegate.h"
#include "fakes/log_capture.h"
#include "fakes/scripted_web_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pelmora {
namespace {

using testing::LogCapture;
using testing::ScriptedWebView;
using State = PLMUIWebViewDelegate::State;

// The wrapped delegate: records what reaches it and answers navigation requests with `allow`.
class RecordingDelegate final : public WebViewDelegate {
 public:
  bool webViewShouldStartLoadWithRequestNavigationType(WebView&, const PLMURLRequest& request,
                                                       int navigationType) override {
    events.push_back("shouldStart " + request.url.absoluteString() + " " + std::to_string(navigationType));
    return allow;
  }
  void webViewDidStartLoad(WebView&) override { events.push_back("start"); }
  void webViewDidFinishLoad(WebView&) override { events.push_back("finish"); }
  void webViewDidFailLoadWithError(WebView&, const WebViewError& error) override {
    // The text keeps just domain and code, for example "fail WebKitNetworkError -999", so that
    // whole event lists compare easily. Description and failing URL are lost here, which is why
    // the error is also stored in `errors`.
    events.push_back("fail " + error.domain + " " + std::to_string(error.code));
    errors.push_back(error);
  }

  bool allow = true;
  std::vector<std::string> events;
  std::vector<WebViewError> errors;
};

// Member order matters. `wrapped` is declared before `tracker`, which is constructed from it, and
// `view` comes last, so it is destroyed while the tracker it points to still exists.
class UIWebViewDelegateTest : public ::testing::Test {
 protected:
  UIWebViewDelegateTest() : tracker(wrapped) {
    view.setDelegate(&tracker);
    // The page set here is what later requests are compared with. A main-frame request for the
    // same URL up to the hash may count as a fragment change, so tests wanting a real navigation
    // ask for another file, such as next.html.
    view.setPage("file:///app/www/index.html");
  }

  // Events forwarded to the wrapped delegate, without its own navigation questions.
  std::vector<std::string> forwarded() const {
    // Order is preserved, so callers can compare the result with a complete expected list. The
    // filter goes by the prefix "shouldStart", which the plain "start" entry does not have.
    // `wrapped` must still be set: a test that has reset it cannot call this.
    std::vector<std::string> found;
    for (const auto& event : wrapped->events) {
      if (!event.starts_with("shouldStart")) found.push_back(event);
    }
    return found;
  }

  LogCapture log;
  // The fixture's own reference to the delegate. One test resets it to see how the tracker behaves
  // once its delegate has gone away.
  std::shared_ptr<RecordingDelegate> wrapped = std::make_shared<RecordingDelegate>();
  PLMUIWebViewDelegate tracker;
  ScriptedWebView view;
};

TEST_F(UIWebViewDelegateTest, StartsIdleWithLoadCountMinusOne) {
  EXPECT_EQ(tracker.state(), State::Idle);
  EXPECT_EQ(tracker.loadCount(), -1);
}

// One value for each way a table row can drive the tracker. The switch in MovesAsSpecified turns
// it into a call on the scripted view, so a new value needs a case there as well.
enum class Event { TopLevelRequest, Resolve, Start, Finish, FailCancelled, FailOther };

// One row of the state table: the tracker is put into `state` with `loadCount`, receives `event`,
// and must end in the expected pair. The row also fixes what reaches the wrapped delegate and what
// is logged, so an extra callback or log line fails it.
struct Transition {
  const char* name;
  std::int64_t state;
  std::int64_t loadCount;
  Event event;
  std::int64_t expectedState;
  std::int64_t expectedLoadCount;
  std::vector<std::string> expectedForwarded;
  const char* expectedLog;  // the one line expected, or null for none
};

class UIWebViewDelegateTransitionTest : public UIWebViewDelegateTest,
                                        public ::testing::WithParamInterface<Transition> {};

TEST_P(UIWebViewDelegateTransitionTest, MovesAsSpecified) {
  const Transition& t = GetParam();
  // State and count are written directly instead of being reached through earlier events. This
  // lets a row start from combinations a regular load does not produce, such as waiting for the
  // start with a count of 2.
  tracker.setState(t.state);
  tracker.setLoadCount(t.loadCount);
  switch (t.event) {
    case Event::TopLevelRequest:
      // The answer must be yes in every row that uses this event, including the one where a second
      // request arrives before the first has started: the earlier navigation is reported as
      // failed, but the new one still goes ahead.
      EXPECT_TRUE(view.fireShouldStart(view.mainFrameRequest("file:///app/www/next.html"), 0));
      break;
    case Event::Resolve:
      // Resolving gives no answer to check, since the request was already allowed when it was
      // asked about. Only the bookkeeping is observed.
      view.fireDidResolveMainFrameNavigation(view.mainFrameRequest("file:///app/www/next.html"), 5);
      break;
    case Event::Start: view.fireDidStart(); break;
    case Event::Finish: view.fireDidFinish(); break;
    case Event::FailCancelled: view.fireDidFail(kPLMWebViewErrorCancelled, "cancelled"); break;
    // Stands for every failure that is not a cancellation. What matters is that the code differs
    // from kPLMWebViewErrorCancelled, because the tracker treats the two kinds differently.
    case Event::FailOther: view.fireDidFail(-1004, "could not connect"); break;
  }
  EXPECT_EQ(tracker.state(), t.expectedState);
  EXPECT_EQ(tracker.loadCount(), t.expectedLoadCount);
  EXPECT_EQ(forwarded(), t.expectedForwarded);
  if (t.expectedLog) {
    // Compares the complete log with a one-element list, so a second message fails the row just as
    // a missing one does.
    EXPECT_EQ(log.lines(), std::vector<std::string>{t.expectedLog});
  } else {
    // The streamed message is evaluated only when the expectation fails, that is, when there is at
    // least one line. That is why calling front() here never touches an empty list.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
  }
}

// What RecordingDelegate writes when a top-level navigation begins while another still waits for
// its start. The domain is the tracker's own, which sets it apart from failures passed on from the
// web view as "WebKitNetworkError".
const std::string kNavigationStartedFailure = "fail PLMUIWebViewDelegate 1";

// The count follows the loads under way. A start while waiting makes it 1 and forwards "start"; a
// further start makes it 2 and forwards nothing. Finishing goes the other way: 3 becomes 2
// silently, and only 1 becoming 0 forwards "finish" and returns to Idle. A cancellation is
// forwarded even with other loads open, so a count of 3 becomes 2 and the state Cancelled. In Idle
// or Cancelled, finishes and failures change nothing and are not forwarded.
INSTANTIATE_TEST_SUITE_P(
    Table, UIWebViewDelegateTransitionTest,
    ::testing::Values(
        // A top-level navigation request.
        Transition{"RequestWhenIdle", State::Idle, -1, Event::TopLevelRequest, State::WaitingForLoadStart, 0, {}, nullptr},
        Transition{"RequestWhenCancelled", State::Cancelled, 3, Event::TopLevelRequest, State::WaitingForLoadStart, 0,
                   {}, nullptr},
        Transition{"RedirectWithOneLoad", State::WaitingForLoadFinish, 1, Event::TopLevelRequest,
                   State::WaitingForLoadFinish, 1, {}, nullptr},
        Transition{"RedirectWithTwoLoads", State::WaitingForLoadFinish, 2, Event::TopLevelRequest,
                   State::WaitingForLoadFinish, 2, {}, "PLMWebViewDelegate: Detected redirect when loadCount=2"},
        Transition{"SecondRequestBeforeStart", State::WaitingForLoadStart, 0, Event::TopLevelRequest,
                   State::WaitingForLoadStart, 0, {kNavigationStartedFailure},
                   "PLMWebViewDelegate: Navigation started when state=1"},
        // A navigation whose frame became known when its load started does the same bookkeeping.
        Transition{"ResolveWhenIdle", State::Idle, -1, Event::Resolve, State::WaitingForLoadStart, 0, {}, nullptr},
        Transition{"ResolveBeforeStart", State::WaitingForLoadStart, 0, Event::Resolve, State::WaitingForLoadStart, 0,
                   {kNavigationStartedFailure}, "PLMWebViewDelegate: Navigation started when state=1"},
        // Load started.
        Transition{"StartWhenIdle", State::Idle, -1, Event::Start, State::Idle, -1, {}, nullptr},
        Transition{"StartWhenWaiting", State::WaitingForLoadStart, 0, Event::Start, State::WaitingForLoadFinish, 1,
                   {"start"}, nullptr},
        Transition{"StartWithUnexpectedCount", State::WaitingForLoadStart, 2, Event::Start,
                   State::WaitingForLoadFinish, 1, {"start"},
                   "PLMWebViewDelegate: Unexpected loadCount in didStart. count=2"},
        Transition{"SubLoadStart", State::WaitingForLoadFinish, 1, Event::Start, State::WaitingForLoadFinish, 2, {},
                   nullptr},
        Transition{"StartAfterCancel", State::Cancelled, 0, Event::Start, State::WaitingForLoadFinish, 1, {"start"},
                   nullptr},
        // Load finished.
        Transition{"FinishBeforeStart", State::WaitingForLoadStart, 0, Event::Finish, State::WaitingForLoadStart, 0, {},
                   "PLMWebViewDelegate: Unexpected didFinish while waiting for load start."},
        Transition{"LastFinish", State::WaitingForLoadFinish, 1, Event::Finish, State::Idle, 0, {"finish"}, nullptr},
        Transition{"SubLoadFinish", State::WaitingForLoadFinish, 3, Event::Finish, State::WaitingForLoadFinish, 2, {},
                   nullptr},
        Transition{"FinishWhenIdle", State::Idle, 0, Event::Finish, State::Idle, 0, {}, nullptr},
        Transition{"FinishWhenCancelled", State::Cancelled, 0, Event::Finish, State::Cancelled, 0, {}, nullptr},
        // Load failed: cancelled (-999).
        Transition{"CancelBeforeStart", State::WaitingForLoadStart, 0, Event::FailCancelled, State::Cancelled, 0,
                   {"fail WebKitNetworkError -999"}, nullptr},
        Transition{"CancelLastLoad", State::WaitingForLoadFinish, 1, Event::FailCancelled, State::Cancelled, 0,
                   {"fail WebKitNetworkError -999"}, nullptr},
        Transition{"CancelOneOfSeveral", State::WaitingForLoadFinish, 3, Event::FailCancelled, State::Cancelled, 2,
                   {"fail WebKitNetworkError -999"}, nullptr},
        Transition{"CancelWhenIdle", State::Idle, 0, Event::FailCancelled, State::Idle, 0, {}, nullptr},
        Transition{"CancelWhenCancelled", State::Cancelled, 0, Event::FailCancelled, State::Cancelled, 0, {}, nullptr},
        // Load failed: any other error.
        Transition{"FailBeforeStart", State::WaitingForLoadStart, 0, Event::FailOther, State::Idle, 0,
                   {"fail WebKitNetworkError -1004"}, nullptr},
        Transition{"FailLastLoad", State::WaitingForLoadFinish, 1, Event::FailOther, State::Idle, -1,
                   {"fail WebKitNetworkError -1004"}, nullptr},
        Transition{"FailOneOfSeveral", State::WaitingForLoadFinish, 3, Event::FailOther, State::WaitingForLoadFinish, -1,
                   {}, nullptr},
        Transition{"FailWhenIdle", State::Idle, 0, Event::FailOther, State::Idle, 0, {}, nullptr},
        Transition{"FailWhenCancelled", State::Cancelled, 0, Event::FailOther, State::Cancelled, 0, {}, nullptr}),
    [](const ::testing::TestParamInfo<Transition>& info) { return std::string(info.param.name); });

// The table sees only domain and code. This test looks at the rest of the error: its description
// is the same text that is logged, and its failing URL is that of the request that has just
// arrived, here second.html.
TEST_F(UIWebViewDelegateTest, NavigationStartedFailureCarriesItsText) {
  tracker.setState(State::WaitingForLoadStart);
  tracker.setLoadCount(0);
  view.fireShouldStart(view.mainFrameRequest("file:///app/www/second.html"), 0);
  // Must be an ASSERT: the lines below index errors[0], which does not exist if nothing was
  // forwarded.
  ASSERT_EQ(wrapped->errors.size(), 1u);
  EXPECT_EQ(wrapped->errors[0].domain, "PLMUIWebViewDelegate");
  EXPECT_EQ(wrapped->errors[0].code, 1);
  EXPECT_EQ(wrapped->errors[0].localizedDescription, "PLMWebViewDelegate: Navigation started when state=1");
  ASSERT_TRUE(wrapped->errors[0].failingURL);
  EXPECT_EQ(wrapped->errors[0].failingURL->absoluteString(), "file:///app/www/second.html");
}

// Four starts stand for the page itself plus three sub-loads, raising the count from 0 to 4. The
// first three finishes lower it to 3, 2 and 1 without a callback, and the fourth reaches 0 and
// forwards the single "finish".
TEST_F(UIWebViewDelegateTest, PageWithThreeSubLoadsReportsOneStartAndOneFinish) {
  ASSERT_TRUE(view.fireShouldStart(view.mainFrameRequest("file:///app/www/page.html"), 0));
  for (int i = 0; i < 4; ++i) view.fireDidStart();
  for (int i = 0; i < 3; ++i) {
    view.fireDidFinish();
    // Checked after each finish and not only at the end, so that a "finish" forwarded too early is
    // caught at the step where it happens.
    EXPECT_EQ(forwarded(), std::vector<std::string>{"start"}) << "after finish " << i + 1;
  }
  view.fireDidFinish();
  EXPECT_EQ(forwarded(), (std::vector<std::string>{"start", "finish"}));
  EXPECT_EQ(tracker.state(), State::Idle);
  EXPECT_TRUE(log.lines().empty());
}

// The page is index.html#intro and the request index.html#details. Both are equal up to the hash,
// so no document is loaded, no start or finish will follow, and a tracker that began waiting for
// one would be stuck.
TEST_F(UIWebViewDelegateTest, FragmentChangeIsAllowedAndLeavesTheStateAlone) {
  view.setPage("file:///app/www/index.html#intro");
  // The Idle pass is the telling one: an ordinary navigation would move it to WaitingForLoadStart
  // and set the count to 0. While waiting for a finish with a count of 1, a redirect would leave
  // both values alone as well.
  for (std::int64_t state : {State::Idle, State::WaitingForLoadFinish}) {
    tracker.setState(state);
    tracker.setLoadCount(1);
    EXPECT_TRUE(view.fireShouldStart(view.mainFrameRequest("file:///app/www/index.html#details"), 0));
    EXPECT_EQ(tracker.state(), state);
    EXPECT_EQ(tracker.loadCount(), 1);
  }
  EXPECT_TRUE(forwarded().empty());
  EXPECT_TRUE(log.lines().empty());
}

// Equal URLs alone do not make a fragment change. Here neither the current page nor the request
// has a fragment, so this is a real load, and its start and finish must be reported.
TEST_F(UIWebViewDelegateTest, ReloadOfTheCurrentPageStartsANewTrackedLoad) {
  view.setPage("file:///app/www/index.html");
  EXPECT_TRUE(view.fireShouldStart(view.mainFrameRequest("file:///app/www/index.html"), 3));
  EXPECT_EQ(tracker.state(), State::WaitingForLoadStart);
  view.fireDidStart();
  view.fireDidFinish();
  EXPECT_EQ(forwarded(), (std::vector<std::string>{"start", "finish"}));
}

TEST_F(UIWebViewDelegateTest, SamePageWhoseLocationMovedOnIsAFragmentChange) {
  // The current request has no fragment but the page has moved to "#top" since: asking for the
  // request's URL again only changes the fragment back.
  view.setPage("file:///app/www/index.html");
  // Moves only the location and leaves the current request without a fragment. This is the one
  // difference from the reload test above, and it turns the same kind of request into a fragment
  // change.
  view.setLocation("file:///app/www/index.html#top");
  EXPECT_TRUE(view.fireShouldStart(view.mainFrameRequest("file:///app/www/index.html"), 5));
  // Had the request been taken for a reload, the state would now be WaitingForLoadStart.
  EXPECT_EQ(tracker.state(), State::Idle);
}

TEST_F(UIWebViewDelegateTest, WrappedDelegateRefusalRefusesAndChangesNothing) {
  wrapped->allow = false;
  EXPECT_FALSE(view.fireShouldStart(view.mainFrameRequest("file:///app/www/next.html"), 0));
  // The tracker itself allows a "tel:" URL in a frame, as the frame table below shows, so a
  // refusal here can come only from the wrapped delegate.
  EXPECT_FALSE(view.fireShouldStart(view.frameRequest("tel:123"), 0));
  EXPECT_EQ(tracker.state(), State::Idle);
  // A tracked navigation would have set the count to 0. That it is still -1 shows the refusal took
  // effect before any bookkeeping.
  EXPECT_EQ(tracker.loadCount(), -1);
  EXPECT_EQ(wrapped->events.size(), 2u) << "the wrapped delegate is asked first";
}

struct FrameCase {
  const char* url;
  bool allowed;
};

class UIWebViewDelegateFrameTest : public UIWebViewDelegateTest, public ::testing::WithParamInterface<FrameCase> {};

// The wrapped delegate allows everything by default, so a refusal here is the tracker's own
// decision about the URL. Each URL is tried for a known sub-frame and for a frame not yet
// determined, and both must get the same answer. The preset state and count show that neither
// request is booked as a top-level navigation.
TEST_P(UIWebViewDelegateFrameTest, FrameLoadsAnswerShouldLoadRequestAndLeaveTheStateAlone) {
  tracker.setState(State::WaitingForLoadFinish);
  tracker.setLoadCount(1);
  EXPECT_EQ(view.fireShouldStart(view.frameRequest(GetParam().url), 0), GetParam().allowed);
  EXPECT_EQ(view.fireShouldStart(view.undeterminedRequest(GetParam().url), 0), GetParam().allowed)
      << "a navigation of an unknown frame is a sub-load until its load starts";
  EXPECT_EQ(tracker.state(), State::WaitingForLoadFinish);
  EXPECT_EQ(tracker.loadCount(), 1);
}

// Telephone, mail, message, data, blob, web and file URLs may load in a frame. The last row is the
// one refusal, a scheme that nothing handles.
INSTANTIATE_TEST_SUITE_P(Schemes, UIWebViewDelegateFrameTest,
                         ::testing::Values(FrameCase{"tel:+15551234", true}, FrameCase{"mailto:a@example.org", true},
                                           FrameCase{"sms:123", true}, FrameCase{"data:text/plain,hi", true},
                                           FrameCase{"blob:file:///x", true}, FrameCase{"https://example.org/", true},
                                           FrameCase{"file:///app/www/frame.html", true},
                                           FrameCase{"unknown-scheme:thing", false}));

// The first request moves the tracker to WaitingForLoadStart. The second finds it still there, so
// the failure is sent to close the first navigation, and the tracker goes on waiting. The start
// and finish that follow then belong to second.html, which leaves one outcome for each navigation.
TEST_F(UIWebViewDelegateTest, SecondTopLevelNavigationBeforeTheFirstStartedFailsTheFirst) {
  EXPECT_TRUE(view.fireShouldStart(view.mainFrameRequest("file:///app/www/first.html"), 5));
  EXPECT_TRUE(view.fireShouldStart(view.mainFrameRequest("file:///app/www/second.html"), 5));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"PLMWebViewDelegate: Navigation started when state=1"});
  EXPECT_EQ(forwarded(), std::vector<std::string>{kNavigationStartedFailure});
  EXPECT_EQ(tracker.state(), State::WaitingForLoadStart);
  view.fireDidStart();
  view.fireDidFinish();
  EXPECT_EQ(forwarded(), (std::vector<std::string>{kNavigationStartedFailure, "start", "finish"}));
}

// After the cancellation the count is still 0 and the state Cancelled. A start arriving then is
// treated like the start of a new page load: it is forwarded, and the tracker waits for the
// finish.
TEST_F(UIWebViewDelegateTest, CancellationWhileWaitingForStartThenStartIsForwarded) {
  view.fireShouldStart(view.mainFrameRequest("file:///app/www/first.html"), 5);
  view.fireDidFail(kPLMWebViewErrorCancelled, "cancelled");
  EXPECT_EQ(tracker.state(), State::Cancelled);
  view.fireDidStart();
  EXPECT_EQ(tracker.state(), State::WaitingForLoadFinish);
  EXPECT_EQ(forwarded(), (std::vector<std::string>{"fail WebKitNetworkError -999", "start"}));
}

TEST_F(UIWebViewDelegateTest, UndeterminedNavigationResolvedAtItsStartIsTrackedLikeATopLevelOne) {
  EXPECT_TRUE(view.fireShouldStart(view.undeterminedRequest("file:///app/www/next.html"), 0));
  // While the frame is unknown the request counts as a sub-load, so nothing is tracked yet.
  EXPECT_EQ(tracker.state(), State::Idle);
  // Has to come before the start: in Idle a start is ignored, so without this step neither "start"
  // nor "finish" would be forwarded.
  view.fireDidResolveMainFrameNavigation(view.mainFrameRequest("file:///app/www/next.html"), 0);
  view.fireDidStart();
  view.fireDidFinish();
  EXPECT_EQ(forwarded(), (std::vector<std::string>{"start", "finish"}));
  EXPECT_EQ(wrapped->events.front(), "shouldStart file:///app/www/next.html 0");
  // The three entries are one question, one start and one finish. A second "shouldStart" would
  // mean the delegate had been asked twice about the same navigation.
  EXPECT_EQ(wrapped->events.size(), 3u) << "resolving asks nobody again";
}

// With nobody left to ask, a request is allowed, and the state machine still runs its full round
// back to Idle. Only the state is checked, because the fixture's forwarded() reads through the
// pointer reset here.
TEST_F(UIWebViewDelegateTest, ForgetsNothingWhenTheWrappedDelegateIsGone) {
  wrapped.reset();
  EXPECT_TRUE(view.fireShouldStart(view.mainFrameRequest("file:///app/www/next.html"), 0));
  view.fireDidStart();
  view.fireDidFinish();
  EXPECT_EQ(tracker.state(), State::Idle);
}

struct StripCase {
  const char* a;
  const char* b;
  bool equal;
};

TEST(UIWebViewDelegateRequestTest, ComparesUpToTheFirstHash) {
  const StripCase cases[] = {
      {"file:///a.html", "file:///a.html", true},
      {"file:///a.html#x", "file:///a.html#y", true},
      {"file:///a.html", "file:///a.html#y", true},
      {"file:///a.html?q=1", "file:///a.html", false},
      {"file:///a.html", "file:///b.html#a.html", false},
      {"https://example.org/", "https://example.org", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PLMUIWebViewDelegate::request(Url::parse(c.a), Url::parse(c.b)), c.equal) << c.a << " vs " << c.b;
  }
  // A missing URL on either side equals nothing, so a request made while the view has no current
  // page is not mistaken for a fragment change.
  EXPECT_FALSE(PLMUIWebViewDelegate::request(Url::parse("file:///a.html"), std::nullopt));
  EXPECT_FALSE(PLMUIWebViewDelegate::request(std::nullopt, Url::parse("file:///a.html")));
}

}  // namespace
}  // namespace pelmora
