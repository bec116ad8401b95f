/*
 * Checks that a source map's text is parsed into a table and that a generated position is looked
 * up to an original source, line and column. Each test feeds JSON to SourceMap::parse and, if a
 * map comes back, queries it with lookup. Lines and columns count from 1 on both sides. Parsing
 * reports an unusable map through an empty result and a problem text, while a position without a
 * usable mapping gives an empty lookup on a valid map.
 */
#include "platform/source_map.h"

#include <gtest/gtest.h>

#include <string>

namespace pelmora {
namespace {

// Line 1: column 1 from src/main.ts 1:1, column 17 from src/main.ts 10:13; line 2: column 5
// from src/util.ts 3:3.
const char kMap[] =
    R"({"version":3,"file":"index.js","sourceRoot":"","sources":["../../src/main.ts","../../src/util.ts"],)"
    R"("names":[],"mappings":"AAAA,gBASY;ICPV"})";

TEST(SourceMap, APositionMapsToTheLastMappingAtOrBeforeIt) {
  std::string problem;
  auto map = SourceMap::parse(kMap, &problem);
  ASSERT_TRUE(map) << problem;
  EXPECT_EQ(map->lineCount(), 2u);
  struct Case {
    long line, column;
    const char* source;
    long sourceLine, sourceColumn;
  };
  // The columns sit on both sides of each boundary: 16 still belongs to the mapping at 1, 17
  // starts the next one, and 900 stays with the last on its line.
  for (const Case& c : {Case{1, 1, "../../src/main.ts", 1, 1}, Case{1, 16, "../../src/main.ts", 1, 1},
                        Case{1, 17, "../../src/main.ts", 10, 13}, Case{1, 900, "../../src/main.ts", 10, 13},
                        Case{2, 5, "../../src/util.ts", 3, 3}, Case{2, 40, "../../src/util.ts", 3, 3}}) {
    auto position = map->lookup(c.line, c.column);
    ASSERT_TRUE(position) << c.line << ":" << c.column;
    EXPECT_EQ(position->source, c.source);
    EXPECT_EQ(position->line, c.sourceLine) << c.line << ":" << c.column;
    EXPECT_EQ(position->column, c.sourceColumn) << c.line << ":" << c.column;
  }
  EXPECT_FALSE(map->lookup(2, 4)) << "before the line's first mapping";
  EXPECT_FALSE(map->lookup(3, 1));
  // Zero is out of range for both line and column.
  EXPECT_FALSE(map->lookup(0, 1));
  EXPECT_FALSE(map->lookup(1, 0));
}

TEST(SourceMap, TheSourceRootIsPutBeforeEachSource) {
  auto map = SourceMap::parse(R"({"version":3,"sourceRoot":"webpack://app","sources":["src/a.ts"],"mappings":"AAAA"})");
  ASSERT_TRUE(map);
  // A slash is put between the root, which has none at its end, and the source.
  EXPECT_EQ(map->lookup(1, 1)->source, "webpack://app/src/a.ts");
}

// A map is outside input: what is not one is refused, quickly, without a crash or a huge table.
TEST(SourceMap, WhatIsNoUsableMapIsRefused) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Version, sources and mappings are all present, so only the 100000 nested arrays can be the
  // cause of the refusal.
  const std::string deep = "{\"version\":3,\"x\":" + std::string(100000, '[') + std::string(100000, ']') +
                           ",\"sources\":[],\"mappings\":\"\"}";
  for (const Case& c : std::vector<Case>{
           {"not JSON", "version 3"},
           {"an array", "[3]"},
           {"version 2", R"({"version":2,"sources":["a"],"mappings":"AAAA"})"},
           {"no mappings", R"({"version":3,"sources":["a"]})"},
           {"an index map", R"({"version":3,"sections":[]})"},
           {"a character outside Base64", R"({"version":3,"sources":["a"],"mappings":"AA!A"})"},
           {"a value that never ends", R"({"version":3,"sources":["a"],"mappings":"gggggggggggggggggggg"})"},
           {"two fields", R"({"version":3,"sources":["a"],"mappings":"AA"})"},
           {"six fields", R"({"version":3,"sources":["a"],"mappings":"AAAAAA"})"},
           {"a line before the sources", R"({"version":3,"sources":["a"],"mappings":"AAFA"})"},
           {"nested deep", deep},
       }) {
    // A fresh string for each case, so a message left by an earlier one cannot satisfy the check.
    std::string problem;
    EXPECT_FALSE(SourceMap::parse(c.text, &problem)) << c.name;
    EXPECT_FALSE(problem.empty()) << c.name;
  }
  std::string problem;
  // One byte over the limit. Spaces are not JSON either, so the exact message shows that the size
  // check is what refused it.
  EXPECT_FALSE(SourceMap::parse(std::string(SourceMap::kMaxTextBytes + 1, ' '), &problem));
  EXPECT_EQ(problem, "it is too large");
}

// The bad index costs only its own mapping: the map still parses and column 1 still resolves.
// Column 2 gives nothing rather than borrowing the mapping before it.
TEST(SourceMap, ASourceIndexOutsideTheSourcesMapsToNothing) {
  auto map = SourceMap::parse(R"({"version":3,"sources":["a.ts"],"mappings":"AAAA,CCAA"})");
  ASSERT_TRUE(map);
  EXPECT_TRUE(map->lookup(1, 1));
  EXPECT_FALSE(map->lookup(1, 2)) << "source 1 of a map with one source";
}

// A bundle of one very long line (a minified one) maps in time linear in its mappings.
TEST(SourceMap, AMinifiedBundlesOneLongLineMaps) {
  std::string mappings = "AAAA";
  for (int i = 0; i < 200000; ++i) mappings += ",CAAC";  // one column on, one source column on
  auto map = SourceMap::parse(R"({"version":3,"sources":["big.ts"],"mappings":")" + mappings + "\"}");
  ASSERT_TRUE(map);
  // The first mapping is at column 1 and each step adds one, so 150000 steps lead to column 150001
  // in both texts.
  auto position = map->lookup(1, 150001);
  ASSERT_TRUE(position);
  EXPECT_EQ(position->line, 1);
  EXPECT_EQ(position->column, 150001);
}

}  // namespace
}  // namespace pelmora
