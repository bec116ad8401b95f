/*
 * Follows plugin results and scripts from the command delegate to the page. A test usually queues
 * a batch, runs it with executePending(), and then reads what the fake engine recorded; work
 * posted to the main loop shows up only after runLoop.runUntilIdle(), so a check placed before
 * that call tells immediate evaluation from posted. Results given inside a pass are held and sent
 * together, ones from outside it or from other threads are posted, and ones for a page that has
 * since been replaced are dropped. The delegate's settings, plugin lookup, background work and
 * resource paths are covered as well.
 */
#include "fakes/fake_bridge_host.h"
#include "fakes/test_host.h"
#include "fakes/test_plugins.h"
#include "bridge/bridge_strings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace pelmora {
namespace {

using testing::BridgeTestHost;
using testing::TestHost;

// An absent identifier and an empty one are different cases: std::nullopt is invalid, while "" is
// valid.
struct IdCase {
  const char* name;
  std::optional<std::string> id;
  bool valid;
};

class CallbackIds : public ::testing::TestWithParam<IdCase> {};

TEST_P(CallbackIds, Validation) {
  BridgeTestHost host;
  EXPECT_EQ(host.delegate().isValidCallbackId(GetParam().id), GetParam().valid);
}

// The length limit is inclusive: 100 characters pass and 101 do not. Identifiers are written
// between single quotes in the callback script, as in 'A',1,7, so a quote or backslash in one
// would change the script. The nul case gives its length of 3; otherwise the string would stop at
// "a" and be valid.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, CallbackIds,
    ::testing::Values(IdCase{"plain", "File123", true}, IdCase{"punctuation", "a.b_c-d", true},
                      IdCase{"empty", "", true}, IdCase{"length_100", std::string(100, 'x'), true},
                      IdCase{"length_101", std::string(101, 'x'), false}, IdCase{"space", "a b", false},
                      IdCase{"quote", "a'b", false}, IdCase{"backslash", "a\\b", false},
                      IdCase{"non_ascii", "caf\xc3\xa9", false}, IdCase{"nul", std::string("a\0b", 3), false},
                      IdCase{"none", std::nullopt, false}),
    [](const auto& info) { return info.param.name; });

TEST(CommandDelegate, InvalidIdentifiersDropResults) {
  BridgeTestHost host;
  auto ok = PLMPluginResult::resultWithStatus(PLMCommandStatus::OK);
  host.delegate().sendPluginResult(ok, std::string("INVALID"));
  // This check has to come before the next two sends, which do log.
  EXPECT_TRUE(host.log.lines().empty()) << "INVALID is dropped silently";
  host.delegate().sendPluginResult(ok, std::string("x');alert(1);('"));
  host.delegate().sendPluginResult(ok, std::nullopt);
  EXPECT_EQ(host.log.count("Invalid callback id received by sendPluginResult"), 2u);
  // Running the loop first matters: a result that had been posted would otherwise go unnoticed by
  // the check below.
  host.runLoop.runUntilIdle();
  EXPECT_TRUE(host.engine->scripts.empty());
}

TEST(CommandDelegate, CommandWithoutIdentifierLogsWhenAnswered) {
  BridgeTestHost host;
  host.mapService("Echo", "PLMTestEcho");
  // A null identifier does not stop the call from running. The complaint is logged once the action
  // answers and its result has nowhere to go.
  host.queue().enqueueCommandBatch(R"([[null,"Echo","echo",[1]]])");
  host.queue().executePending();
  EXPECT_EQ(host.log.count("Invalid callback id received by sendPluginResult"), 1u);
}

TEST(CommandDelegate, ResultsFromOtherThreadsAreEvaluatedOnTheMainLoop) {
  BridgeTestHost host;
  host.mapService("Echo", "PLMTestEcho");
  // A is first in the batch but answers from another thread, so B's result overtakes it. In the
  // script text the identifier is followed by the status, 1 for OK, and then the message.
  host.queue().enqueueCommandBatch(R"([["A","Echo","later",[7]],["B","Echo","echo",[8]]])");
  host.queue().executePending();
  // B answered from inside the pass (at once); A answered from another thread (posted).
  ASSERT_EQ(host.callbacks().size(), 1u);
  EXPECT_NE(host.callbacks()[0].find("'B'"), std::string::npos);
  host.runLoop.runUntilIdle();
  ASSERT_EQ(host.callbacks().size(), 2u);
  EXPECT_NE(host.callbacks()[1].find("'A',1,7"), std::string::npos);
}

TEST(CommandDelegate, ResultsOutsideAPassArePostedInOrder) {
  BridgeTestHost host;
  for (int i = 0; i < 3; ++i) {
    host.delegate().sendPluginResult(PLMPluginResult::resultWithStatusMessageAsInt(PLMCommandStatus::OK, i),
                                     "Id" + std::to_string(i));
  }
  // Even on the main thread, a result given outside a pass waits for the loop. Each one is its own
  // script then, so three results make three scripts, in the order they were given.
  EXPECT_TRUE(host.engine->scripts.empty());
  host.runLoop.runUntilIdle();
  ASSERT_EQ(host.engine->scripts.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_NE(host.engine->scripts[i].find("'Id" + std::to_string(i) + "'"), std::string::npos);
}

TEST(CommandDelegate, ByteBufferResultsGoOutOfBandWhenThePageHasTheByteChannel) {
  for (const bool channel : {false, true}) {
    SCOPED_TRACE(channel ? "byte channel" : "Base64");
    BridgeTestHost host;
    host.engine->webView.hasByteChannel = channel;
    host.mapService("Echo", "PLMTestEcho");
    // From inside a pass, from the main loop outside one, from another thread; empty bytes go
    // as Base64 either way.
    host.queue().enqueueCommandBatch(R"([["A","Echo","bytes",[{"PLMType":"ArrayBuffer","data":"AQID"}]]])");
    host.queue().executePending();
    host.delegate().sendPluginResult(
        PLMPluginResult::resultWithStatusMessageAsArrayBuffer(PLMCommandStatus::OK, Bytes(std::vector<std::uint8_t>{4})), "B");
    // Joining before D is sent fixes the order of the four results, on which the expected list and
    // the buffer numbers depend.
    std::thread([&] {
      host.delegate().sendPluginResult(
          PLMPluginResult::resultWithStatusMessageAsArrayBuffer(PLMCommandStatus::OK, Bytes(std::vector<std::uint8_t>{5, 6})),
          "C");
    }).join();
    host.delegate().sendPluginResult(PLMPluginResult::resultWithStatusMessageAsArrayBuffer(PLMCommandStatus::OK, Bytes{}),
                                     "D");
    host.runLoop.runUntilIdle();
    const std::vector<std::string> callbacks = host.callbacks();
    ASSERT_EQ(callbacks.size(), 4u);
    // Buffers are numbered from 1 in the order they are sent, and the callback carries the number
    // in place of the bytes. D is empty, so it keeps the Base64 form and uses up no number. In the
    // other list AQID is 1, 2, 3, BA== is 4 and BQY= is 5, 6.
    const std::vector<std::string> expected =
        channel ? std::vector<std::string>{R"('A',1,{"PLMType":"ArrayBuffer","buffer":1})",
                                           R"('B',1,{"PLMType":"ArrayBuffer","buffer":2})",
                                           R"('C',1,{"PLMType":"ArrayBuffer","buffer":3})",
                                           R"('D',1,{"PLMType":"ArrayBuffer","data":""})"}
                : std::vector<std::string>{R"('A',1,{"PLMType":"ArrayBuffer","data":"AQID"})",
                                           R"('B',1,{"PLMType":"ArrayBuffer","data":"BA=="})",
                                           R"('C',1,{"PLMType":"ArrayBuffer","data":"BQY="})",
                                           R"('D',1,{"PLMType":"ArrayBuffer","data":""})"};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NE(callbacks[i].find(expected[i]), std::string::npos) << callbacks[i];
    if (channel) {
      // Three buffers for four results: the empty one sends nothing through the channel.
      ASSERT_EQ(host.engine->webView.sentBytes.size(), 3u);
      EXPECT_EQ(host.engine->webView.sentBytes[0], Bytes(std::vector<std::uint8_t>{1, 2, 3}));
      EXPECT_EQ(host.engine->webView.sentBytes[2], Bytes(std::vector<std::uint8_t>{5, 6}));
    }
  }
}

// A file held in memory, with a descriptor to hand on or none, that can be cut or made to fail.
class MemoryFile final : public ReadableFile {
 public:
  // The descriptor is only a number to report; this class neither opens nor closes it, and
  // readAt() serves the bytes from memory whatever it is.
  MemoryFile(std::vector<std::uint8_t> bytes, int descriptor) : bytes_(std::move(bytes)), descriptor_(descriptor) {}
  std::uint64_t size() const override { return bytes_.size(); }
  int descriptor() const override { return descriptor_; }
  // Reads may come up short, and a read at or past the end gives 0 bytes, not an error. Testing
  // the offset first also keeps the unsigned subtraction from wrapping. With 5 bytes, offset 1 and
  // length 3 copy 3; after cut(3), the same call copies min(3, 2) = 2.
  FileResult<std::size_t> readAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t length) override {
    if (failing) return FileResult<std::size_t>::failed(FileStatus::failure(EIO, "read", "memory"));
    if (offset >= bytes_.size()) return FileResult<std::size_t>::of(0);
    const std::size_t count = std::min<std::size_t>(length, bytes_.size() - offset);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), count, buffer);
    return FileResult<std::size_t>::of(count);
  }
  void cut(std::size_t size) { bytes_.resize(size); }
  bool failing = false;

 private:
  std::vector<std::uint8_t> bytes_;
  int descriptor_;
};

// A result of a file's range: the file itself goes to a page with the byte channel (the range
// named, nothing read in the host), its bytes as Base64 to one without (or when the file has no
// descriptor), what it still holds when it was cut, and an error when it cannot be read.
TEST(CommandDelegate, FileBytesResultsHandTheFileToThePageOrAreReadForBase64) {
  // Every case asks for 3 bytes from offset 1 of 1, 2, 3, 4, 5, that is 2, 3, 4 or AgME in Base64.
  // Cut to 3 bytes, the file has only 2, 3 left in that range, which is AgM=.
  const struct {
    const char* name;
    bool channel;
    int descriptor;
    std::size_t cutTo;  // 0: not cut
    bool failing;
    const char* expected;
  } cases[] = {
      {"byte channel", true, 7, 0, false, R"('A',1,{"PLMType":"ArrayBuffer","buffer":1})"},
      {"no channel", false, 7, 0, false, R"('A',1,{"PLMType":"ArrayBuffer","data":"AgME"})"},
      {"no descriptor: read, then by memfd", true, -1, 0, false, R"('A',1,{"PLMType":"ArrayBuffer","buffer":1})"},
      {"cut before it is read", false, 7, 3, false, R"('A',1,{"PLMType":"ArrayBuffer","data":"AgM="})"},
      {"unreadable", false, 7, 0, true, R"('A',6,"the file could not be read")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeTestHost host;
    host.engine->webView.hasByteChannel = c.channel;
    auto file = std::make_shared<MemoryFile>(std::vector<std::uint8_t>{1, 2, 3, 4, 5}, c.descriptor);
    // The file is cut and made to fail before the result exists, while the range still asks for 3
    // bytes; the delegate has to cope with what it finds when it reads.
    if (c.cutTo > 0) file->cut(c.cutTo);
    file->failing = c.failing;
    std::thread([&] {
      host.delegate().sendPluginResult(
          PLMPluginResult::resultWithStatusMessageAsFileBytes(PLMCommandStatus::OK, {file, 1, 3}), "A");
    }).join();
    host.runLoop.runUntilIdle();
    const std::vector<std::string> callbacks = host.callbacks();
    ASSERT_FALSE(callbacks.empty());
    EXPECT_NE(callbacks.back().find(c.expected), std::string::npos) << callbacks.back();
    // The range itself is passed on only if the page has the channel and the file has a
    // descriptor. If just the descriptor is missing, the callback text looks the same, and only
    // the engine's records show that bytes were sent instead of a range.
    if (c.channel && c.descriptor >= 0) {
      ASSERT_EQ(host.engine->webView.sentFileRanges.size(), 1u);
      EXPECT_EQ(host.engine->webView.sentFileRanges[0], (std::pair<std::uint64_t, std::size_t>{1, 3}));
      EXPECT_EQ(host.engine->webView.sentBytes[0], Bytes(std::vector<std::uint8_t>{2, 3, 4}));
    } else {
      EXPECT_TRUE(host.engine->webView.sentFileRanges.empty());
      if (c.channel) EXPECT_EQ(host.engine->webView.sentBytes, std::vector<Bytes>{Bytes(std::vector<std::uint8_t>{2, 3, 4})});
    }
  }
  // Asked for its message, such a result reads the range into the tagged map.
  auto file = std::make_shared<MemoryFile>(std::vector<std::uint8_t>{1, 2, 3, 4, 5}, 7);
  // No host takes part here: asking the result for its message is enough to make it read. Offset 3
  // and length 2 give 4, 5, or BAU= in Base64.
  const PLMPluginResult result = PLMPluginResult::resultWithStatusMessageAsFileBytes(PLMCommandStatus::OK, {file, 3, 2});
  EXPECT_EQ(result.argumentsAsJSON(), R"({"PLMType":"ArrayBuffer","data":"BAU="})");
  EXPECT_EQ(result.message(), PLMPluginResult::arrayBufferTaggedMap(Bytes(std::vector<std::uint8_t>{4, 5})));
}

TEST(CommandDelegate, EvalJsWrapsAndSchedules) {
  BridgeTestHost host;
  host.delegate().evalJs("a()", false);
  ASSERT_EQ(host.engine->scripts.size(), 1u) << "not scheduled: evaluated at once";
  // The whole script is compared, so a change to any part of the wrapper, the text it logs
  // included, shows up here.
  EXPECT_EQ(host.engine->scripts[0],
            "try{pelmora.require('pelmora/exec').nativeEvalAndFetch(function(){a()})}catch(e){console.log('exeption "
            "nativeEvalAndFetch : '+e);};");
  // Scheduling is the default when the second argument is left out.
  host.delegate().evalJs("b()");
  EXPECT_EQ(host.engine->scripts.size(), 1u) << "scheduled outside a pass: posted";
  host.runLoop.runUntilIdle();
  EXPECT_EQ(host.engine->scripts.size(), 2u);
}

TEST(CommandDelegate, EvalJsFromAnActionIsImmediate) {
  BridgeTestHost host;
  host.mapService("Echo", "PLMTestEcho");
  // The raw string needs its own delimiter x, because the text contains )" after go( and would
  // otherwise end there.
  host.queue().enqueueCommandBatch(R"x([["A","Echo","evalNow",["go()"]]])x");
  host.queue().executePending();
  // The loop has not been run, so the script can only have been evaluated during the pass.
  ASSERT_EQ(host.engine->scripts.size(), 1u);
  EXPECT_NE(host.engine->scripts[0].find("function(){go()}"), std::string::npos);
}

TEST(CommandDelegate, EvalJsFromAnotherThreadDuringAPassIsPosted) {
  BridgeTestHost host;
  std::thread([&] { host.delegate().evalJs("x()"); }).join();
  // The thread has been joined, so evalJs has returned; the empty list shows that it posted the
  // script and did not evaluate it on the calling thread.
  EXPECT_TRUE(host.engine->scripts.empty());
  host.runLoop.runUntilIdle();
  EXPECT_EQ(host.engine->scripts.size(), 1u);
}

TEST(CommandDelegate, PassesOnTheSettingsUserAgentAndPluginsOfItsHost) {
  BridgeTestHost host;
  host.mapService("Echo", "PLMTestEcho");
  host.bridgeHost->agent = "Agent/2.0";
  EXPECT_EQ(host.delegate().settings(), host.bridgeHost->settings());
  EXPECT_EQ(host.delegate().userAgent(), "Agent/2.0");
  // The service was mapped as Echo and is found as ECHO, so case does not matter. The host keeps
  // the instance under its class name, and lookup must return that same object, not a second one.
  const std::shared_ptr<PLMPlugin> echo = host.delegate().getCommandInstance("ECHO");
  ASSERT_TRUE(echo);
  EXPECT_EQ(host.bridgeHost->plugins.at("PLMTestEcho"), echo);
  EXPECT_EQ(echo->commandDelegate().get(), &host.delegate()) << "registered with the delegate";
  EXPECT_FALSE(host.delegate().getCommandInstance("Nope"));

  // The view controller is such a host.
  TestHost real;
  // The same settings, agent and plugin checks against a TestHost, whose controller takes the
  // place of the fake bridge host.
  real.mapService("Echo", "PLMTestEcho");
  EXPECT_EQ(real.delegate().settings(), real.controller->settings());
  EXPECT_EQ(real.delegate().userAgent(), real.controller->userAgent());
  const std::shared_ptr<PLMPlugin> realEcho = real.delegate().getCommandInstance("echo");
  ASSERT_TRUE(realEcho);
  EXPECT_EQ(real.controller->pluginObjects().at("PLMTestEcho"), realEcho);
}

TEST(CommandDelegate, RunInBackgroundUsesTheDefaultQueue) {
  BridgeTestHost host;
  bool ran = false;
  host.delegate().runInBackground([&] { ran = true; });
  // The task is queued and has not run yet. The flag is a plain bool, so the check after it relies
  // on runAllOnWorker() finishing the task before it returns.
  EXPECT_EQ(host.background.pendingCount(), 1u);
  host.background.runAllOnWorker();
  EXPECT_TRUE(ran);
}

// Builds a small content folder on disk for each test. config.xml is put beside www and not in it,
// so that a path leading out of the folder names a file that does exist.
class PathForResource : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process identifier in the name keeps test processes running side by side out of each
    // other's folders.
    root = std::filesystem::temp_directory_path() / ("pelmora-path-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "www" / "sub");
    std::ofstream(root / "www" / "index.html") << "x";
    std::ofstream(root / "www" / "sub" / "page.html") << "x";
    std::ofstream(root / "config.xml") << "<widget/>";
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::filesystem::path root;
};

TEST_F(PathForResource, FindsFilesInsideTheContentFolderOnly) {
  BridgeTestHost host(root.string());
  EXPECT_EQ(host.delegate().pathForResource("index.html"), (root / "www" / "index.html").string());
  EXPECT_EQ(host.delegate().pathForResource("sub/page.html"), (root / "www" / "sub" / "page.html").string());
  EXPECT_FALSE(host.delegate().pathForResource("missing.html"));
  // The folder exists, but only files count as resources.
  EXPECT_FALSE(host.delegate().pathForResource("sub"));
  EXPECT_FALSE(host.delegate().pathForResource("../config.xml"));
  EXPECT_FALSE(host.delegate().pathForResource("sub/../../config.xml"));
  EXPECT_FALSE(host.delegate().pathForResource(""));
}

}  // namespace
}  // namespace pelmora

namespace pelmora {
namespace {

TEST(PassResults, ResultsOfOnePassAreEvaluatedTogetherInOrder) {
  BridgeTestHost host;
  host.mapService("Echo", "PLMTestEcho");
  host.queue().enqueueCommandBatch(R"([["A","Echo","echo",[1]],["B","Echo","echo",[2]],["C","Echo","echo",[3]]])");
  host.queue().executePending();
  // The fake engine takes a combined script apart, which is why callbacks() lists three calls
  // although there was a single evaluation.
  EXPECT_EQ(host.engine->evaluations, 1u) << "one evaluation for the whole pass";
  EXPECT_EQ(host.callbacks(), (std::vector<std::string>{
                                  "pelmora.require('pelmora/exec').nativeCallback('A',1,1,0, 0)",
                                  "pelmora.require('pelmora/exec').nativeCallback('B',1,2,0, 0)",
                                  "pelmora.require('pelmora/exec').nativeCallback('C',1,3,0, 0)"}));
}

TEST(PassResults, EachResultsAnswerRunsAsABatch) {
  BridgeTestHost host;
  host.mapService("Echo", "PLMTestEcho");
  // The page answers A's and C's callbacks with calls their callbacks queued.
  host.engine->respond("pelmora.require('pelmora/exec').nativeCallback('A'",
                       [](const std::string&) { return std::optional<std::string>(R"([["A2","Echo","echo",[10]]])"); });
  host.engine->respond("pelmora.require('pelmora/exec').nativeCallback('C'",
                       [](const std::string&) { return std::optional<std::string>(R"([["C2","Echo","echo",[30]]])"); });
  host.queue().enqueueCommandBatch(R"([["A","Echo","echo",[1]],["B","Echo","echo",[2]],["C","Echo","echo",[3]]])");
  host.queue().executePending();
  // The answers of A and C are run as new batches after the first three results, and B, which has
  // no answer, adds nothing. That gives 3 + 2 = 5 callbacks, with A2 before C2.
  const auto callbacks = host.callbacks();
  ASSERT_EQ(callbacks.size(), 5u);
  EXPECT_NE(callbacks[3].find("'A2',1,10"), std::string::npos);
  EXPECT_NE(callbacks[4].find("'C2',1,30"), std::string::npos);
  EXPECT_FALSE(host.queue().currentlyExecuting());
}

TEST(PassResults, OtherScriptsDuringAPassSendTheHeldResultsFirst) {
  BridgeTestHost host;
  host.mapService("Echo", "PLMTestEcho");
  host.queue().enqueueCommandBatch(R"x([["A","Echo","echo",[1]],["B","Echo","evalNow",["go()"]],["C","Echo","echo",[3]]])x");
  host.queue().executePending();
  // A script from an action cannot wait for the end of the pass, so what is held by then goes out
  // before it. Without that flush the page would run go() before it learned of A's result,
  // although A was answered first.
  ASSERT_EQ(host.engine->scripts.size(), 3u);
  EXPECT_NE(host.engine->scripts[0].find("'A',1,1"), std::string::npos);
  EXPECT_NE(host.engine->scripts[1].find("function(){go()}"), std::string::npos);
  EXPECT_NE(host.engine->scripts[2].find("'C',1,3"), std::string::npos);
}

TEST(PassResults, ThePassAnswerTakesTheFirstFlushAndScriptsFollowIt) {
  TestHost host;
  host.mapService("Echo", "PLMTestEcho");
  std::vector<std::string> answers;
  // The pass answer receives results as a list instead of having them evaluated as a script. It
  // captures a local by reference, so it is set back to nullptr after the pass.
  host.delegate().setPassAnswer([&](const std::string& text) { answers.push_back(text); });
  host.queue().enqueueCommandBatch(
      R"x([["A","Echo","echo",["a \"q\""]],["K","Echo","keep",[1]],["B","Echo","evalNow",["go()"]],["C","Echo","echo",[3]]])x");
  host.queue().executePending();
  host.delegate().setPassAnswer(nullptr);
  ASSERT_EQ(answers.size(), 1u) << "the answer is taken once";
  // B's script forces the flush, so the answer holds what came before it: A's result and both of
  // K's. The fourth element says whether the callback is kept, 1 for K's progress and 0 for its
  // last result. C comes too late for the answer and is evaluated.
  EXPECT_EQ(answers[0], R"x([["A",1,"a \"q\"",0,0],["K",1,0,1,0],["K",1,"done",0,0]])x");
  ASSERT_EQ(host.engine->scripts.size(), 2u) << "the script, then the results after it, as evaluations";
  EXPECT_NE(host.engine->scripts[0].find("function(){go()}"), std::string::npos);
  EXPECT_NE(host.engine->scripts[1].find("'C',1,3"), std::string::npos);
}

TEST(PassResults, APassWithoutResultsLeavesThePassAnswerUnused) {
  TestHost host;
  host.mapService("Echo", "PLMTestEcho");
  int answered = 0;
  host.delegate().setPassAnswer([&](const std::string&) { ++answered; });
  host.queue().enqueueCommandBatch(R"([["A","Echo","none",[]]])");
  host.queue().executePending();
  host.delegate().setPassAnswer(nullptr);
  // With nothing held there is no flush, so the answer is not called even with an empty list.
  EXPECT_EQ(answered, 0);
  host.delegate().sendPluginResult(PLMPluginResult::resultWithStatus(PLMCommandStatus::OK), std::string("A"));
  host.runLoop.runUntilIdle();
  EXPECT_EQ(answered, 0) << "a later result is evaluated";
  ASSERT_EQ(host.engine->scripts.size(), 1u);
}

// Keeps every script as handed over, before the combined ones are taken apart.
class RawScriptEngine final : public testing::ScriptedEngine {
 public:
  // Records the script before the base class splits it, so raw counts evaluations while scripts
  // counts the single calls.
  void evaluateJavaScript(const std::string& script, EvaluateCompletion completion) override {
    raw.push_back(script);
    ScriptedEngine::evaluateJavaScript(script, std::move(completion));
  }
  std::vector<std::string> raw;
};

TEST(PassResults, CombinedScriptIsTheSerialisersQuotingOfTheResults) {
  BridgeTestHost host;
  auto engine = std::make_shared<RawScriptEngine>();
  engine->currentURL = host.engine->currentURL;
  host.bridgeHost->setWebViewEngine(engine);
  host.mapService("Echo", "PLMTestEcho");
  // Each element tests a different point of quoting: quotes and backslashes, control characters,
  // multi-byte text, a byte that is not UTF-8, nested values, and the largest unsigned 64-bit
  // number, which must not turn into a float.
  const Json arguments = Json::array({"plain", "quote \" backslash \\ slash /", "\n\t\x01\x1f\x7f",
                                      "caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80", "bad \xff byte",
                                      Json{{"k", Json::array({1, -2, 2.5, nullptr, true})}}, 18446744073709551615ULL});
  std::string batch = "[";
  // The replace handler is needed for the bad byte: by default dump() throws on text that is not
  // UTF-8.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    batch += (i ? "," : "") + Json::array({"Id." + std::to_string(i), "Echo", "echo", Json::array({arguments[i]})})
                                  .dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  batch += R"(,["Keep-1","Echo","keep",[2]]])";
  host.queue().enqueueCommandBatch(batch);
  host.queue().executePending();
  ASSERT_EQ(engine->raw.size(), 1u);

  // The expected list is put together by hand, one [id, status, message, keep, 0] per result, so
  // that the delegate's output is not checked against its own code.
  std::string data = "[";
  auto add = [&](const std::string& id, const std::string& message, bool keep) {
    if (data.size() > 1) data += ',';
    data += "[\"" + id + "\",1," + message + (keep ? ",1,0]" : ",0,0]");
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) add("Id." + std::to_string(i), jsonText(arguments[i]), false);
  // keep called with 2 sends 0 and 1 as progress, then "done" as the final result that releases
  // the callback.
  add("Keep-1", "0", true);
  add("Keep-1", "1", true);
  add("Keep-1", "\"done\"", false);
  data += ']';
  // The results are quoted twice: once as JSON values inside the list, then the whole list again
  // as one string literal.
  EXPECT_EQ(engine->raw[0], bridge_strings::kCombinedPrefix + jsonText(Json(data)) + bridge_strings::kCombinedSuffix);
  // Seven arguments and the three results of keep make ten scripts out of the one evaluation.
  EXPECT_EQ(engine->scripts.size(), arguments.size() + 3) << "the fake takes it apart again";

  // A page library that takes result lists gets the same data as the call's argument.
  engine->webView.takesResultLists = true;
  host.queue().enqueueCommandBatch(batch);
  host.queue().executePending();
  ASSERT_EQ(engine->raw.size(), 2u);
  // Here the list is placed in the script as it is, without the second quoting.
  EXPECT_EQ(engine->raw[1], std::string(bridge_strings::kResultListPrefix) + data + bridge_strings::kResultListSuffix);
}

TEST(PassResults, ResultsDataIsWellFormedUtf8) {
  using Held = PLMCommandDelegateImpl::HeldResult;
  // Messages are already JSON text, which is why the string carries its own quotes. Every bad byte
  // becomes one U+FFFD: two for the stray pair in A, three for the encoded surrogate in B. The
  // closing quote after the cut-off sequence must survive, or the list would no longer parse.
  const std::vector<Held> results = {{"A", 1, "\"caf\xc3\xa9 \xff\xc3\"", false}, {"B", 9, "{\"k\":\"\xed\xa0\x80\"}", true}};
  EXPECT_EQ(PLMCommandDelegateImpl::resultsData(results),
            "[[\"A\",1,\"caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd\",0,0],[\"B\",9,{\"k\":\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"},1,0]]");
}

// Page resets -------------------------------------------------------------------------------

class CallbacksOfAPage : public ::testing::Test {
 protected:
  CallbacksOfAPage() { host.mapService("Echo", "PLMTestEcho"); }
  // Runs a call of the page that answers nothing by itself.
  void call(const std::string& id) {
    // The action sends nothing, so the call stays open and the test decides when, and from which
    // thread, its results come.
    host.queue().enqueueCommandBatch("[[\"" + id + "\",\"Echo\",\"none\",[]]]");
    host.queue().executePending();
  }
  // A new document in the main frame, as the navigation delegate announces it.
  void reset() {
    WebView* view = host.engine->engineWebView();
    NotificationCenter::defaultCenter().post(kPLMPluginResetNotification, view, view);
  }
  // Keeping the callback marks this as an intermediate result; one without the flag ends the call.
  static PLMPluginResult progress() {
    PLMPluginResult result = PLMPluginResult::resultWithStatusMessageAsInt(PLMCommandStatus::OK, 1);
    result.setKeepCallbackAsBool(true);
    return result;
  }
  // Gives the total since the host was made, not the number since the last call, so an unchanged
  // count means that nothing new got through.
  std::size_t delivered() {
    host.runLoop.runUntilIdle();
    return host.callbacks().size();
  }

  TestHost host;
};

TEST_F(CallbacksOfAPage, ResultsForCallsOfAnEarlierPageAreDroppedNotEvaluated) {
  call("Zip.1");
  host.delegate().sendPluginResult(progress(), std::string("Zip.1"));
  ASSERT_EQ(delivered(), 1u);
  reset();
  // The unzip of the page that went on: from its worker, progress and then the end.
  std::thread([&] {
    // Six results are sent for the old page's call, five of progress and a final one, and the
    // count must stay at 1.
    for (int i = 0; i < 5; ++i) host.delegate().sendPluginResult(progress(), std::string("Zip.1"));
    host.delegate().sendPluginResult(PLMPluginResult::resultWithStatus(PLMCommandStatus::OK), std::string("Zip.1"));
  }).join();
  EXPECT_EQ(delivered(), 1u) << "a result of the page before was evaluated in the new one";
  // Dropping a result still has to do the bookkeeping: if the final one did not remove its call,
  // entries of earlier pages would pile up.
  EXPECT_EQ(host.delegate().knownCallbackCount(), 0u) << "the final result forgets the call";

  // The new page's own calls are answered.
  call("Zip.2");
  // A call made after the reset belongs to the new page, so its result raises the total from 1 to
  // 2.
  host.delegate().sendPluginResult(progress(), std::string("Zip.2"));
  EXPECT_EQ(delivered(), 2u);
  EXPECT_NE(host.callbacks().back().find("'Zip.2'"), std::string::npos);
}

TEST_F(CallbacksOfAPage, AResultGivenBeforeTheResetAndEvaluatedAfterIsDropped) {
  call("Zip.1");
  // Given on a worker, so it waits for the main loop; the page goes first.
  std::thread([&] { host.delegate().sendPluginResult(progress(), std::string("Zip.1")); }).join();
  // A byte buffer result waits for the main loop as well, and must be dropped like the plain one
  // before it.
  std::thread([&] {
    host.delegate().sendPluginResult(PLMPluginResult::resultWithStatusMessageAsArrayBuffer(PLMCommandStatus::OK,
                                                                                           Bytes(std::vector<std::uint8_t>(16, 7))),
                                     std::string("Zip.1"));
  }).join();
  reset();
  EXPECT_EQ(delivered(), 0u);
}

// Answers its call inside the pass and then makes the main frame start a new document, as an
// action that navigates would.
class PLMTestAnswerThenLeave : public PLMPlugin {
 public:
  // The order inside the action matters: the result is sent first, so the pass is already holding
  // it when the reset is announced.
  explicit PLMTestAnswerThenLeave(const std::shared_ptr<PLMWebViewEngineProtocol>& engine) : PLMPlugin(engine) {
    registerAction("go", [this](const PLMInvokedUrlCommand& command) {
      commandDelegate()->sendPluginResult(PLMPluginResult::resultWithStatus(PLMCommandStatus::OK), command.callbackId());
      NotificationCenter::defaultCenter().post(kPLMPluginResetNotification, webView(), webView());
    });
  }
};
// Registers the class under its name, by which mapService refers to it in the test below.
PLM_REGISTER_PLUGIN_CLASS(PLMTestAnswerThenLeave);

TEST_F(CallbacksOfAPage, AResultHeldForThePassOfAPageThatWentIsDropped) {
  host.mapService("Leave", "PLMTestAnswerThenLeave");
  host.queue().enqueueCommandBatch(R"([["Leave.1","Leave","go",[]]])");
  // The call, its result and the reset all fall within one pass, so whether the page is still the
  // same has to be checked when the held results go out, not just when they are given.
  host.queue().executePending();
  EXPECT_EQ(delivered(), 0u);
}

TEST_F(CallbacksOfAPage, AnIdentifierNoCallCarriedIsDeliveredToThePageThatIsThere) {
  reset();
  // No batch carried this identifier, so it is tied to no page and the earlier reset does not
  // count against it, unlike Zip.1 above.
  host.delegate().sendPluginResult(progress(), std::string("Svc123"));
  EXPECT_EQ(delivered(), 1u);
}

}  // namespace
}  // namespace pelmora
