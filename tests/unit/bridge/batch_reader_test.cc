/*
 * Holds the fast reader to the general parser: each text in the table goes through both, and where
 * the reader accepts a text its value must equal the parser's down to the number types.
 * readCommandBatch is checked the same way one level up, its split entries against
 * batchEntryFromJson run on the elements of the parsed text. The reader has three outcomes, and a
 * test that expects Declined makes no claim that the text is invalid, since some valid texts are
 * deliberately left to the parser. Nesting is limited to 512 levels in these calls, so the depth
 * cases sit on either side of that number.
 */
#include "bridge/batch_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace pelmora {
namespace {

using Outcome = JsonReading::Outcome;

// The same value with the same types all the way down (Json's == takes 1 and 1u, or 1 and 1.0,
// for equal).
bool sameValue(const Json& a, const Json& b) {
  // This check tells 5 held as signed from 5 held as unsigned, a difference the final == would let
  // through. It also lets the branches below look at the kind of a alone.
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!sameValue(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Sizes are already equal and an object holds a key once, so finding each key of a in b is
    // enough; no pass from b back to a is needed.
    for (auto member = a.begin(); member != a.end(); ++member) {
      auto other = b.find(member.key());
      if (other == b.end() || !sameValue(member.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_number_float()) {  // bit for bit: -0.0 is not 0.0
    const double x = a.get<double>(), y = b.get<double>();
    return std::signbit(x) == std::signbit(y) && x == y;
  }
  // Null, booleans, strings and integers of one signedness are left here, and for these == is
  // exact.
  return a == b;
}

// A depth of 3 gives [[[]]]: the innermost array is empty, so the text has exactly as many levels
// as asked for.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The text is a std::string so that a case can carry a NUL byte. The outcome is what the reader
// must answer, which is not the same as whether the text is valid JSON.
struct ReadCase {
  const char* name;
  std::string text;
  Outcome outcome;
};

class BatchReading : public ::testing::TestWithParam<ReadCase> {};

// Whatever the reader reads, the parser reads the same; whatever the parser rejects, the reader
// declines; and the table pins which valid texts the reader leaves to the parser.
TEST_P(BatchReading, GivesTheParsersValueOrDeclines) {
  const ReadCase& c = GetParam();
  // With exceptions switched off, a bad text comes back as a discarded value, which is_discarded()
  // detects below.
  const Json parsed = Json::parse(c.text, nullptr, false);
  const JsonReading reading = readJson(c.text, 512);
  EXPECT_EQ(reading.outcome, c.outcome);
  // A valid text that was declined or found too deep has no value to compare; for it the outcome
  // check above is the whole test.
  if (parsed.is_discarded()) {
    EXPECT_EQ(reading.outcome, Outcome::Declined) << "the parser rejects it";
  } else if (reading.outcome == Outcome::Read) {
    EXPECT_TRUE(sameValue(reading.value, parsed)) << reading.value.dump() << " vs " << parsed.dump();
  }
}

// Limits come in pairs. 18446744073709551615 is the largest unsigned 64-bit value and is read, one
// more is declined; -9223372036854775808 is read, one less is declined. nested(512) is read and
// nested(513) is too deep, as is nested(512) inside an object, which adds a level. Yet 2000
// levels, or 600 brackets left open, give Declined. The trailing_nul text states its length of 4,
// because without it the string would end at the NUL and be a valid [1]. Case names become test
// names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, BatchReading,
    ::testing::Values(
        ReadCase{"array", "[1,2,3]", Outcome::Read},
        ReadCase{"whitespace", " \t\r\n{ \"a\" : [ true , false , null ] } \n", Outcome::Read},
        ReadCase{"scalar_root", "\"x\"", Outcome::Read},
        ReadCase{"empty_containers", "[[],{},\"\"]", Outcome::Read},
        ReadCase{"escapes", R"(["\"\\\/\b\f\n\r\t", "\u0000", "\u00e9\u20ac"])", Outcome::Read},
        ReadCase{"surrogate_pair", R"("\ud83d\ude00")", Outcome::Read},
        ReadCase{"utf8_text", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe2\x80\xa8\x7f\"", Outcome::Read},
        ReadCase{"long_string", "[\"" + std::string(5000, 'a') + "\"]", Outcome::Read},
        ReadCase{"duplicate_keys", R"({"a":1,"b":2,"a":[3]})", Outcome::Read},
        ReadCase{"unsigned", "[0,5,18446744073709551615]", Outcome::Read},
        ReadCase{"signed", "[-1,-9223372036854775808]", Outcome::Read},
        ReadCase{"floats", "[0.1,1E2,1.5e300,-2.5e-3,4.9e-324,1e-400,-0.0,-0e0,1.7976931348623157e308]",
                 Outcome::Read},
        ReadCase{"depth_512", nested(512), Outcome::Read},
        // Valid, but read differently by the two: left to the parser.
        ReadCase{"beyond_uint64", "18446744073709551616", Outcome::Declined},
        ReadCase{"beyond_int64", "[-9223372036854775809]", Outcome::Declined},
        ReadCase{"huge_integer", "123456789012345678901234567890", Outcome::Declined},
        ReadCase{"negative_zero", "[-0]", Outcome::Declined},
        ReadCase{"byte_order_mark", "\xef\xbb\xbf[1]", Outcome::Declined},
        ReadCase{"depth_2000", nested(2000), Outcome::Declined},
        // Valid and too deep.
        ReadCase{"depth_513", nested(513), Outcome::TooDeep},
        ReadCase{"deep_in_object", "{\"a\":" + nested(512) + "}", Outcome::TooDeep},
        // Invalid.
        ReadCase{"empty", "", Outcome::Declined},
        ReadCase{"only_space", "  ", Outcome::Declined},
        ReadCase{"unclosed", "[[\"A\",", Outcome::Declined},
        ReadCase{"trailing_comma", "[1,]", Outcome::Declined},
        ReadCase{"trailing_text", "[1] x", Outcome::Declined},
        ReadCase{"trailing_nul", std::string("[1]\0", 4), Outcome::Declined},
        ReadCase{"two_values", "[1][2]", Outcome::Declined},
        ReadCase{"nan", "[NaN]", Outcome::Declined},
        ReadCase{"overflow", "[1e400]", Outcome::Declined},
        ReadCase{"overflow_just", "1.7976931348623159e308", Outcome::Declined},
        ReadCase{"leading_zero", "01", Outcome::Declined},
        ReadCase{"bare_minus", "-", Outcome::Declined},
        ReadCase{"bare_point", "1.", Outcome::Declined},
        ReadCase{"bad_literal", "nul", Outcome::Declined},
        ReadCase{"single_quotes", "['a']", Outcome::Declined},
        ReadCase{"key_without_value", R"({"a"})", Outcome::Declined},
        ReadCase{"number_key", "{1:2}", Outcome::Declined},
        ReadCase{"bad_escape", R"("\x")", Outcome::Declined},
        ReadCase{"short_unicode_escape", R"("\u12")", Outcome::Declined},
        ReadCase{"lone_high_surrogate", R"("\ud800")", Outcome::Declined},
        ReadCase{"high_then_other", R"("\ud800\u0041")", Outcome::Declined},
        ReadCase{"lone_low_surrogate", R"("\udc00")", Outcome::Declined},
        ReadCase{"raw_control", "\"a\x01\"", Outcome::Declined},
        ReadCase{"raw_newline", "\"a\nb\"", Outcome::Declined},
        ReadCase{"invalid_byte", "\"\xff\"", Outcome::Declined},
        ReadCase{"truncated_sequence", "\"\xe2\x82\"", Outcome::Declined},
        ReadCase{"overlong", "\"\xc0\x80\"", Outcome::Declined},
        ReadCase{"encoded_surrogate", "\"\xed\xa0\x80\"", Outcome::Declined},
        ReadCase{"beyond_unicode", "\"\xf4\x90\x80\x80\"", Outcome::Declined},
        ReadCase{"non_ascii_outside_strings", "[1]\xc3\xa9", Outcome::Declined},
        ReadCase{"deep_and_unclosed", std::string(600, '['), Outcome::Declined}),
    [](const auto& info) { return info.param.name; });

TEST(BatchReader, MinusZeroOnlyDeclinedAsAWholeNumber) {
  EXPECT_EQ(readJson("[-0.5,-0e1,\"-0\",-10]", 512).outcome, Outcome::Declined)
      << "\"-0\" inside a string also sends the text to the parser";
  // The same numbers without the quoted "-0" are read, so neither -0.5, -0e1 nor -10 caused the
  // decline above; a minus sign inside a string is no obstacle either.
  const JsonReading reading = readJson("[-0.5,-0e1,-10,\"a-b\"]", 512);
  ASSERT_EQ(reading.outcome, Outcome::Read);
  EXPECT_TRUE(sameValue(reading.value, Json::parse("[-0.5,-0e1,-10,\"a-b\"]")));
}

TEST(BatchReader, EntriesSplitAsTheCommandReadsThem) {
  // Two commands, the second with a null identifier and a number for its class, then four entries
  // that are not commands: too short, a fourth element that is no array, a fifth element, and an
  // object.
  const std::string text =
      R"([["id","Svc","go",[1,{"PLMType":"ArrayBuffer","data":"AQI="},"x"]],)"
      R"([null,7,"act",[]],)"
      R"([5],)"
      R"(["a","b","c","not arguments"],)"
      R"(["a","b","c",[],"fifth"],)"
      R"({"k":[1]}])";
  const JsonReading reading = readCommandBatch(text, 512);
  ASSERT_EQ(reading.outcome, Outcome::Read);
  ASSERT_TRUE(reading.isArray);
  Json parsed = Json::parse(text);
  ASSERT_EQ(reading.entries.size(), parsed.size());
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    SCOPED_TRACE(i);
    // Moving an element out leaves its slot in the array, so parsed.size() stays right as the
    // loop's bound.
    const BatchEntry expected = batchEntryFromJson(std::move(parsed[i]));
    const BatchEntry& entry = reading.entries[i];
    EXPECT_EQ(entry.isCommand, expected.isCommand);
    EXPECT_EQ(entry.callbackId, expected.callbackId);
    EXPECT_EQ(entry.className, expected.className);
    EXPECT_EQ(entry.methodName, expected.methodName);
    EXPECT_TRUE(sameValue(entry.value, expected.value));
  }
  // Fixed expectations follow the comparison, since both splitters could agree on a wrong answer.
  // A command's value is its arguments array, here of three elements, while any other entry keeps
  // the whole element, as [5] shows.
  EXPECT_TRUE(reading.entries[0].isCommand);
  EXPECT_EQ(reading.entries[0].callbackId, "id");
  EXPECT_EQ(reading.entries[0].value.size(), 3u);
  EXPECT_TRUE(reading.entries[1].isCommand);
  EXPECT_FALSE(reading.entries[1].callbackId);
  EXPECT_FALSE(reading.entries[1].className);
  EXPECT_EQ(reading.entries[1].methodName, "act");
  for (std::size_t i = 2; i < reading.entries.size(); ++i) EXPECT_FALSE(reading.entries[i].isCommand) << i;
  EXPECT_EQ(reading.entries[2].value, Json::parse("[5]"));
}

TEST(BatchReader, BatchThatIsNoArrayOrTooDeep) {
  // A batch that is no array still counts as read; isArray tells the caller to look in value and
  // not in entries.
  JsonReading object = readCommandBatch(R"({"a":1})", 512);
  EXPECT_EQ(object.outcome, Outcome::Read);
  EXPECT_FALSE(object.isArray);
  EXPECT_EQ(object.value, Json::parse(R"({"a":1})"));

  // The batch, its entry and the arguments are three levels.
  EXPECT_EQ(readCommandBatch("[[\"i\",\"S\",\"a\",[" + nested(509) + "]]]", 512).outcome, Outcome::Read);
  // Three levels plus 510 make 513, one over the limit, where 509 just fits. No half-read entry
  // may be left in the result.
  JsonReading deep = readCommandBatch("[[\"i\",\"S\",\"a\",[" + nested(510) + "]]]", 512);
  EXPECT_EQ(deep.outcome, Outcome::TooDeep);
  EXPECT_TRUE(deep.entries.empty());
  // The depth limit holds for entries that are not commands too: 512 levels inside the batch make
  // 513, and the good entry before them does not rescue the text.
  EXPECT_EQ(readCommandBatch("[[\"i\",\"S\",\"a\",[]]," + nested(512) + "]", 512).outcome, Outcome::TooDeep);
  EXPECT_EQ(readCommandBatch("[]", 512).entries.size(), 0u);
}

TEST(BatchReader, ReadsAgainAfterALongText) {
  // A text past the size whose buffers the thread's parser keeps; the next read still works.
  std::string text = "[";
  // Each repeated entry is 19 characters, so 300000 of them make 5.7 million, well above the 4 MiB
  // (4194304) asserted below.
  for (int i = 0; i < 300000; ++i) text += "[\"id\",\"S\",\"a\",[1]],";
  text += "[\"last\",\"S\",\"a\",[2]]]";
  ASSERT_GT(text.size(), std::size_t{4} * 1024 * 1024);
  const JsonReading reading = readCommandBatch(text, 512);
  ASSERT_EQ(reading.outcome, Outcome::Read);
  EXPECT_EQ(reading.entries.size(), 300001u);
  EXPECT_EQ(reading.entries.back().callbackId, "last");
  // A short text on the same thread, right after the long one, shows that the thread's parser is
  // still usable.
  EXPECT_EQ(readJson("[true]", 512).value, Json::parse("[true]"));
}

}  // namespace
}  // namespace pelmora
