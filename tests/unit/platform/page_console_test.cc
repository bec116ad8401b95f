/*
 * Follows a page's console message from JSON to the log. parsePageConsoleMessage gives a message
 * or nothing, pageConsoleLine forms the text, and logPageConsoleMessage writes it as a record with
 * a priority and fields. The PageSourceMaps tests then check that places in a bundle are exchanged
 * for places in its sources, by withSourcePositions or on the way to the log. The folders for the
 * maps are set by a free function and outlast a test, so the fixture sets them before each test
 * and clears them after it.
 */
#include "platform/page_console.h"

#include "fakes/log_capture.h"
#include "fakes/temp_folder.h"
#include "pelmora/json.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace pelmora {
namespace {

TEST(PageConsole, MessagesBecomeLogRecordsWithLevelAndPlace) {
  testing::LogCapture log;
  auto message = parsePageConsoleMessage(
      R"({"kind":"console","level":"warn","message":"low disk","source":"file:///app/www/js/main.js","line":3,"column":9})");
  ASSERT_TRUE(message);
  logPageConsoleMessage(*message);
  auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].line, "page warn: low disk (file:///app/www/js/main.js:3:9)");
  EXPECT_EQ(records[0].priority, LogPriority::Warning);
  // The fields are compared as a vector, so their order counts as well as their values; line and
  // column are text here.
  EXPECT_EQ(records[0].fields, (std::vector<std::pair<std::string, std::string>>{
                                   {"PELMORA_SOURCE", "page"},
                                   {"PELMORA_LEVEL", "warn"},
                                   {"PELMORA_KIND", "console"},
                                   {"CODE_FILE", "file:///app/www/js/main.js"},
                                   {"CODE_LINE", "3"},
                                   {"CODE_COLUMN", "9"}}));
}

TEST(PageConsole, LinesAndPriorities) {
  struct Case {
    const char* json;
    const char* line;
    LogPriority priority;
  };
  // The place shrinks with what is known: source, line and column, then source and line, then
  // source alone, then no parentheses. An unknown level is logged as "log" with priority Info.
  // Line breaks inside a message are followed by four spaces, so that text from the page can't
  // pass for a log line of the host.
  for (const auto& c : std::vector<Case>{
           {R"({"level":"log","message":"hi"})", "page log: hi", LogPriority::Info},
           {R"({"level":"info","message":"hi","source":"s.js"})", "page info: hi (s.js)", LogPriority::Info},
           {R"({"level":"debug","message":"hi","source":"s.js","line":2})", "page debug: hi (s.js:2)", LogPriority::Debug},
           {R"({"kind":"error","level":"error","message":"Uncaught TypeError: x","source":"a.js","line":1,"column":5})",
            "page error: Uncaught TypeError: x (a.js:1:5)", LogPriority::Error},
           {R"({"level":"shout","kind":"weird","message":"m","line":-4})", "page log: m", LogPriority::Info},
           {R"({"level":"log","message":"first\r\nERROR: forged host line\nthird"})",
            "page log: first\n    ERROR: forged host line\n    third", LogPriority::Info},
       }) {
    auto message = parsePageConsoleMessage(c.json);
    ASSERT_TRUE(message) << c.json;
    EXPECT_EQ(pageConsoleLine(*message), c.line);
    // A new capture in each round, so that record 0 belongs to this case.
    testing::LogCapture log;
    logPageConsoleMessage(*message);
    EXPECT_EQ(log.records().at(0).priority, c.priority) << c.json;
  }
}

TEST(PageConsole, WhatIsNoMessageIsDropped) {
  // In turn: empty text, JSON that is not an object, an object without a message, a message that
  // is not a string, and broken JSON. The result is nullopt, not an exception.
  for (const char* json : {"", "null", "\"text\"", "[1]", R"({"level":"log"})", R"({"message":3})", "{broken"}) {
    EXPECT_EQ(parsePageConsoleMessage(json), std::nullopt) << json;
  }
}

TEST(PageConsole, ALongMessageIsCutOnACharacterBoundary) {
  // The first é takes the bytes at limit - 1 and limit, so a cut at the limit would keep half of
  // it. The cut moves back to limit - 1 bytes and " [cut]" is added after that, which makes the
  // result limit + 5 bytes long.
  std::string text(kPageConsoleMessageLimit - 1, 'a');
  text += "\xC3\xA9\xC3\xA9";  // é é: the limit falls inside the first
  auto message = parsePageConsoleMessage(Json{{"message", text}}.dump());
  ASSERT_TRUE(message);
  EXPECT_EQ(message->message, std::string(kPageConsoleMessageLimit - 1, 'a') + " [cut]");
}

TEST(PageConsole, AnErrorCarriesItsStackOneFrameALine) {
  // A frame "name@place" becomes "at name (place)", and the name may hold a space. A frame without
  // "@" is kept as it is, and the carriage return before a line break is dropped.
  auto message = parsePageConsoleMessage(Json{{"kind", "error"},
                                              {"level", "error"},
                                              {"message", "Uncaught TypeError: notes.map is not a function"},
                                              {"source", "file:///app/www/js/main.js"},
                                              {"line", 30},
                                              {"column", 17},
                                              {"stack",
                                               "render@file:///app/www/js/main.js:30:17\n"
                                               "module code@file:///app/www/js/main.js:41:3\n"
                                               "[native code]\r\n"
                                               "file:///app/www/js/boot.js:2:1"}}
                                             .dump());
  ASSERT_TRUE(message);
  EXPECT_EQ(pageConsoleLine(*message),
            "page error: Uncaught TypeError: notes.map is not a function (file:///app/www/js/main.js:30:17)\n"
            "    at render (file:///app/www/js/main.js:30:17)\n"
            "    at module code (file:///app/www/js/main.js:41:3)\n"
            "    at [native code]\n"
            "    at file:///app/www/js/boot.js:2:1");

  std::string deep;
  // Makes frames f0 to f99. The first 64 are shown, up to f63, and 100 - 64 = 36 are only counted.
  for (int i = 0; i < 100; ++i) deep += "f" + std::to_string(i) + "@file:///a.js:1:1\n";
  auto long_ = parsePageConsoleMessage(Json{{"message", "deep"}, {"stack", deep}}.dump());
  const std::string line = pageConsoleLine(*long_);
  EXPECT_TRUE(line.ends_with("\n    at f63 (file:///a.js:1:1)\n    ... 36 more frames")) << line;
}

// Builds a small package with a bundle and its source map in a temporary folder for each test, and
// registers the folders for the lookup.
class PageSourceMaps : public ::testing::Test {
 protected:
  PageSourceMaps() {
    namespace fs = std::filesystem;
    fs::create_directories(package / "www" / "assets");
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before any lookup reads it.
    std::ofstream(package / "www" / "assets" / "index-4f2a.js") << "console.log(1);throw new Error('x')\n  f()\n";
    // Line 1 column 17 comes from src/main.ts 10:13, line 2 column 5 from src/util.ts 3:3.
    std::ofstream(package / "www" / "assets" / "index-4f2a.js.map")
        << R"({"version":3,"sources":["../../src/main.ts","../../src/util.ts"],"mappings":"AAAA,gBASY;ICPV"})";
    // The first folder holds the scripts whose maps may be read, the second is what the shown
    // paths are relative to. From www/assets, "../../src/main.ts" leads to src/main.ts in the
    // package, and that is the name the log gives.
    setPageSourceMapFolders((package / "www").string(), package.string());
  }
  // Without this, later tests in the same process would still look for maps in this test's folder.
  ~PageSourceMaps() override { setPageSourceMapFolders("", ""); }

  std::string bundleURL() const { return "file://" + (package / "www" / "assets" / "index-4f2a.js").string(); }

  testing::TempFolder folder;
  // Initialised from folder, which therefore has to be declared above it.
  std::filesystem::path package = folder.path() / "notes";
};

// `vite build --sourcemap` ships the map beside the bundle: the log names the sources' places.
TEST_F(PageSourceMaps, ThePlaceAndTheStackNameTheSourcesPositions) {
  testing::LogCapture log;
  auto message = parsePageConsoleMessage(Json{{"kind", "error"},
                                              {"level", "error"},
                                              {"message", "Uncaught Error: x"},
                                              {"source", bundleURL()},
                                              {"line", 1},
                                              {"column", 17},
                                              {"stack", "save@" + bundleURL() + ":2:5\nmodule code@" + bundleURL() +
                                                            ":1:17\nfile:///elsewhere/x.js:1:1"}}
                                             .dump());
  ASSERT_TRUE(message);
  logPageConsoleMessage(*message);
  ASSERT_EQ(log.records().size(), 1u);
  // Each frame is mapped by its own position: 2:5 leads to util.ts and 1:17 to main.ts. The script
  // outside the package keeps its URL.
  EXPECT_EQ(log.records()[0].line,
            "page error: Uncaught Error: x (src/main.ts:10:13)\n"
            "    at save (src/util.ts:3:3)\n"
            "    at module code (src/main.ts:10:13)\n"
            "    at file:///elsewhere/x.js:1:1");
  const auto records = log.records();  // a copy: fields must outlive the statement
  const auto& fields = records[0].fields;
  // The record's fields must carry the mapped place too, not just the text line.
  EXPECT_NE(std::find(fields.begin(), fields.end(), std::pair<std::string, std::string>{"CODE_FILE", "src/main.ts"}),
            fields.end());
  EXPECT_NE(std::find(fields.begin(), fields.end(), std::pair<std::string, std::string>{"CODE_LINE", "10"}),
            fields.end());
}

// The map is read only beside the package's own scripts, only from a regular file, and a
// position it does not map stays the bundle's.
TEST_F(PageSourceMaps, OnlyTheMapsOfThePackagesScriptsAreReadAndOnlyRegularFiles) {
  namespace fs = std::filesystem;
  // Returns the place after mapping as "source:line:column", so an unmapped place comes back
  // exactly as it went in.
  const auto place = [](const std::string& url, long line, long column) {
    PageConsoleMessage message;
    message.message = "m";
    message.source = url;
    message.line = line;
    message.column = column;
    const PageConsoleMessage mapped = withSourcePositions(message);
    return mapped.source + ":" + std::to_string(mapped.line) + ":" + std::to_string(mapped.column);
  };
  EXPECT_EQ(place(bundleURL(), 1, 17), "src/main.ts:10:13");
  EXPECT_EQ(place(bundleURL(), 3, 1), bundleURL() + ":3:1") << "a line the map does not cover";
  // Outside www/, even through dot segments; the package's other files are not pages' scripts.
  std::ofstream(package / "main.js.map") << R"({"version":3,"sources":["x.ts"],"mappings":"AAAA"})";
  // The map beside this script is valid and covers 1:1, so an unchanged place shows that it was
  // not used.
  EXPECT_EQ(place("file://" + (package / "main.js").string(), 1, 1), "file://" + (package / "main.js").string() + ":1:1");
  // The path operator keeps the "..", so this URL begins with the www folder's path and yet names
  // a file outside it. Comparing the text of the paths would not be enough.
  const std::string climbing = "file://" + (package / "www" / ".." / "main.js").string();
  EXPECT_EQ(place(climbing, 1, 1), climbing + ":1:1");
  // A link in place of the map is not followed; a FIFO is not waited on.
  fs::create_symlink(package / "main.js.map", package / "www" / "linked.js.map");
  // The link leads to a readable map that covers 1:1; following it would change the place.
  EXPECT_EQ(place("file://" + (package / "www" / "linked.js").string(), 1, 1),
            "file://" + (package / "www" / "linked.js").string() + ":1:1");
  // The FIFO has no writer, so a blocking open would hang here.
  ASSERT_EQ(::mkfifo((package / "www" / "pipe.js.map").c_str(), 0600), 0);
  EXPECT_EQ(place("file://" + (package / "www" / "pipe.js").string(), 1, 1),
            "file://" + (package / "www" / "pipe.js").string() + ":1:1");
  // A page's http scripts (the dev server's) keep their places.
  EXPECT_EQ(place("http://127.0.0.1:5173/src/main.ts", 4, 2), "http://127.0.0.1:5173/src/main.ts:4:2");
}

TEST_F(PageSourceMaps, AChangedMapIsReadAgain) {
  PageConsoleMessage message;
  message.message = "m";
  message.source = bundleURL();
  message.line = 1;
  message.column = 1;
  // This first lookup reads the old map, so a copy kept from it would answer the second lookup
  // wrongly.
  EXPECT_EQ(withSourcePositions(message).source, "src/main.ts");
  // Replaces the content at the same path; the new map also has another length than the old one.
  std::ofstream(package / "www" / "assets" / "index-4f2a.js.map")
      << R"({"version":3,"sources":["../../src/other-name.ts"],"mappings":"AAAA"})";
  EXPECT_EQ(withSourcePositions(message).source, "src/other-name.ts");
}

}  // namespace
}  // namespace pelmora
