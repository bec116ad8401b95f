#include "base/json_escape.h"
#include "pelmora/json.h"

#include <gtest/gtest.h>

#include <string>

namespace pelmora {
namespace {

struct EscapeCase {
  const char* name;
  std::string text;
  bool wellFormed;
};

class Escaping : public ::testing::TestWithParam<EscapeCase> {};

// The text between the quotes is jsonText's, byte for byte; ill-formed UTF-8 is refused.
TEST_P(Escaping, AsTheSerialiserWrites) {
  const EscapeCase& c = GetParam();
  std::string escaped = "prefix";
  ASSERT_EQ(appendJsonEscaped(escaped, c.text), c.wellFormed);
  if (!c.wellFormed) return;
  EXPECT_EQ(escaped, "prefix" + jsonText(Json(c.text)).substr(1, jsonText(Json(c.text)).size() - 2));
}

std::string allBytesBelow(int end) {
  std::string text;
  for (int c = 0; c < end; ++c) text += static_cast<char>(c);
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Escaping,
    ::testing::Values(EscapeCase{"empty", "", true}, EscapeCase{"plain", "abc 123 ._-", true},
                      EscapeCase{"ascii", allBytesBelow(0x80), true},
                      EscapeCase{"json_text", R"([{"a":"b\"c\\d\n"},1.5,null])", true},
                      EscapeCase{"utf8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe2\x80\xa8 \xef\xbf\xbf", true},
                      EscapeCase{"edges", "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
                                 true},
                      EscapeCase{"lone_byte", "a\xff", false}, EscapeCase{"continuation", "\x80", false},
                      EscapeCase{"truncated", "\xe2\x82", false}, EscapeCase{"overlong", "\xc0\xaf", false},
                      EscapeCase{"overlong_three", "\xe0\x80\xaf", false},
                      EscapeCase{"surrogate", "\xed\xa0\x80", false},
                      EscapeCase{"beyond_unicode", "\xf4\x90\x80\x80", false},
                      EscapeCase{"five_byte_lead", "\xf8\x88\x80\x80\x80", false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pelmora
