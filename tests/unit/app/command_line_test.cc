#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelmora {
namespace {

using Command = ParsedCommandLine::Command;

TEST(CommandLine, RunOptions) {
  auto parsed = parseCommandLine({"run", "--headless", "--self-test", "--timeout", "90", "--size", "800x600",
                                  "--inspect=9222", "notes", "notes://open/1"});
  ASSERT_EQ(parsed.command, Command::Run) << parsed.problem;
  EXPECT_TRUE(parsed.run.headless);
  EXPECT_TRUE(parsed.run.selfTest);
  EXPECT_EQ(parsed.run.timeoutSeconds, 90.0);
  EXPECT_EQ(parsed.run.size, (WindowSize{800, 600}));
  EXPECT_TRUE(parsed.run.inspect);
  EXPECT_EQ(parsed.run.inspectPort, 9222);
  EXPECT_EQ(parsed.run.app, "notes");
  EXPECT_EQ(parsed.run.urls, (std::vector<std::string>{"notes://open/1"}));

  auto plain = parseCommandLine({"run", "--inspect", "--size=360x640"});
  ASSERT_EQ(plain.command, Command::Run);
  EXPECT_TRUE(plain.run.inspect);
  EXPECT_EQ(plain.run.inspectPort, 0);
  EXPECT_EQ(plain.run.size, (WindowSize{360, 640}));
  EXPECT_TRUE(plain.run.app.empty());
  EXPECT_FALSE(plain.run.headless);
  EXPECT_FALSE(plain.run.automation) << "automation is off unless asked for";

  auto driven = parseCommandLine({"run", "--automation", "examples/showcase"});
  ASSERT_EQ(driven.command, Command::Run) << driven.problem;
  EXPECT_TRUE(driven.run.automation);
  EXPECT_EQ(driven.run.app, "examples/showcase");
}

TEST(CommandLine, HelpAnywhere) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"help"}, {"run", "--help"}, {"run", "app", "--help"}, {"create", "--help"}}) {
    EXPECT_EQ(parseCommandLine(arguments).command, Command::Help) << arguments.back();
  }
  EXPECT_NE(usageText().find("--inspect=PORT"), std::string::npos);
  EXPECT_NE(usageText().find("--automation"), std::string::npos);
  EXPECT_NE(usageText().find("create [--plugin NAME] DIR"), std::string::npos);
}

TEST(CommandLine, CreateOptions) {
  auto parsed = parseCommandLine({"create", "--plugin", "Notes", "apps/notes"});
  ASSERT_EQ(parsed.command, Command::Create) << parsed.problem;
  EXPECT_EQ(parsed.create.directory, "apps/notes");
  EXPECT_EQ(parsed.create.pluginName, "Notes");
  auto plain = parseCommandLine({"create", "notes"});
  ASSERT_EQ(plain.command, Command::Create);
  EXPECT_EQ(plain.create.pluginName, std::nullopt);
}

TEST(CommandLine, BadArgumentsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> arguments;
    const char* problem;
  };
  for (const auto& c : std::vector<Case>{
           {{}, "no command"},
           {{"launch"}, "unknown command \"launch\""},
           {{"run", "--fast"}, "unknown option --fast"},
           {{"run", "app", "--fast"}, "unknown option --fast"},
           {{"run", "--timeout"}, "--timeout needs a number of seconds"},
           {{"run", "--timeout", "soon"}, "--timeout needs a positive number of seconds, not \"soon\""},
           {{"run", "--timeout", "-1"}, "--timeout needs a positive number of seconds, not \"-1\""},
           {{"run", "--size", "360"}, "--size needs WIDTHxHEIGHT from 100 to 10000, not \"360\""},
           {{"run", "--size", "99x720"}, "--size needs WIDTHxHEIGHT from 100 to 10000, not \"99x720\""},
           {{"run", "--size"}, "--size needs WIDTHxHEIGHT, e.g. 360x720"},
           {{"run", "--inspect=0"}, "--inspect=PORT needs a port from 1 to 65535, not \"0\""},
           {{"run", "--inspect=http"}, "--inspect=PORT needs a port from 1 to 65535, not \"http\""},
           {{"run", "--inspect=65536"}, "--inspect=PORT needs a port from 1 to 65535, not \"65536\""},
           {{"create"}, "create needs a DIR"},
           {{"create", "a", "b"}, "create takes one DIR"},
           {{"create", "--plugin"}, "--plugin needs a NAME"},
       }) {
    auto parsed = parseCommandLine(c.arguments);
    EXPECT_EQ(parsed.command, Command::Invalid);
    EXPECT_EQ(parsed.problem, c.problem);
  }
}

TEST(CommandLine, WindowSizes) {
  EXPECT_EQ(parseWindowSize("360x720"), (WindowSize{360, 720}));
  EXPECT_EQ(parseWindowSize("10000x100"), (WindowSize{10000, 100}));
  for (const char* bad : {"", "x", "360x", "x720", "360*720", "-360x720", "360x720x24", "0x0", "10001x100", "3.5x720"}) {
    EXPECT_EQ(parseWindowSize(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(WindowSize{}, (WindowSize{360, 720})) << "the default window fits a phone screen";
}

}  // namespace
}  // namespace pelmora
