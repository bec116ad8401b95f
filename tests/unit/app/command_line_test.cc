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

TEST(CommandLine, DevTakesRunsOptionsAndALoopbackDevServer) {
  auto parsed = parseCommandLine({"dev", "--headless", "--self-test", "--url", "http://127.0.0.1:5173/", "notes",
                                  "notes://open/1"});
  ASSERT_EQ(parsed.command, Command::Run) << parsed.problem;
  EXPECT_TRUE(parsed.run.dev);
  EXPECT_TRUE(parsed.run.headless);
  EXPECT_EQ(parsed.run.devServerURL, "http://127.0.0.1:5173/");
  EXPECT_EQ(parsed.run.app, "notes");
  EXPECT_EQ(parsed.run.urls, (std::vector<std::string>{"notes://open/1"}));

  for (const char* url : {"http://[::1]:5173/", "http://localhost:3000/index.html", "https://LOCALHOST:8443/",
                          "http://127.0.0.1/"}) {
    auto accepted = parseCommandLine({"dev", std::string("--url=") + url, "app"});
    EXPECT_EQ(accepted.command, Command::Run) << url << ": " << accepted.problem;
    EXPECT_EQ(accepted.run.devServerURL, url);
  }
  auto watching = parseCommandLine({"dev", "app"});
  ASSERT_EQ(watching.command, Command::Run);
  EXPECT_TRUE(watching.run.dev);
  EXPECT_TRUE(watching.run.devServerURL.empty()) << "without --url, dev serves the package";

  EXPECT_FALSE(parseCommandLine({"run", "app"}).run.dev);
  EXPECT_EQ(parseCommandLine({"run", "--url", "http://127.0.0.1:5173/", "app"}).problem, "unknown option --url")
      << "run never takes a network page";
}

TEST(CommandLine, ADevServerElsewhereIsRefusedWithTheReason) {
  struct Case {
    const char* url;
    const char* problem;
  };
  const char* remote = "the dev server's pages get the app's native services, so a server elsewhere is never trusted";
  for (const auto& c : std::vector<Case>{
           {"http://192.168.1.5:5173/", "--url must name this machine (127.0.0.1, [::1] or localhost), not 192.168.1.5"},
           {"http://example.org:5173/", "--url must name this machine (127.0.0.1, [::1] or localhost), not example.org"},
           {"http://127.0.0.2:5173/", "--url must name this machine (127.0.0.1, [::1] or localhost), not 127.0.0.2"},
           {"http://localhost.example.org/", "--url must name this machine (127.0.0.1, [::1] or localhost), not localhost.example.org"},
           {"http://[::2]:5173/", "--url must name this machine (127.0.0.1, [::1] or localhost), not [::2]"},
           {"http://0.0.0.0:5173/", "--url must name this machine (127.0.0.1, [::1] or localhost), not 0.0.0.0"},
       }) {
    auto parsed = parseCommandLine({"dev", "--url", c.url, "app"});
    EXPECT_EQ(parsed.command, Command::Invalid) << c.url;
    EXPECT_EQ(parsed.problem, std::string(c.problem) + ": " + remote) << c.url;
  }
  for (const auto& c : std::vector<Case>{
           {"file:///home/ada/app/www/index.html",
            "--url needs the dev server's http:// or https:// address, not \"file:///home/ada/app/www/index.html\""},
           {"ws://127.0.0.1:5173/", "--url needs the dev server's http:// or https:// address, not \"ws://127.0.0.1:5173/\""},
           {"http://user:secret@127.0.0.1:5173/", "--url takes no user name or password: \"http://user:secret@127.0.0.1:5173/\""},
           {"127.0.0.1:5173", "--url needs the dev server's http:// or https:// address, not \"127.0.0.1:5173\""},
           {"http://127.0.0.1:70000/", "--url needs the dev server's http:// or https:// address, not \"http://127.0.0.1:70000/\""},
       }) {
    auto parsed = parseCommandLine({"dev", "--url", c.url, "app"});
    EXPECT_EQ(parsed.command, Command::Invalid) << c.url;
    EXPECT_EQ(parsed.problem, c.problem) << c.url;
  }
  EXPECT_EQ(parseCommandLine({"dev", "--url"}).problem, "--url needs the dev server's address, e.g. http://127.0.0.1:5173/");
}

// A hung page must not hang the job that runs its self-test.
TEST(CommandLine, ASelfTestHasADefaultTimeout) {
  EXPECT_EQ(parseCommandLine({"run", "--self-test", "app"}).run.timeoutSeconds, kDefaultSelfTestTimeoutSeconds);
  EXPECT_EQ(parseCommandLine({"dev", "--self-test", "app"}).run.timeoutSeconds, kDefaultSelfTestTimeoutSeconds);
  EXPECT_EQ(kDefaultSelfTestTimeoutSeconds, 120);
  EXPECT_EQ(parseCommandLine({"run", "--self-test", "--timeout", "5", "app"}).run.timeoutSeconds, 5.0);
  EXPECT_EQ(parseCommandLine({"run", "app"}).run.timeoutSeconds, std::nullopt) << "an app a person uses runs on";
}

TEST(CommandLine, Version) {
  EXPECT_EQ(parseCommandLine({"--version"}).command, Command::Version);
  EXPECT_EQ(versionText(), "pelmora 4.0.1\n");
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

namespace pelmora {
namespace {

TEST(CommandLine, BundleOptions) {
  auto deb = parseCommandLine({"bundle", "--format", "deb", "--output", "dist", "notes"});
  ASSERT_EQ(deb.command, ParsedCommandLine::Command::Bundle) << deb.problem;
  EXPECT_EQ(deb.bundle.format, BundleOptions::Format::Deb);
  EXPECT_EQ(deb.bundle.output, "dist");
  EXPECT_EQ(deb.bundle.app, "notes");
  EXPECT_TRUE(deb.bundle.pelmoraSource.empty());

  auto flatpak = parseCommandLine({"bundle", "notes", "--format=flatpak", "--output=out", "--pelmora-source", "/src"});
  ASSERT_EQ(flatpak.command, ParsedCommandLine::Command::Bundle) << flatpak.problem;
  EXPECT_EQ(flatpak.bundle.format, BundleOptions::Format::Flatpak);
  EXPECT_EQ(flatpak.bundle.output, "out");
  EXPECT_EQ(flatpak.bundle.pelmoraSource, "/src");
  EXPECT_EQ(parseCommandLine({"bundle", "--help"}).command, ParsedCommandLine::Command::Help);
  EXPECT_NE(usageText().find("pelmora bundle --format deb|flatpak --output DIR"), std::string::npos);
}

TEST(CommandLine, BadBundleArgumentsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> arguments;
    const char* problem;
  };
  for (const auto& c : std::vector<Case>{
           {{"bundle", "--output", "d", "app"}, "bundle needs --format deb or --format flatpak"},
           {{"bundle", "--format", "rpm", "--output", "d", "app"}, "--format is deb or flatpak, not \"rpm\""},
           {{"bundle", "--format", "deb", "app"}, "bundle needs --output DIR"},
           {{"bundle", "--format", "deb", "--output", "d"}, "bundle needs an APP folder"},
           {{"bundle", "--format", "deb", "--output"}, "--output needs a value"},
           {{"bundle", "--format=", "--output", "d", "app"}, "--format needs a value"},
           {{"bundle", "--format", "deb", "--output", "d", "a", "b"}, "bundle takes one APP"},
           {{"bundle", "--fast"}, "unknown option --fast"},
       }) {
    auto parsed = parseCommandLine(c.arguments);
    EXPECT_EQ(parsed.command, ParsedCommandLine::Command::Invalid);
    EXPECT_EQ(parsed.problem, c.problem);
  }
}

}  // namespace
}  // namespace pelmora
