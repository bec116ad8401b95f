#pragma once
// The `pelmora` command's arguments.
//
//   pelmora run [--headless] [--self-test] [--timeout SECONDS] [--size WxH]
//               [--inspect | --inspect=PORT] [--automation] [APP [URL...]]
//   pelmora dev [run's options] [--url http://127.0.0.1:PORT/] [APP [URL...]]
//   pelmora create [--plugin NAME] DIR
//   pelmora bundle --format deb|flatpak --output DIR [--pelmora-source DIR] APP
//   pelmora --help | pelmora run --help | pelmora create --help | pelmora --version

#include <optional>
#include <string>
#include <vector>

namespace pelmora {

struct WindowSize {
  int width = 360;
  int height = 720;
  bool operator==(const WindowSize&) const = default;
};

// A self-test that names no --timeout fails after this long: a page that hangs must not hang
// the job that runs it.
inline constexpr double kDefaultSelfTestTimeoutSeconds = 120;

struct RunOptions {
  // `pelmora dev`: the app's start page is the dev server's `devServerURL` when one is given
  // (a loopback address, checked here), else the package's, reloaded when www/ changes.
  bool dev = false;
  std::string devServerURL;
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

struct BundleOptions {
  enum class Format { Deb, Flatpak };
  Format format = Format::Deb;
  std::string output;
  std::string app;
  std::string pelmoraSource;  // --pelmora-source: the source tree a Flatpak manifest builds
};

struct ParsedCommandLine {
  enum class Command { Run, Create, Bundle, Help, Version, Invalid };
  Command command = Command::Invalid;
  RunOptions run;
  CreateOptions create;
  BundleOptions bundle;
  // For Invalid: what is wrong, one line.
  std::string problem;
};

// "WxH" with each side from 100 to 10000 pixels.
std::optional<WindowSize> parseWindowSize(const std::string& text);

// `arguments` without the program name.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

// The usage text `--help` prints.
std::string usageText();

// What `--version` prints: "pelmora 4.0.1".
std::string versionText();

}  // namespace pelmora
