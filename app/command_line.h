#pragma once
// The `pelmora` command's arguments.
//
//   pelmora run [--headless] [--self-test] [--timeout SECONDS] [--size WxH]
//               [--inspect | --inspect=PORT] [--automation] [APP [URL...]]
//   pelmora create [--plugin NAME] DIR
//   pelmora --help | pelmora run --help | pelmora create --help

#include <optional>
#include <string>
#include <vector>

namespace pelmora {

struct WindowSize {
  int width = 360;
  int height = 720;
  bool operator==(const WindowSize&) const = default;
};

struct RunOptions {
  bool headless = false;
  bool selfTest = false;
  std::optional<double> timeoutSeconds;
  std::optional<WindowSize> size;
  bool inspect = false;
  int inspectPort = 0;  // --inspect=PORT
  bool automation = false;  // driven by WebDriver (WebKitWebDriver starts it)
  std::string app;
  std::vector<std::string> urls;
};

struct CreateOptions {
  std::string directory;
  std::optional<std::string> pluginName;
};

struct ParsedCommandLine {
  enum class Command { Run, Create, Help, Invalid };
  Command command = Command::Invalid;
  RunOptions run;
  CreateOptions create;
  // For Invalid: what is wrong, one line.
  std::string problem;
};

// "WxH" with each side from 100 to 10000 pixels.
std::optional<WindowSize> parseWindowSize(const std::string& text);

// `arguments` without the program name.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

// The usage text `--help` prints.
std::string usageText();

}  // namespace pelmora
