/*
 * Pins down the path and text helpers by example. Two tables of cases feed parameterised tests:
 * one for normalising a path, the other for the stricter step that also cuts a query and refuses a
 * path that leaves its root. In both, std::nullopt is the expected answer for a refusal, as
 * distinct from an empty string, which is a valid result. Plain tests then cover path components,
 * percent-escaping, UTF-8 checking and the turning of bytes into text.
 */
#include "plugins/file/path_text.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

using namespace path_text;

struct NormalizeCase {
  const char* name;
  const char* path;
  std::optional<std::string> normalized;
};

class NormalizePath : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizePath, Examples) { EXPECT_EQ(normalizePath(GetParam().path), GetParam().normalized); }

// In "/a/b/../../x" the two ".." steps remove b and a, which leaves "/x". "/a/../../x" has one
// folder for two steps, so it has no answer. A single dot is kept here, while confinedPath below
// resolves it.
INSTANTIATE_TEST_SUITE_P(
    Paths, NormalizePath,
    ::testing::Values(NormalizeCase{"parent_inside", "/a/b/../c", "/a/c"},
                      NormalizeCase{"two_parents_inside", "/a/b/../../x", "/x"},
                      NormalizeCase{"dot_stays", "a/./b", "a/./b"}, NormalizeCase{"root", "/", "/"},
                      NormalizeCase{"empty", "", ""}, NormalizeCase{"empty_segments", "/a//b", "/a/b"},
                      NormalizeCase{"climbs_above_root", "/../../x", std::nullopt},
                      NormalizeCase{"climbs_from_folder", "/a/../../x", std::nullopt},
                      NormalizeCase{"relative_climb", "../x", std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct ConfinedCase {
  const char* name;
  // A std::string and not a const char*, since the nul_byte case carries a NUL inside: 6
  // characters, the NUL and 4 more make the explicit length 11, and a C string would end at
  // "/a.txt".
  std::string fullPath;
  std::optional<std::string> confined;
};

class ConfinedPath : public ::testing::TestWithParam<ConfinedCase> {};

TEST_P(ConfinedPath, Examples) { EXPECT_EQ(confinedPath(GetParam().fullPath), GetParam().confined); }

INSTANTIATE_TEST_SUITE_P(
    Paths, ConfinedPath,
    ::testing::Values(ConfinedCase{"plain", "/a/b.txt", "/a/b.txt"}, ConfinedCase{"root_empty", "", ""},
                      ConfinedCase{"root_slash", "/", ""}, ConfinedCase{"query_cut", "/a.txt?x=/../..", "/a.txt"},
                      ConfinedCase{"dots_resolved", "/a/./b/../c", "/a/c"}, ConfinedCase{"back_to_root", "/a/..", ""},
                      ConfinedCase{"escape", "/../etc/passwd", std::nullopt},
                      ConfinedCase{"deep_escape", "/a/../../etc", std::nullopt},
                      ConfinedCase{"nul_byte", std::string("/a.txt\0.png", 11), std::nullopt},
                      ConfinedCase{"three_dots_is_a_name", "/.../x", "/.../x"}),
    [](const auto& info) { return info.param.name; });

TEST(PathText, Components) {
  EXPECT_EQ(lastPathComponent("/a/b/"), "b");
  EXPECT_EQ(lastPathComponent("/"), "/");
  EXPECT_EQ(lastPathComponent(""), "");
  EXPECT_EQ(lastPathComponent("name"), "name");
  // The extension is what follows the last dot of the last component, so a leading dot or a dot in
  // a folder's name gives none.
  EXPECT_EQ(pathExtension("/a/b.tar.gz"), "gz");
  EXPECT_EQ(pathExtension("/a/.profile"), "");
  EXPECT_EQ(pathExtension("/a.b/c"), "");
  EXPECT_EQ(appendingPathComponent("/dir", "/x"), "/dir/x");
  EXPECT_EQ(appendingPathComponent("", "a//b/"), "a/b");
  EXPECT_EQ(appendingPathComponent("/", ""), "/");
  EXPECT_EQ(stripQueryParametersFromPath("/a?b?c"), "/a");
}

TEST(PathText, EscapesOutsideRFC2396Sets) {
  EXPECT_EQ(escapeRFC2396("/a b/c?d=1&e#f%"), "/a%20b/c?d=1&e%23f%25");
  EXPECT_EQ(escapeRFC2396("caf\xC3\xA9[1]"), "caf%C3%A9%5B1%5D");
  EXPECT_EQ(escapeRFC2396("-_.!~*'();/?:@&=+$,"), "-_.!~*'();/?:@&=+$,");
}

TEST(PathText, StrictUTF8) {
  EXPECT_TRUE(isValidUTF8("plain"));
  EXPECT_TRUE(isValidUTF8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(isValidUTF8("\xE9"));                // a lone Latin-1 byte
  EXPECT_FALSE(isValidUTF8("\xC0\xAF"));            // over-long "/"
  EXPECT_FALSE(isValidUTF8("\xED\xA0\x80"));        // a surrogate
  EXPECT_FALSE(isValidUTF8("\xF4\x90\x80\x80"));    // above U+10FFFF
  EXPECT_FALSE(isValidUTF8("\xE2\x82"));            // cut short
}

TEST(PathText, BinaryStringIsLossless) {
  const Bytes bytes(std::vector<std::uint8_t>{0x41, 0x00, 0x7F, 0x80, 0xE9, 0xFF});
  const std::string text = binaryStringFromBytes(bytes);
  // Bytes from 0x80 up become two-byte UTF-8 characters, so 3 + 3 * 2 gives 9 bytes. The length is
  // explicit because of the embedded NUL.
  EXPECT_EQ(text, std::string("A\0\x7F\xC2\x80\xC3\xA9\xC3\xBF", 9));
  EXPECT_TRUE(isValidUTF8(text));
}

}  // namespace
}  // namespace pelmora
