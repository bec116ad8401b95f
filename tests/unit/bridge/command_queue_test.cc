/*
 * Drives the command queue through a fake host and checks the scripts it sends the page, the lines
 * it logs and the slots it still holds. A batch is JSON text whose entries hold callback id,
 * service, action and arguments. It is enqueued directly or fetched from the page, parsed inline
 * or in the background, and run when a pass reaches its slot. Answers leave as nativeCallback
 * scripts on the fake engine. Deferred work waits for the test: runAllOnWorker finishes the
 * parses, then runUntilIdle runs what they posted, so the order of those two calls matters.
 */
#include "fakes/fake_bridge_host.h"
#include "fakes/test_plugins.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

using testing::BridgeTestHost;

// Shared setup: service "Echo" is mapped to the test plugin, and the page's fetch script is
// answered from pageQueue. The responder captures this and reads pageQueue when the script is
// evaluated, so a test may fill it at any point before it fetches.
class CommandQueueTest : public ::testing::Test {
 protected:
  CommandQueueTest() {
    host.mapService("Echo", "PLMTestEcho");
    host.engine->respond("pelmora.require('pelmora/exec').nativeFetchMessages()",
                         [this](const std::string&) { return pageQueue; });
  }

  // Gives access to the plugin's record of called methods. The shared pointer made here ends with
  // the return, so the reference relies on the host keeping the instance.
  testing::PLMTestEcho& echo() {
    return *std::dynamic_pointer_cast<testing::PLMTestEcho>(host.bridgeHost->getCommandInstance("Echo"));
  }

  BridgeTestHost host;
  std::string pageQueue;
};

// Builds one entry for the Echo service. The id and action are pasted in without escaping, so they
// must not contain quotes or backslashes, while args is raw JSON and must itself be an array:
// entry("Echo1", "echo", "[5]") gives ["Echo1","Echo","echo",[5]].
std::string entry(const std::string& id, const std::string& action, const std::string& args = "[]") {
  return "[\"" + id + "\",\"Echo\",\"" + action + "\"," + args + "]";
}

TEST_F(CommandQueueTest, FetchRunsBatchAndDeliversCallbacksInOrder) {
  pageQueue = "[" + entry("Echo1", "echo", "[5]") + "," + entry("Echo2", "echo", "[\"x\"]") + "]";
  host.queue().fetchCommandsFromJs();
  // One fetch script plus one callback for each of the two entries. The run loop is not turned
  // here, so a short fetched batch has to be parsed, run and answered before the fetch call
  // returns.
  ASSERT_EQ(host.engine->scripts.size(), 3u);
  EXPECT_EQ(host.engine->scripts[0], "pelmora.require('pelmora/exec').nativeFetchMessages()");
  EXPECT_EQ(host.engine->scripts[1], "pelmora.require('pelmora/exec').nativeCallback('Echo1',1,5,0, 0)");
  EXPECT_EQ(host.engine->scripts[2], "pelmora.require('pelmora/exec').nativeCallback('Echo2',1,\"x\",0, 0)");
  EXPECT_FALSE(host.queue().currentlyExecuting());
  EXPECT_EQ(host.queue().pendingSlotCount(), 0u);
}

// Sends a result straight through the delegate, with no command behind it, as a plugin would that
// reports later. The script is expected once the run loop has drained. Compared with the callbacks
// of ordinary echo calls, the fourth argument is 1 instead of 0, which carries the keep flag to
// the page.
TEST_F(CommandQueueTest, ExactCallbackExpressionWithKeepCallback) {
  auto result = PLMPluginResult::resultWithStatusMessageAsInt(PLMCommandStatus::OK, 5);
  result.setKeepCallbackAsBool(true);
  host.delegate().sendPluginResult(result, std::string("Svc123"));
  host.runLoop.runUntilIdle();
  ASSERT_EQ(host.engine->scripts.size(), 1u);
  EXPECT_EQ(host.engine->scripts[0], "pelmora.require('pelmora/exec').nativeCallback('Svc123',1,5,1, 0)");
}

// An empty string means the page had nothing queued, so it must not take a slot. This differs from
// the text "[]", which is a batch and is logged as dropped.
TEST_F(CommandQueueTest, EmptyTextAppendsNoSlot) {
  host.queue().enqueueCommandBatch("");
  EXPECT_EQ(host.queue().pendingSlotCount(), 0u);
  pageQueue = "";
  host.queue().fetchCommandsFromJs();
  EXPECT_EQ(host.queue().pendingSlotCount(), 0u);
}

// A batch of exactly `length` UTF-16 code units: one echo entry padded with an argument.
std::string batchOfLength(std::size_t length, const std::string& id) {
  // The filler is whatever head and tail leave over. With id "Short" they take 26 and 4
  // characters, so a length of 4095 gets 4065 letters. The subtraction is unsigned, so length must
  // be at least head plus tail. Everything is ASCII, which makes bytes and UTF-16 units the same
  // count.
  std::string head = "[[\"" + id + "\",\"Echo\",\"echo\",[\"";
  std::string tail = "\"]]]";
  return head + std::string(length - head.size() - tail.size(), 'a') + tail;
}

// Pins both sides of the boundary by looking at the background queue right after enqueueing,
// before anything has run. The second batch is left unparsed on purpose, as only the choice of
// path matters here.
TEST_F(CommandQueueTest, ParseThresholdIs4096CodeUnits) {
  host.queue().enqueueCommandBatch(batchOfLength(4095, "Short"));
  EXPECT_EQ(host.background.pendingCount(), 0u) << "4095 characters are parsed inline";
  host.queue().executePending();
  EXPECT_EQ(host.callbacks().size(), 1u);

  host.queue().enqueueCommandBatch(batchOfLength(4096, "Long"));
  EXPECT_EQ(host.background.pendingCount(), 1u) << "4096 characters are parsed in the background";
}

TEST_F(CommandQueueTest, ThresholdCountsUtf16UnitsNotBytes) {
  // 3000 two-byte characters are 6000 bytes but 3000 code units: parsed inline.
  std::string text = "[[\"A\",\"Echo\",\"echo\",[\"";
  // Each pair of bytes is one character in UTF-8 and one UTF-16 unit. With the surrounding JSON
  // the text comes to 3026 units but 6026 bytes, so a check on the byte size would pass 4096 and
  // send it to the background.
  for (int i = 0; i < 3000; ++i) text += "\xc3\xa9";
  text += "\"]]]";
  host.queue().enqueueCommandBatch(text);
  EXPECT_EQ(host.background.pendingCount(), 0u);
}

// A slot is taken when a batch is enqueued, not when its parse ends. The short batch is parsed at
// once but sits behind the long one, and a pass stops at a slot that is not ready. Without this
// rule the page would see its calls run out of order.
TEST_F(CommandQueueTest, ShortBatchBehindLongOneWaitsForIt) {
  host.queue().enqueueCommandBatch(batchOfLength(5000, "Long"));
  host.queue().enqueueCommandBatch("[" + entry("Short", "echo", "[1]") + "]");
  host.queue().executePending();
  EXPECT_TRUE(host.callbacks().empty()) << "the first slot is still being parsed";
  EXPECT_FALSE(host.queue().currentlyExecuting());

  host.background.runAllOnWorker();
  EXPECT_TRUE(host.callbacks().empty()) << "the parse posts executePending; nothing runs inline";
  host.runLoop.runUntilIdle();
  auto callbacks = host.callbacks();
  ASSERT_EQ(callbacks.size(), 2u);
  EXPECT_NE(callbacks[0].find("'Long'"), std::string::npos);
  EXPECT_NE(callbacks[1].find("'Short'"), std::string::npos);
}

// The slow action's 9 ms use up the budget of the pass, so B, from the same batch, and C, from the
// next, are both left over. One posted turn covers them, however many calls remain, and the order
// is kept across the break.
TEST_F(CommandQueueTest, PassYieldsAfterBudgetWhenWorkRemains) {
  host.queue().enqueueCommandBatch("[" + entry("A", "slow", "[9]") + "," + entry("B", "echo", "[2]") + "]");
  host.queue().enqueueCommandBatch("[" + entry("C", "echo", "[3]") + "]");
  host.queue().executePending();
  EXPECT_EQ(echo().methodsCalled, std::vector<std::string>{"slow"});
  EXPECT_EQ(host.runLoop.pendingCount(), 1u) << "the rest runs on a later turn";
  host.runLoop.runUntilIdle();
  EXPECT_EQ(echo().methodsCalled, (std::vector<std::string>{"slow", "echo", "echo"}));
}

// The 20 ms are well past the budget, yet no turn is posted because the queue is empty after the
// call. A needless post would show up as one pending item.
TEST_F(CommandQueueTest, BudgetOnlyCheckedWhileWorkRemains) {
  host.queue().enqueueCommandBatch("[" + entry("A", "slow", "[20]") + "]");
  host.queue().executePending();
  EXPECT_EQ(host.runLoop.pendingCount(), 0u);
}

// The limit is applied to each action by itself: 12.5 ms is reported and 5 ms is not. Draining the
// run loop is needed for B to run at all, since A has already used up the pass's budget.
TEST_F(CommandQueueTest, ThreadWarningForSlowActions) {
  host.queue().enqueueCommandBatch("[" + entry("A", "slow", "[12.5]") + "," + entry("B", "slow", "[5]") + "]");
  host.queue().executePending();
  host.runLoop.runUntilIdle();
  auto warnings = host.log.startingWith("THREAD WARNING: ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "THREAD WARNING: ['Echo'] took '12.500000' ms. Plugin should use a background thread.");
}

// One faulty batch and the log line it must cause. The name becomes part of the test's name, so it
// has to be unique and made of letters, digits and underscores. The log text is matched from the
// start of the line only, which lets a case leave out the varying rest.
struct BadBatchCase {
  const char* name;
  std::string text;
  const char* logPrefix;
};

class BadBatches : public CommandQueueTest, public ::testing::WithParamInterface<BadBatchCase> {};

TEST_P(BadBatches, AreDroppedAndTheNextBatchRuns) {
  const auto& c = GetParam();
  host.queue().enqueueCommandBatch(c.text);
  host.queue().enqueueCommandBatch("[" + entry("After", "echo", "[1]") + "]");
  host.queue().executePending();
  // Short cases have been parsed by now. The 5000-character case is parsed only here, and the
  // batch behind it has to wait for that, so the worker and then the run loop are needed before
  // anything is checked.
  host.background.runAllOnWorker();
  host.runLoop.runUntilIdle();
  EXPECT_EQ(host.log.startingWith(c.logPrefix).size(), 1u) << ::testing::PrintToString(host.log.lines());
  auto callbacks = host.callbacks();
  ASSERT_FALSE(callbacks.empty());
  // The last callback is compared, not the only one, because an unknown service or action is
  // itself answered with an error before "After" runs.
  EXPECT_EQ(callbacks.back(), "pelmora.require('pelmora/exec').nativeCallback('After',1,1,0, 0)");
  EXPECT_EQ(host.queue().pendingSlotCount(), 0u);
  EXPECT_FALSE(host.queue().currentlyExecuting());
}

// The cases go from the outside in: text that does not parse, JSON that is not an array, an array
// without entries, entries of the wrong shape, names that are not strings, and names that match
// nothing. NaN belongs to the first group because JSON has no such literal. The missing action is
// logged as 'nope:', with a colon added to the name the page sent.
INSTANTIATE_TEST_SUITE_P(
    Batches, BadBatches,
    ::testing::Values(
        BadBatchCase{"not_json", "[[\"A\",", "NSString JSONObject error: "},
        BadBatchCase{"nan", "[[\"A\",\"Echo\",\"echo\",[NaN]]]", "NSString JSONObject error: "},
        BadBatchCase{"object", "{\"a\":1}", "ERROR: Dropped a command batch that is not a JSON array."},
        BadBatchCase{"string", "\"x\"", "ERROR: Dropped a command batch that is not a JSON array."},
        BadBatchCase{"empty_array", "[]", "ERROR: Dropped an empty command batch."},
        BadBatchCase{"entry_not_array", "[5]", "ERROR: Dropped a command entry that is not an array of four"},
        BadBatchCase{"entry_of_three", "[[\"A\",\"Echo\",\"echo\"]]",
                     "ERROR: Dropped a command entry that is not an array of four"},
        BadBatchCase{"entry_of_five", "[[\"A\",\"Echo\",\"echo\",[],1]]",
                     "ERROR: Dropped a command entry that is not an array of four"},
        BadBatchCase{"arguments_not_array", "[[\"A\",\"Echo\",\"echo\",{}]]",
                     "ERROR: Dropped a command entry that is not an array of four"},
        BadBatchCase{"service_not_string", "[[\"A\",7,\"echo\",[]]]",
                     "ERROR: Classname and/or methodName not found for command."},
        BadBatchCase{"action_not_string", "[[\"A\",\"Echo\",null,[]]]",
                     "ERROR: Classname and/or methodName not found for command."},
        BadBatchCase{"unknown_service", "[[\"A\",\"Nope\",\"echo\",[]]]",
                     "ERROR: Plugin 'Nope' not found, or is not a PLMPlugin. Check your plugin mapping in config.xml."},
        BadBatchCase{"unknown_action", "[[\"A\",\"Echo\",\"nope\",[]]]",
                     "ERROR: Method 'nope:' not defined in Plugin 'Echo'"},
        BadBatchCase{"long_not_json", std::string(5000, '['), "NSString JSONObject error: "}),
    [](const auto& info) { return info.param.name; });

TEST_P(BadBatches, LongFormsAreDroppedToo) {
  // The same faults behind the background parse.
  const auto& c = GetParam();
  std::string padded = c.text;
  // JSON allows white space after the value, so the padding moves a case past the 4096 limit
  // without changing its fault. The case that is already 5000 characters long stays as it is.
  if (padded.size() < 4096) padded += std::string(4096, ' ');
  host.queue().enqueueCommandBatch(padded);
  host.queue().enqueueCommandBatch("[" + entry("After", "echo", "[1]") + "]");
  host.queue().executePending();
  host.background.runAllOnWorker();
  host.runLoop.runUntilIdle();
  auto callbacks = host.callbacks();
  ASSERT_FALSE(callbacks.empty());
  EXPECT_EQ(callbacks.back(), "pelmora.require('pelmora/exec').nativeCallback('After',1,1,0, 0)");
  EXPECT_EQ(host.queue().pendingSlotCount(), 0u);
}

// An exception ends the pass but must not leave the queue marked as executing, or no later pass
// could run. The failed call is used up and answered with status 9, so it is not tried again.
TEST_F(CommandQueueTest, ThrowingActionLeavesQueueIdleAndRestRunsLater) {
  host.queue().enqueueCommandBatch("[" + entry("A", "throw") + "," + entry("B", "echo", "[2]") + "]");
  host.queue().enqueueCommandBatch("[" + entry("C", "echo", "[3]") + "]");
  host.queue().executePending();
  EXPECT_FALSE(host.queue().currentlyExecuting());
  EXPECT_EQ(host.log.count("ERROR: Plugin 'Echo' threw from 'throw:': boom"), 1u);
  EXPECT_EQ(host.callbacks(), std::vector<std::string>{"pelmora.require('pelmora/exec').nativeCallback('A',9,\"boom\",0, 0)"})
      << "the throwing call is answered with the exception's text";
  // The two slots are the first batch, which still holds B, and the second batch with C.
  EXPECT_EQ(host.queue().pendingSlotCount(), 2u) << "the rest of the batch stays queued";
  host.runLoop.runUntilIdle();
  auto callbacks = host.callbacks();
  ASSERT_EQ(callbacks.size(), 3u);
  EXPECT_NE(callbacks[1].find("'B'"), std::string::npos);
  EXPECT_NE(callbacks[2].find("'C'"), std::string::npos);
}

// Every call gets an answer even when no action could run, so the page is not left waiting. The
// status tells the cases apart: 2 for an unknown service, 7 for an unknown action and 9 for an
// exception. Only the unknown service is passed on to the host, because Echo itself was found.
TEST_F(CommandQueueTest, CallsTheHostCannotRunAreAnsweredAndLogged) {
  host.queue().enqueueCommandBatch(R"([["U1","Nowhere","x",[]],["U2","Echo","missing",[]],["U3","Echo","throw",[]]])");
  host.queue().executePending();
  host.runLoop.runUntilIdle();
  EXPECT_EQ(host.callbacks(),
            (std::vector<std::string>{
                "pelmora.require('pelmora/exec').nativeCallback('U1',2,\"Service 'Nowhere' is not available.\",0, 0)",
                "pelmora.require('pelmora/exec').nativeCallback('U2',7,\"Service 'Echo' has no action 'missing'.\",0, 0)",
                "pelmora.require('pelmora/exec').nativeCallback('U3',9,\"boom\",0, 0)"}));
  EXPECT_TRUE(host.log.contains(
      "ERROR: Plugin 'Nowhere' not found, or is not a PLMPlugin. Check your plugin mapping in config.xml."));
  EXPECT_TRUE(host.log.contains("ERROR: Method 'missing:' not defined in Plugin 'Echo'"));
  EXPECT_EQ(host.bridgeHost->advisedServices, std::vector<std::string>{"Nowhere"}) << "the host is told once";
}

// Batches that arrive as answers are checked against the URL the engine shows. A refusal is given
// per call, with status 3 and the host's own text, and no action runs. The same batch is then sent
// from a file page to show that the document decides, not the calls.
TEST_F(CommandQueueTest, AnswersOfADocumentThatMayNotUseTheBridgeAreRefusedWithTheHostsText) {
  const std::string batch = "[" + entry("R1", "echo", "[1]") + "," + entry("R2", "echo", "[2]") + "]";
  host.engine->currentURL = Url::parse("https://example.com/page");
  host.queue().enqueueAnswerBatch(batch);
  host.queue().executePending();
  EXPECT_TRUE(echo().methodsCalled.empty());
  EXPECT_EQ(host.callbacks(),
            (std::vector<std::string>{
                "pelmora.require('pelmora/exec').nativeCallback('R1',3,\"Refused by the fake host: https://example.com/page\",0, 0)",
                "pelmora.require('pelmora/exec').nativeCallback('R2',3,\"Refused by the fake host: https://example.com/page\",0, 0)"}));
  ASSERT_FALSE(host.bridgeHost->checkedDocuments.empty());
  EXPECT_EQ(host.bridgeHost->checkedDocuments.back(), host.engine->currentURL) << "the document the main frame shows";

  // The app's page, which the host lets through, has its calls run.
  host.engine->currentURL = Url::fileURLWithPath("/nonexistent/app/www/index.html");
  host.queue().enqueueAnswerBatch(batch);
  host.queue().executePending();
  EXPECT_EQ(echo().methodsCalled, (std::vector<std::string>{"echo", "echo"}));
}

TEST_F(CommandQueueTest, AQueueWhoseHostIsGoneRunsNothing) {
  testing::FakeBridgeHost* bridgeHost = host.bridgeHost.get();
  // The test holds its own reference to the queue and calls dispose while the fake host still
  // exists, so it can look at both afterwards. A batch enqueued after dispose takes no slot and
  // gets no answer.
  std::shared_ptr<PLMCommandQueue> queue = bridgeHost->commandQueue();
  queue->dispose();
  queue->enqueueCommandBatch("[" + entry("G1", "echo", "[1]") + "]");
  queue->executePending();
  EXPECT_TRUE(host.engine->scripts.empty());
  EXPECT_TRUE(bridgeHost->plugins.empty()) << "no plugin is looked up";
  EXPECT_EQ(queue->pendingSlotCount(), 0u);
}

TEST_F(CommandQueueTest, DeeplyNestedBatchesAreDroppedUnparsedAndTheNextRuns) {
  const std::size_t deep = 100000;
  const std::string nested = std::string(deep, '[') + std::string(deep, ']');
  // The depth is placed in the batch, in an argument and in a second entry, as each could be
  // reached by a different step. In the last form the well-formed D2 comes first, yet the message
  // is about the whole batch.
  for (const std::string& batch : {nested,                                              // the batch itself
                                   "[" + entry("D1", "echo", "[" + nested + "]") + "]",  // one argument
                                   "[[\"D2\",\"Echo\",\"echo\",[]]," + nested + "]"}) {   // one entry
    // Without this, the message from an earlier round would satisfy the check in a later one.
    host.log.clear();
    host.queue().enqueueCommandBatch(batch);
    host.queue().enqueueCommandBatch("[" + entry("After", "echo", "[1]") + "]");
    host.queue().executePending();
    host.background.runAllOnWorker();
    host.runLoop.runUntilIdle();
    EXPECT_TRUE(host.log.contains("ERROR: Dropped a command batch nested deeper than 512 levels."));
    EXPECT_EQ(host.callbacks().back(), "pelmora.require('pelmora/exec').nativeCallback('After',1,1,0, 0)");
  }
  // The batch, its entry and the arguments are three levels.
  const std::string limit = std::string(509, '[') + std::string(509, ']');
  host.engine->scripts.clear();
  host.queue().enqueueCommandBatch("[" + entry("Deep", "echo", "[" + limit + "]") + "]");
  host.queue().executePending();
  host.runLoop.runUntilIdle();
  ASSERT_EQ(host.callbacks().size(), 1u) << "512 levels still run";
  EXPECT_NE(host.callbacks()[0].find("'Deep',1,"), std::string::npos);
}

// The \n in the first service name is a JSON escape, so parsing turns it into a real line break.
// The log has to write it as backslash and n again, or one message would become two lines. The
// other two entries put 100000 characters into a name and into a five-element entry, and each line
// must still stay under 600.
TEST_F(CommandQueueTest, LogLinesCarryPageTextEscapedAndCutShort) {
  const std::string longName(100000, 'n');
  host.queue().enqueueCommandBatch(R"([["N1","Fake\nINFO: forged","x",[]],["N2",")" + longName +
                                   R"(","x",[]],[1,2,3,[")" + std::string(100000, 'x') + R"("],5]])");
  host.queue().executePending();
  host.background.runAllOnWorker();
  host.runLoop.runUntilIdle();
  for (const std::string& line : host.log.lines()) {
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_LT(line.size(), 600u);
  }
  EXPECT_TRUE(host.log.contains(
      "ERROR: Plugin 'Fake\\nINFO: forged' not found, or is not a PLMPlugin. Check your plugin mapping in config.xml."));
  EXPECT_EQ(host.log.startingWith("ERROR: Dropped a command entry that is not an array of four elements: [1,2,3,").size(),
            1u);
}

TEST_F(CommandQueueTest, StringAnswerOfAnEvaluationRunsAsBatch) {
  // The page answers a callback with the calls it queued meanwhile.
  host.engine->respond("pelmora.require('pelmora/exec').nativeCallback('First'", [](const std::string&) {
    return std::optional<std::string>("[[\"Second\",\"Echo\",\"echo\",[2]]]");
  });
  host.queue().enqueueCommandBatch("[" + entry("First", "echo", "[1]") + "]");
  host.queue().executePending();
  auto callbacks = host.callbacks();
  ASSERT_EQ(callbacks.size(), 2u);
  EXPECT_EQ(callbacks[1], "pelmora.require('pelmora/exec').nativeCallback('Second',1,2,0, 0)");
}

// At roughly 30 characters an entry the batch is far over 4096, so it takes the background path.
// Comparing by index catches a lost, repeated or swapped answer.
TEST_F(CommandQueueTest, ThousandCallsAnswerOnceEachInOrder) {
  std::string batch = "[";
  for (int i = 0; i < 1000; ++i) batch += (i ? "," : "") + entry("Echo" + std::to_string(i), "echo", "[" + std::to_string(i) + "]");
  batch += "]";
  host.queue().enqueueCommandBatch(batch);
  host.queue().executePending();
  host.background.runAllOnWorker();
  host.runLoop.runUntilIdle();
  auto callbacks = host.callbacks();
  ASSERT_EQ(callbacks.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(callbacks[i], "pelmora.require('pelmora/exec').nativeCallback('Echo" + std::to_string(i) + "',1," +
                                std::to_string(i) + ",0, 0)");
  }
}

// The result is true only if an action was found and called. A known service without the action
// and a command without a service name both give false.
TEST_F(CommandQueueTest, ExecuteReportsWhetherTheActionRan) {
  EXPECT_TRUE(host.queue().execute(PLMInvokedUrlCommand(Json::array(), "A", "Echo", "none")));
  EXPECT_FALSE(host.queue().execute(PLMInvokedUrlCommand(Json::array(), "A", "Echo", "missing")));
  EXPECT_FALSE(host.queue().execute(PLMInvokedUrlCommand(Json::array(), "A", std::nullopt, "none")));
}

// The second parameter maps buffer ids to bytes and holds only id 2, so the reference to buffer 1
// in the first call cannot be filled. That call alone is answered with status 9, while its
// neighbour in the same batch runs as usual. The limit in the text is 1.5 times 2^30, which is
// 1610612736.
TEST_F(CommandQueueTest, ACallWhoseByteBufferWasTooLargeIsAnsweredThatItIs) {
  // A 1.6 GiB write through the byte channel: its buffer was over the limit and did not come.
  host.queue().enqueueCommandBatch(
      "[" + entry("Echo1", "echo", R"([{"PLMType":"ArrayBuffer","buffer":1}])") + "," +
          entry("Echo2", "echo", R"([{"PLMType":"ArrayBuffer","buffer":2}])") + "]",
      {{2, Bytes(std::vector<std::uint8_t>{7})}});
  host.queue().executePending();
  host.runLoop.runUntilIdle();
  const auto answers = host.callbacks();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], "pelmora.require('pelmora/exec').nativeCallback('Echo1',9,"
                        "\"A byte buffer of this call is too large for the bridge: the byte buffers of one batch of "
                        "calls may hold 1610612736 bytes (1.5 GiB) in all.\",0, 0)");
  EXPECT_NE(answers[1].find("nativeCallback('Echo2',1,"), std::string::npos) << answers[1];
  EXPECT_EQ(echo().methodsCalled, (std::vector<std::string>{"echo"})) << "the call without its bytes never ran";
}

}  // namespace
}  // namespace pelmora
