/*
 * Checks the values that cross the bridge in both directions. Going in, a JSON entry becomes a
 * command whose tagged Base64 arguments are turned into bytes. Going out, a plugin result is
 * encoded as JSON text, with bytes put back into the same tagged form. The Base64 and JSON helpers
 * underneath are tested on their own at the end, including the input they must turn down.
 */
#include "pelmora/base64.h"
#include "pelmora/invoked_url_command.h"
#include "pelmora/plugin_result.h"

#include "fakes/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelmora {
namespace {

// A null callback id is a legal entry, for a call that expects no answer, and must not affect how
// the other three fields are read.
TEST(InvokedUrlCommand, NullCallbackIdAndEmptyArguments) {
  auto command = PLMInvokedUrlCommand::commandFromJson(Json::parse(R"([null,"Svc","go",[]])"));
  EXPECT_FALSE(command.callbackId().has_value());
  EXPECT_EQ(command.className(), "Svc");
  EXPECT_EQ(command.methodName(), "go");
  EXPECT_TRUE(command.arguments().empty());
}

// Wrong types are neither converted nor raised as errors: the number 5 does not become the name
// "5". The arguments are still read, so each field stands by itself.
TEST(InvokedUrlCommand, NonStringNamesReadAsAbsent) {
  auto command = PLMInvokedUrlCommand::commandFromJson(Json::parse(R"([7,5,null,[1]])"));
  EXPECT_FALSE(command.callbackId());
  EXPECT_FALSE(command.className());
  EXPECT_FALSE(command.methodName());
  EXPECT_EQ(command.arguments(), Json::parse("[1]"));
}

// The argument is JSON text, parsed anew by the test. The bytes are compared only when
// becomesBytes is true; otherwise the argument has to come through unchanged.
struct MassageCase {
  const char* name;
  const char* argument;
  bool becomesBytes;
  std::vector<std::uint8_t> bytes;
};

class Massaging : public ::testing::TestWithParam<MassageCase> {};

TEST_P(Massaging, TaggedBuffersOnly) {
  testing::LogCapture log;
  const auto& c = GetParam();
  Json arguments = Json::array({Json::parse(c.argument)});
  const Json original = arguments;
  // The list is passed as a named value, not moved, so the comparison with the saved copy below
  // shows that the conversion works on the command's own list.
  PLMInvokedUrlCommand command(arguments, "id", "Svc", "go");
  EXPECT_EQ(arguments, original) << "the caller's list is never changed";
  const Json& argument = command.arguments()[0];
  if (c.becomesBytes) {
    ASSERT_TRUE(argument.is_binary());
    EXPECT_EQ(std::vector<std::uint8_t>(argument.get_binary().begin(), argument.get_binary().end()), c.bytes);
  } else {
    EXPECT_EQ(argument, Json::parse(c.argument));
  }
}

// AAEC stands for the bits 000000 000000 000100 000010, which regroup into the bytes 0, 1 and 2.
// The tag is compared with exact case, and the data must be present, be text and be valid Base64.
// A case that fails one of these keeps its original object, so an action can still see what was
// sent.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Massaging,
    ::testing::Values(MassageCase{"three_bytes", R"({"PLMType":"ArrayBuffer","data":"AAEC"})", true, {0, 1, 2}},
                      MassageCase{"empty", R"({"PLMType":"ArrayBuffer","data":""})", true, {}},
                      MassageCase{"no_data", R"({"PLMType":"ArrayBuffer"})", false, {}},
                      MassageCase{"other_case", R"({"PLMType":"arraybuffer","data":"AAEC"})", false, {}},
                      MassageCase{"other_type", R"({"PLMType":"MultiPart","data":"AAEC"})", false, {}},
                      MassageCase{"invalid_base64", R"({"PLMType":"ArrayBuffer","data":"A*EC"})", false, {}},
                      MassageCase{"data_not_text", R"({"PLMType":"ArrayBuffer","data":12})", false, {}},
                      MassageCase{"plain_string", R"("AAEC")", false, {}}),
    [](const auto& info) { return info.param.name; });

// The message gives the argument's index and the service and action, since the command itself
// carries on with the argument as it was.
TEST(InvokedUrlCommand, InvalidBase64IsLogged) {
  testing::LogCapture log;
  PLMInvokedUrlCommand command(Json::parse(R"([{"PLMType":"ArrayBuffer","data":"@@@@"}])"), "id", "Svc", "go");
  EXPECT_EQ(log.startingWith("ERROR: Argument 0 of 'Svc.go' is tagged ArrayBuffer").size(), 1u);
}

// The default stands in for both a null and an index past the end, so an action cannot tell the
// two apart. When the caller gives no default, the result is JSON null.
TEST(InvokedUrlCommand, ArgumentAtIndexDefaults) {
  PLMInvokedUrlCommand command(Json::parse(R"([1,null,"x"])"), "id", "Svc", "go");
  EXPECT_EQ(command.argumentAtIndex(0, 9), 1);
  EXPECT_EQ(command.argumentAtIndex(1, 9), 9) << "JSON null yields the default";
  EXPECT_EQ(command.argumentAtIndex(2, 9), "x");
  EXPECT_EQ(command.argumentAtIndex(3, 9), 9) << "index equal to the count yields the default";
  EXPECT_TRUE(command.argumentAtIndex(5).is_null());
}

// An action that goes on after it returns keeps the arguments: a byte buffer is the command's
// own (no copy of its megabytes), and it outlives the command; other arguments are a copy.
TEST(InvokedUrlCommand, SharedArgumentsKeepAByteBufferWithoutACopy) {
  std::shared_ptr<const Json> kept;
  // Only the address is kept, to compare storage later. Equal contents would not show whether the
  // megabyte had been copied.
  const std::uint8_t* commandBytes = nullptr;
  {
    Json arguments = Json::array({"url", Json::binary(std::vector<std::uint8_t>(1 << 20, 7)), 0});
    // The list is moved in, so the command can take over the buffer instead of duplicating it.
    const PLMInvokedUrlCommand command(std::move(arguments), "id", "File", "write");
    commandBytes = command.arguments()[1].get_binary().data();
    const PLMInvokedUrlCommand copy = command;
    EXPECT_EQ(copy.arguments()[1].get_binary().data(), commandBytes) << "copies of a command share its bytes";
    kept = command.sharedArguments();
  }
  // The command and its copy are both gone here, so the kept list must own the buffer by itself.
  // The same address proves that it is still the original storage.
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)[1].get_binary().data(), commandBytes);
  EXPECT_EQ((*kept)[1].get_binary().size(), 1u << 20);
  EXPECT_EQ((*kept)[0], "url");

  // Without bytes there is nothing worth sharing: the result equals the command's list but is a
  // separate object.
  const PLMInvokedUrlCommand plain(Json::parse(R"(["url","text",3])"), "id", "File", "write");
  std::shared_ptr<const Json> plainKept = plain.sharedArguments();
  EXPECT_EQ(*plainKept, plain.arguments());
  EXPECT_NE(plainKept.get(), &plain.arguments());

  // A Base64 argument decoded by the command is shared the same way.
  const PLMInvokedUrlCommand decoded(Json::parse(R"([{"PLMType":"ArrayBuffer","data":"AAEC"}])"), "id", "S", "a");
  EXPECT_EQ((*decoded.sharedArguments())[0].get_binary().data(), decoded.arguments()[0].get_binary().data());
}

// Pairs a finished result with the exact text expected for it, so key order and spacing count as
// well.
struct EncodeCase {
  const char* name;
  PLMPluginResult result;
  const char* json;
};

class ResultEncoding : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(ResultEncoding, ArgumentsAsJSON) { EXPECT_EQ(GetParam().result.argumentsAsJSON(), GetParam().json); }

using S = PLMCommandStatus;
// NaN and the infinities become null because JSON cannot write them. The integer extremes show
// that values do not pass through a double, which could not hold 18446744073709551615 exactly. The
// byte 0xff is not valid UTF-8 and is replaced by U+FFFD, the bytes EF BF BD, instead of making
// the encoding fail. A newline is escaped, while U+2028 is left as it is. In a multipart result
// only the binary items are wrapped.
INSTANTIATE_TEST_SUITE_P(
    Factories, ResultEncoding,
    ::testing::Values(
        EncodeCase{"none", PLMPluginResult::resultWithStatus(S::OK), "null"},
        EncodeCase{"init", PLMPluginResult(), "null"},
        EncodeCase{"string", PLMPluginResult::resultWithStatusMessageAsString(S::OK, "a\"b"), R"("a\"b")"},
        EncodeCase{"array", PLMPluginResult::resultWithStatusMessageAsArray(S::OK, Json::parse("[1,\"x\"]")),
                   R"([1,"x"])"},
        EncodeCase{"int", PLMPluginResult::resultWithStatusMessageAsInt(S::OK, -5), "-5"},
        EncodeCase{"int64", PLMPluginResult::resultWithStatusMessageAsNSInteger(S::OK, 1LL << 40), "1099511627776"},
        EncodeCase{"uint64", PLMPluginResult::resultWithStatusMessageAsNSUInteger(S::OK, 18446744073709551615ULL),
                   "18446744073709551615"},
        EncodeCase{"double", PLMPluginResult::resultWithStatusMessageAsDouble(S::OK, 2.5), "2.5"},
        EncodeCase{"nan", PLMPluginResult::resultWithStatusMessageAsDouble(S::OK, std::nan("")), "null"},
        EncodeCase{"infinity",
                   PLMPluginResult::resultWithStatusMessageAsDouble(S::OK, std::numeric_limits<double>::infinity()),
                   "null"},
        EncodeCase{"bool", PLMPluginResult::resultWithStatusMessageAsBool(S::OK, false), "false"},
        EncodeCase{"true", PLMPluginResult::resultWithStatusMessageAsBool(S::OK, true), "true"},
        EncodeCase{"zero", PLMPluginResult::resultWithStatusMessageAsNSUInteger(S::OK, 0), "0"},
        EncodeCase{"int64_min",
                   PLMPluginResult::resultWithStatusMessageAsNSInteger(S::OK, std::numeric_limits<std::int64_t>::min()),
                   "-9223372036854775808"},
        EncodeCase{"json_null", PLMPluginResult(S::OK, Json(nullptr)), "null"},
        EncodeCase{"dictionary", PLMPluginResult::resultWithStatusMessageAsDictionary(S::OK, Json{{"a", 1}}),
                   R"({"a":1})"},
        EncodeCase{"empty_bytes", PLMPluginResult::resultWithStatusMessageAsArrayBuffer(S::OK, Bytes{}),
                   R"({"PLMType":"ArrayBuffer","data":""})"},
        EncodeCase{"multipart",
                   PLMPluginResult::resultWithStatusMessageAsMultipart(
                       S::OK, Json::array({Json::binary({0, 1, 2}), "x", 5})),
                   R"({"PLMType":"MultiPart","messages":[{"PLMType":"ArrayBuffer","data":"AAEC"},"x",5]})"},
        EncodeCase{"error_object", PLMPluginResult::resultWithStatusMessageToErrorObject(S::Error, 3), R"({"code":3})"},
        EncodeCase{"invalid_utf8", PLMPluginResult::resultWithStatusMessageAsString(S::OK, "a\xff"),
                   "\"a\xef\xbf\xbd\""},
        EncodeCase{"line_separators", PLMPluginResult::resultWithStatusMessageAsString(S::OK, "\n\u2028"),
                   "\"\\n\u2028\""}),
    [](const auto& info) { return info.param.name; });

// The keep flag is off unless a plugin sets it, so a result is final by default. The associated
// object can hold any C++ value and stays on the native side.
TEST(PluginResult, KeepCallbackAndStatus) {
  auto result = PLMPluginResult::resultWithStatusMessageAsInt(S::IOError, 1);
  EXPECT_FALSE(result.keepCallback());
  result.setKeepCallbackAsBool(true);
  EXPECT_TRUE(result.keepCallback());
  EXPECT_EQ(result.status(), S::IOError);
  result.setAssociatedObject(42);
  EXPECT_EQ(std::any_cast<int>(result.associatedObject()), 42);
  EXPECT_EQ(result.argumentsAsJSON(), "1") << "the associated object is never encoded";
}

// Serialising drops the white space of the source. Parsing broken text gives an empty result and
// exactly one log line, so callers have to test the result before using it.
TEST(JsonUtilities, ParseAndSerialise) {
  testing::LogCapture log;
  EXPECT_EQ(plm_JSONString(Json::parse(R"([1, {"a" : [true, null]}])")), R"([1,{"a":[true,null]}])");
  EXPECT_EQ(plm_JSONObject("[1,2]"), Json::parse("[1,2]"));
  EXPECT_FALSE(plm_JSONObject("[1,"));
  EXPECT_EQ(log.startingWith("NSString JSONObject error: ").size(), 1u);
}

struct Base64Case {
  std::vector<std::uint8_t> bytes;
  const char* text;
};

// Each row is used in both directions. The rows cover one, two and no padding signs: 'f' is
// 01100110, split into 011001 and 10 filled up to 100000, which are Z and g, followed by two
// signs. The last row reaches the slash of the standard alphabet.
TEST(Base64, RoundTrips) {
  for (const auto& c : std::vector<Base64Case>{{{}, ""},
                                               {{'f'}, "Zg=="},
                                               {{'f', 'o'}, "Zm8="},
                                               {{'f', 'o', 'o'}, "Zm9v"},
                                               {{0xff, 0xfe, 0xfd, 0x00}, "//79AA=="}}) {
    EXPECT_EQ(base64Encode(c.bytes), c.text);
    EXPECT_EQ(base64Decode(c.text), c.bytes) << c.text;
  }
}

TEST(Base64, RejectsMalformedText) {
  // The decoder is strict, so each byte sequence has one accepted spelling. The texts have missing
  // or short padding, a lone character with only six bits, data after padding, a line break, the
  // URL alphabet's minus sign, or padding alone. In "Zh==" the h is 100001, and its last four bits
  // belong to no byte and would have to be zero.
  for (const char* text : {"Zg=", "Zg", "Z===", "Zg==Zg==", "Zm9v\n", "Zm-v", "Zh==", "====", "Zg=a"}) {
    EXPECT_FALSE(base64Decode(text)) << text;
  }
}

}  // namespace
}  // namespace pelmora
