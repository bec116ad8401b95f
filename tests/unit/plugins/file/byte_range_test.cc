/*
 * Runs resolveByteRange over a table of Range header values and file sizes. A header that can be
 * served gives Partial with a first byte and a length, one that lies outside the file gives
 * Unsatisfiable, and an absent or malformed one gives Whole. One parameterized test checks all
 * rows, so a new case needs only a new row.
 */
#include "plugins/file/byte_range.h"

#include <gtest/gtest.h>

#include <string>

namespace pelmora {
namespace {

using Kind = ByteRangeAnswer::Kind;

// In Unsatisfiable rows first and length are placeholders that the test does not compare.
struct RangeCase {
  const char* name;
  std::optional<std::string> header;
  std::uint64_t size;
  Kind kind;
  std::uint64_t first;
  std::uint64_t length;
};

class ByteRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ByteRanges, Resolve) {
  const RangeCase& c = GetParam();
  // Keeps an absent header apart from an empty one. The view points into the string owned by the
  // row, which outlives the call.
  std::optional<std::string_view> header;
  if (c.header) header = *c.header;
  const ByteRangeAnswer answer = resolveByteRange(header, c.size);
  EXPECT_EQ(answer.kind, c.kind);
  if (c.kind != Kind::Unsatisfiable) {
    EXPECT_EQ(answer.first, c.first);
    EXPECT_EQ(answer.length, c.length);
  }
}

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Both ends are inclusive, so 10-19 has length 19 - 10 + 1 = 10. A suffix counts back from the
// end: -30 of 100 starts at 70. A number too large for 64 bits still counts as a large number: as
// the last byte it is clamped to 99, giving length 99 from byte 1, and as the first byte it lies
// past the end. In an empty file even bytes=0- cannot be satisfied.
INSTANTIATE_TEST_SUITE_P(
    Table, ByteRanges,
    ::testing::Values(
        // Valid.
        RangeCase{"no_header", std::nullopt, 100, Kind::Whole, 0, 100},
        RangeCase{"first_and_last", "bytes=10-19", 100, Kind::Partial, 10, 10},
        RangeCase{"one_byte", "bytes=0-0", 100, Kind::Partial, 0, 1},
        RangeCase{"last_byte", "bytes=99-99", 100, Kind::Partial, 99, 1},
        RangeCase{"open_end", "bytes=40-", 100, Kind::Partial, 40, 60},
        RangeCase{"from_zero_open", "bytes=0-", 100, Kind::Partial, 0, 100},
        RangeCase{"suffix", "bytes=-30", 100, Kind::Partial, 70, 30},
        RangeCase{"huge_file", "bytes=1073741823-", kGiB, Kind::Partial, kGiB - 1, 1},
        // Odd but acceptable.
        RangeCase{"last_past_the_end_is_clamped", "bytes=90-1000", 100, Kind::Partial, 90, 10},
        RangeCase{"suffix_longer_than_the_file", "bytes=-500", 100, Kind::Partial, 0, 100},
        RangeCase{"whitespace", "  bytes = 5 - 9 ", 100, Kind::Partial, 5, 5},
        RangeCase{"unit_case", "Bytes=1-2", 100, Kind::Partial, 1, 2},
        RangeCase{"last_beyond_64_bits", "bytes=1-99999999999999999999999", 100, Kind::Partial, 1, 99},
        // Unsatisfiable: 416.
        RangeCase{"first_at_the_end", "bytes=100-", 100, Kind::Unsatisfiable, 0, 0},
        RangeCase{"first_past_the_end", "bytes=200-300", 100, Kind::Unsatisfiable, 0, 0},
        RangeCase{"first_beyond_64_bits", "bytes=99999999999999999999999-", 100, Kind::Unsatisfiable, 0, 0},
        RangeCase{"empty_suffix", "bytes=-0", 100, Kind::Unsatisfiable, 0, 0},
        RangeCase{"empty_file", "bytes=0-", 0, Kind::Unsatisfiable, 0, 0},
        RangeCase{"empty_file_suffix", "bytes=-5", 0, Kind::Unsatisfiable, 0, 0},
        // Invalid: ignored, the whole file.
        RangeCase{"last_before_first", "bytes=20-10", 100, Kind::Whole, 0, 100},
        RangeCase{"other_unit", "items=0-5", 100, Kind::Whole, 0, 100},
        RangeCase{"several_ranges", "bytes=0-1,5-6", 100, Kind::Whole, 0, 100},
        RangeCase{"no_dash", "bytes=5", 100, Kind::Whole, 0, 100},
        RangeCase{"dash_only", "bytes=-", 100, Kind::Whole, 0, 100},
        RangeCase{"nothing", "bytes=", 100, Kind::Whole, 0, 100},
        RangeCase{"no_unit", "0-5", 100, Kind::Whole, 0, 100},
        RangeCase{"negative", "bytes=-5-10", 100, Kind::Whole, 0, 100},
        RangeCase{"letters", "bytes=a-b", 100, Kind::Whole, 0, 100},
        RangeCase{"plus_sign", "bytes=+1-2", 100, Kind::Whole, 0, 100},
        RangeCase{"empty_header", "", 100, Kind::Whole, 0, 100}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pelmora
