#include "platform/page_console.h"

#include "fakes/log_capture.h"
#include "pelmora/json.h"

#include <gtest/gtest.h>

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
    testing::LogCapture log;
    logPageConsoleMessage(*message);
    EXPECT_EQ(log.records().at(0).priority, c.priority) << c.json;
  }
}

TEST(PageConsole, WhatIsNoMessageIsDropped) {
  for (const char* json : {"", "null", "\"text\"", "[1]", R"({"level":"log"})", R"({"message":3})", "{broken"}) {
    EXPECT_EQ(parsePageConsoleMessage(json), std::nullopt) << json;
  }
}

TEST(PageConsole, ALongMessageIsCutOnACharacterBoundary) {
  std::string text(kPageConsoleMessageLimit - 1, 'a');
  text += "\xC3\xA9\xC3\xA9";  // é é: the limit falls inside the first
  auto message = parsePageConsoleMessage(Json{{"message", text}}.dump());
  ASSERT_TRUE(message);
  EXPECT_EQ(message->message, std::string(kPageConsoleMessageLimit - 1, 'a') + " [cut]");
}

}  // namespace
}  // namespace pelmora
