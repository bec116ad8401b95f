// The short cuts the bridge takes for large payloads give exactly what the general code gives:
// a result's JSON text written without the serializer's character pass, Base64 decoded a group
// at a time, and the calls a nudge message carries decoded without the JSON parser.

#include "bridge/result_limits.h"
#include "fakes/test_plugins.h"
#include "pelmora/base64.h"
#include "pelmora/plugin_result.h"
#include "fakes/ui_web_view_test_host.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace pelmora {
namespace {

using testing::EngineHost;
using testing::kFetchScript;

TEST(LargePayload, ResultTextIsTheSerializersText) {
  std::string longPlain(300, 'x');
  std::string quoteInSecondBlock = longPlain;
  quoteInSecondBlock[130] = '"';
  std::string controlAtTheEnd = longPlain + "\x1f";
  const std::vector<Json> messages = {
      Json(""), Json("plain"), Json(longPlain), Json(quoteInSecondBlock), Json(controlAtTheEnd),
      Json("back\\slash"), Json("line\nbreak"), Json("tab\t"), Json(std::string("nul\0", 4)), Json("del\x7f"),
      Json("slash / kept"), Json("caf\xc3\xa9"), Json("bad \xff byte"),
      Json{{"PLMType", "ArrayBuffer"}, {"data", "QUJD"}},
      Json{{"PLMType", "ArrayBuffer"}, {"data", "needs \"escaping\""}},
      Json{{"PLMType", "ArrayBuffer"}, {"data", 5}},
      Json{{"PLMType", "Other"}, {"data", "QUJD"}},
      Json{{"PLMType", "ArrayBuffer"}, {"data", "QUJD"}, {"extra", 1}},
      Json{{"a", "b"}, {"c", "d"}},
      Json::array({"x", 1}), Json(42), Json(nullptr),
  };
  for (const Json& message : messages) {
    const PLMPluginResult result = message.is_object()
                                       ? PLMPluginResult::resultWithStatusMessageAsDictionary(PLMCommandStatus::OK, message)
                                       : PLMPluginResult(PLMCommandStatus::OK, message);
    EXPECT_EQ(result.argumentsAsJSON(), jsonText(message)) << jsonText(message);
  }

  std::mt19937 random(7);
  std::vector<std::uint8_t> values(100000);
  for (auto& byte : values) byte = static_cast<std::uint8_t>(random());
  const Bytes bytes(std::move(values));
  const PLMPluginResult buffer = PLMPluginResult::resultWithStatusMessageAsArrayBuffer(PLMCommandStatus::OK, bytes);
  EXPECT_EQ(buffer.argumentsAsJSON(), jsonText(PLMPluginResult::arrayBufferTaggedMap(bytes)));
}

TEST(LargePayload, Base64DecodesWhatItEncodesAtEveryLength) {
  std::mt19937 random(11);
  for (std::size_t length = 0; length <= 300; ++length) {
    std::vector<std::uint8_t> bytes(length);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes) << length;
  }
  EXPECT_FALSE(base64Decode("QUJD" "QU*D")) << "a bad character in a later group";
  EXPECT_FALSE(base64Decode("QUJDQR==")) << "bits left over in the last group";
  EXPECT_FALSE(base64Decode("QUJDQUI=x")) << "a length that is no multiple of four";
}

class NudgeBodyTest : public ::testing::Test {
 protected:
  NudgeBodyTest() {
    host.mapService("Echo", "PLMTestEcho");
    host.createEngine();
    host.view().setPage("file://" + host.package.path() + "/www/index.html");
    host.view().respond(kFetchScript, [](const std::string&) { return std::string(); });
    host.log.clear();
  }
  // Posts the batch as the web view hands a posted string over: as the JSON text of the string.
  void post(const std::string& messageJson) {
    host.view().scripts.clear();
    ASSERT_TRUE(host.view().postBridgeMessage("pelmoraNudge", messageJson));
    host.runLoop.runUntilIdle();
    host.background.runAllOnWorker();  // a long batch is parsed in the background
    host.runLoop.runUntilIdle();
  }
  EngineHost host;
};

TEST_F(NudgeBodyTest, CallsInTheMessageRunWithTheirTextsIntact) {
  const std::vector<std::string> texts = {"plain", "quote \" and backslash \\", "line\nbreak\ttab\r\f\b",
                                          "slash /", "caf\xc3\xa9 \xf0\x9f\x98\x80", std::string(50000, 'Q')};
  for (const std::string& text : texts) {
    const std::string batch = jsonText(Json::array({Json::array({"Echo1", "Echo", "echo", Json::array({text})})}));
    const std::string expected = "pelmora.require('pelmora/exec').nativeCallback('Echo1',1," + jsonText(Json(text)) + ",0, 0)";
    // As WebKit writes the string, and with every non-ASCII character as a \u escape.
    for (const std::string& messageJson : {jsonText(Json(batch)), Json(batch).dump(-1, ' ', true)}) {
      post(messageJson);
      EXPECT_EQ(host.callbacks(), std::vector<std::string>{expected}) << messageJson.substr(0, 200);
    }
  }
}

TEST_F(NudgeBodyTest, AnEmptyTextFetchesATextThatIsNoBatchRunsNothingAndNoOtherValueArrives) {
  post("\"\"");
  ASSERT_FALSE(host.view().scripts.empty());
  EXPECT_EQ(host.view().scripts.front(), kFetchScript) << "an empty text asks for the calls";

  for (const std::string& text : {std::string("[1,2"), std::string("a\"b"), std::string("[1]"), std::string("{}")}) {
    post(jsonText(Json(text)));
    EXPECT_TRUE(host.view().scripts.empty()) << text << ": neither run nor fetched";
    EXPECT_TRUE(host.callbacks().empty()) << text;
  }
  // The relay hands over text only: any other value never reaches the bridge.
  for (const std::string& value : {std::string("[[\"Echo1\",\"Echo\",\"echo\",[]]]"), std::string("5"), std::string("null")}) {
    post(value);
    EXPECT_TRUE(host.view().scripts.empty()) << value;
  }
}

}  // namespace
}  // namespace pelmora

namespace pelmora {
namespace {

// A result longer than the web view can take answers an error that says so, and the huge
// text is never built: a text is measured before its JSON is written, bytes before their Base64.
TEST(LargePayload, AResultOverTheBridgeLimitAnswersAnErrorThatSaysSo) {
  testing::TestHost host;
  {
    std::string text(kMaxResultTextLength - 1, 'a');
    host.delegate().sendPluginResult(PLMPluginResult::resultWithStatusMessageAsString(PLMCommandStatus::OK, std::move(text)),
                                     std::string("Text1"));
  }
  {
    // More bytes than Base64 carries: made, but a page without the byte channel hears an error.
    auto bytes = PLMPluginResult::resultWithStatusMessageAsArrayBuffer(
        PLMCommandStatus::OK, Bytes(std::vector<std::uint8_t>(kMaxResultBytes + 1)));
    EXPECT_EQ(bytes.status(), PLMCommandStatus::OK);
    host.delegate().sendPluginResult(bytes, std::string("Bytes1"));
  }
  host.runLoop.runUntilIdle();
  const auto callbacks = host.callbacks();
  ASSERT_EQ(callbacks.size(), 2u);
  EXPECT_EQ(callbacks[0], "pelmora.require('pelmora/exec').nativeCallback('Text1',9,\"" +
                              resultTooLargeMessage(kMaxResultTextLength + 1) + "\",0, 0)");
  EXPECT_EQ(callbacks[1], "pelmora.require('pelmora/exec').nativeCallback('Bytes1',9,\"" +
                              resultTooLargeMessage((kMaxResultBytes + 3) / 3 * 4) + "\",0, 0)");
  EXPECT_NE(callbacks[0].find("at most 268435456"), std::string::npos);

  host.delegate().sendPluginResult(
      PLMPluginResult::resultWithStatusMessageAsString(PLMCommandStatus::OK, std::string(1000, 'b')), std::string("Small"));
  host.runLoop.runUntilIdle();
  EXPECT_EQ(host.callbacks().back().find("'Small',1,"), std::string("pelmora.require('pelmora/exec').nativeCallback(").size());
}

// The byte channel carries a byte buffer larger than Base64 can; a page without it is answered an
// error instead, in its turn, and the results after it still arrive.
TEST(LargePayload, ByteBuffersOverTheBase64LimitReachOnlyAPageWithTheByteChannel) {
  for (const bool channel : {true, false}) {
    SCOPED_TRACE(channel ? "byte channel" : "Base64");
    testing::TestHost host;
    host.engine->webView.hasByteChannel = channel;
    std::thread([&] {
      host.delegate().sendPluginResult(PLMPluginResult::resultWithStatusMessageAsArrayBuffer(
                                           PLMCommandStatus::OK, Bytes(std::vector<std::uint8_t>(kMaxResultBytes + 1, 7))),
                                       std::string("Big"));
      host.delegate().sendPluginResult(
          PLMPluginResult::resultWithStatusMessageAsArrayBuffer(PLMCommandStatus::OK, Bytes(std::vector<std::uint8_t>{1})),
          std::string("After"));
    }).join();
    host.runLoop.runUntilIdle();
    const auto callbacks = host.callbacks();
    ASSERT_EQ(callbacks.size(), 2u);
    if (channel) {
      EXPECT_NE(callbacks[0].find(R"('Big',1,{"PLMType":"ArrayBuffer","buffer":1})"), std::string::npos) << callbacks[0];
      ASSERT_EQ(host.engine->webView.sentBytes.size(), 2u);
      EXPECT_EQ(host.engine->webView.sentBytes[0].size(), kMaxResultBytes + 1);
    } else {
      EXPECT_EQ(callbacks[0], "pelmora.require('pelmora/exec').nativeCallback('Big',9,\"" +
                                  resultTooLargeMessage((kMaxResultBytes + 3) / 3 * 4) + "\",0, 0)");
    }
    EXPECT_NE(callbacks[1].find("'After',1,"), std::string::npos) << "later results still arrive";
  }
}

}  // namespace
}  // namespace pelmora
