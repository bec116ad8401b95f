/*
 * Turns the argument list, without the program name, into one ParsedCommandLine. parseCommandLine
 * picks the command by the first word and hands the whole list to the parser of that command,
 * which walks it once from index 1 and fills its own options struct. The first problem met ends
 * the walk and comes back as an Invalid result with a one-line message; nothing is printed here
 * and no exit status is chosen. Checks that depend on several arguments run after the walk, so
 * options may come in any order.
 */
#include "command_line.h"

#include "host/app_document.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>

namespace pelmora {

namespace {

// Takes plain digits only, so a sign, a space or a trailing letter is refused before strtol sees
// it. The limit of nine characters keeps the value at 999999999 or below, which fits even a 32-bit
// long, so overflow needs no check. Leading zeros count towards the nine: "0360" gives 360, but
// "0000000360" is refused.
std::optional<long> parseInteger(const std::string& text, long low, long high) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return std::nullopt;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value < low || value > high) return std::nullopt;
  return value;
}

// The command stays Invalid by the struct's own default. Callers return this fresh result instead
// of their own, so options read before the problem are dropped.
ParsedCommandLine invalid(std::string problem) {
  ParsedCommandLine parsed;
  parsed.problem = std::move(problem);
  return parsed;
}

bool isHelp(const std::string& argument) { return argument == "--help" || argument == "-h"; }

// Serves both `run` and `dev`, and reads arguments[0] to tell them apart, so the list must not be
// empty. When an option is repeated with another value, the later one replaces the earlier.
ParsedCommandLine parseRun(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  parsed.command = ParsedCommandLine::Command::Run;
  RunOptions& options = parsed.run;
  options.dev = arguments[0] == "dev";
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Help wins over whatever was parsed before it, but a problem earlier in the list has already
    // returned: `run --bogus --help` is Invalid, `run --headless --help` is Help.
    if (isHelp(argument)) {
      parsed.command = ParsedCommandLine::Command::Help;
      return parsed;
    }
    if (argument == "--headless") {
      options.headless = true;
    } else if (argument == "--self-test") {
      options.selfTest = true;
    } else if (argument == "--timeout") {
      if (i + 1 >= arguments.size()) return invalid("--timeout needs a number of seconds");
      char* end = nullptr;
      errno = 0;
      const double seconds = std::strtod(arguments[++i].c_str(), &end);
      // An end that is not the terminator catches trailing text such as "30s". The test is written
      // !(seconds > 0) so that NaN fails it too, as does an empty value, which strtod reads as 0.
      // The upper bound also refuses "inf".
      if (!end || *end != '\0' || errno != 0 || !(seconds > 0) || seconds > 1e6) {
        return invalid(fmt::format("--timeout needs a positive number of seconds, not \"{}\"", arguments[i]));
      }
      options.timeoutSeconds = seconds;
    } else if (argument == "--size" || argument.starts_with("--size=")) {
      std::string value;
      if (argument == "--size") {
        if (i + 1 >= arguments.size()) return invalid("--size needs WIDTHxHEIGHT, e.g. 360x720");
        value = arguments[++i];
      } else {
        // Skips the seven characters of "--size=", so "--size=360x720" leaves "360x720".
        value = argument.substr(7);
      }
      options.size = parseWindowSize(value);
      if (!options.size) return invalid(fmt::format("--size needs WIDTHxHEIGHT from 100 to 10000, not \"{}\"", value));
    } else if (argument == "--inspect") {
      options.inspect = true;
    } else if (argument.starts_with("--inspect=")) {
      // Port 0 is out of range here, which leaves inspectPort's default of 0 to mean that no port
      // was given, as with a plain --inspect.
      auto port = parseInteger(argument.substr(10), 1, 65535);
      if (!port) return invalid(fmt::format("--inspect=PORT needs a port from 1 to 65535, not \"{}\"", argument.substr(10)));
      options.inspect = true;
      options.inspectPort = static_cast<int>(*port);
    } else if (options.dev && (argument == "--url" || argument.starts_with("--url="))) {
      std::string value;
      if (argument == "--url") {
        if (i + 1 >= arguments.size()) return invalid("--url needs the dev server's address, e.g. http://127.0.0.1:5173/");
        value = arguments[++i];
      } else {
        value = argument.substr(6);
      }
      const std::optional<Url> url = Url::parse(value);
      if (!url) return invalid(fmt::format("--url needs the dev server's http:// or https:// address, not \"{}\"", value));
      // An empty string means the address is acceptable; otherwise the text is the message to
      // show.
      if (std::string problem = devServerURLProblem(*url); !problem.empty()) return invalid(problem);
      // Keeps the parsed URL's own absolute form, not the text as typed.
      options.devServerURL = url->absoluteString();
    } else if (argument == "--automation") {
      options.automation = true;
    } else if (argument.starts_with("--")) {
      return invalid(fmt::format("unknown option {}", argument));
    } else if (options.app.empty()) {
      options.app = argument;
    } else {
      options.urls.push_back(argument);
    }
  }
  // Done after the loop so that `--timeout 30 --self-test` keeps its 30 in either order. Without
  // --self-test and --timeout the limit stays unset.
  if (options.selfTest && !options.timeoutSeconds) options.timeoutSeconds = kDefaultSelfTestTimeoutSeconds;
  return parsed;
}

ParsedCommandLine parseCreate(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  parsed.command = ParsedCommandLine::Command::Create;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (isHelp(argument)) {
      parsed.command = ParsedCommandLine::Command::Help;
      return parsed;
    }
    if (argument == "--plugin") {
      if (i + 1 >= arguments.size()) return invalid("--plugin needs a NAME");
      parsed.create.pluginName = arguments[++i];
    } else if (argument.starts_with("-")) {
      // A folder whose name starts with a dash has to be written with a path before it, such as
      // ./-name.
      return invalid(fmt::format("unknown option {}", argument));
    } else if (parsed.create.directory.empty()) {
      parsed.create.directory = argument;
    } else {
      return invalid("create takes one DIR");
    }
  }
  if (parsed.create.directory.empty()) return invalid("create needs a DIR");
  return parsed;
}

ParsedCommandLine parseBundle(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  parsed.command = ParsedCommandLine::Command::Bundle;
  BundleOptions& options = parsed.bundle;
  // options.format starts as Deb, so its value alone can't show whether --format was given.
  bool formatGiven = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (isHelp(argument)) {
      parsed.command = ParsedCommandLine::Command::Help;
      return parsed;
    }
    // --name VALUE or --name=VALUE
    auto value = [&](const std::string& name, std::string& into) -> std::optional<ParsedCommandLine> {
      // Returns nothing on success and the Invalid result on failure. It advances the loop's own i
      // past a separate value, while `argument` still refers to the option itself.
      if (argument == name) {
        if (i + 1 >= arguments.size()) return invalid(fmt::format("{} needs a value", name));
        into = arguments[++i];
      } else {
        // Relies on is(name) having matched, so an "=" follows the name. For "--output=out" this
        // drops nine characters and leaves "out"; "--output=" leaves an empty string, refused
        // below.
        into = argument.substr(name.size() + 1);
      }
      if (into.empty()) return invalid(fmt::format("{} needs a value", name));
      return std::nullopt;
    };
    // Requires the exact name or the name and "=", so "--formats" is not taken for "--format".
    auto is = [&](const std::string& name) { return argument == name || argument.starts_with(name + "="); };
    std::optional<ParsedCommandLine> problem;
    if (is("--format")) {
      std::string format;
      if ((problem = value("--format", format))) return *problem;
      if (format == "deb") options.format = BundleOptions::Format::Deb;
      else if (format == "flatpak") options.format = BundleOptions::Format::Flatpak;
      else return invalid(fmt::format("--format is deb or flatpak, not \"{}\"", format));
      formatGiven = true;
    } else if (is("--output")) {
      if ((problem = value("--output", options.output))) return *problem;
    } else if (is("--pelmora-source")) {
      if ((problem = value("--pelmora-source", options.pelmoraSource))) return *problem;
    } else if (argument.starts_with("-")) {
      return invalid(fmt::format("unknown option {}", argument));
    } else if (options.app.empty()) {
      options.app = argument;
    } else {
      return invalid("bundle takes one APP");
    }
  }
  // The first thing missing is the one reported: format, then output, then app. --pelmora-source
  // is optional and stays empty when not given.
  if (!formatGiven) return invalid("bundle needs --format deb or --format flatpak");
  if (options.output.empty()) return invalid("bundle needs --output DIR");
  if (options.app.empty()) return invalid("bundle needs an APP folder");
  return parsed;
}

}  // namespace

// Splits at the first lower-case "x". "360x720" gives 360 and 720; "360x720x2" fails because
// "720x2" is not all digits, and "360x" fails on its empty height.
std::optional<WindowSize> parseWindowSize(const std::string& text) {
  const std::size_t x = text.find('x');
  if (x == std::string::npos) return std::nullopt;
  auto width = parseInteger(text.substr(0, x), 100, 10000);
  auto height = parseInteger(text.substr(x + 1), 100, 10000);
  if (!width || !height) return std::nullopt;
  return WindowSize{static_cast<int>(*width), static_cast<int>(*height)};
}

// Words after `help` or `--version` are not looked at.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return invalid("no command");
  const std::string& command = arguments[0];
  if (isHelp(command) || command == "help") {
    ParsedCommandLine parsed;
    parsed.command = ParsedCommandLine::Command::Help;
    return parsed;
  }
  if (command == "--version") {
    ParsedCommandLine parsed;
    parsed.command = ParsedCommandLine::Command::Version;
    return parsed;
  }
  if (command == "run" || command == "dev") return parseRun(arguments);
  if (command == "create") return parseCreate(arguments);
  if (command == "bundle") return parseBundle(arguments);
  return invalid(fmt::format("unknown command \"{}\"", command));
}

// The defaults named in this text, 120 seconds and 360x720, are typed out by hand; change them
// together with kDefaultSelfTestTimeoutSeconds and WindowSize.
std::string usageText() {
  return "usage: pelmora run [--headless] [--self-test] [--timeout SECONDS] [--size WxH]\n"
         "                   [--inspect | --inspect=PORT] [--automation] [APP [URL...]]\n"
         "       pelmora dev [run's options] [--url http://127.0.0.1:PORT/] [APP [URL...]]\n"
         "       pelmora create [--plugin NAME] DIR\n"
         "       pelmora bundle --format deb|flatpak --output DIR [--pelmora-source DIR] APP\n"
         "       pelmora --version\n"
         "\n"
         "run     opens the app package APP (a folder with config.xml and www/; the showcase\n"
         "        without APP); URLs after it are handed to the app to open.\n"
         "  --headless        on a machine without a display, run on a virtual one of its own\n"
         "  --self-test       run the page's own tests; exit with their status\n"
         "  --timeout SECONDS fail (status 124) when the page has not finished by then\n"
         "                    (a self-test's default: 120)\n"
         "  --size WxH        the window's size (default 360x720); with --headless also the\n"
         "                    virtual screen's\n"
         "  --inspect         open WebKit's inspector; \"Inspect Element\" in the context menu\n"
         "  --inspect=PORT    serve the remote inspector at http://127.0.0.1:PORT/\n"
         "  --automation      let a WebDriver session drive the app (WebKitWebDriver starts\n"
         "                    it so; see the README)\n"
         "dev     runs the app as run does, for its developer:\n"
         "  --url URL         show the dev server's page (Vite's, say) instead of the start page,\n"
         "                    with the app's services; the server must be on this machine\n"
         "                    (127.0.0.1, [::1] or localhost)\n"
         "        Without --url, the page reloads when a file under www/ changes.\n"
         "create  writes a new app package into DIR (a new or empty folder), ready to run.\n"
         "  --plugin NAME     with a native plugin NAME: native/ builds it against the\n"
         "                    installed Pelmora into plugins/\n"
         "bundle  makes a package of APP that users install, in DIR:\n"
         "  --format deb      DIR/<app-id>_<version>_<arch>.deb, which depends on the pelmora package\n"
         "  --format flatpak  DIR/<app-id>.json, a flatpak-builder manifest that builds Pelmora on the\n"
         "                    GNOME runtime, with the permissions the app's services need\n"
         "  --pelmora-source DIR  the Pelmora source tree the manifest builds (default: the tree\n"
         "                    this program was built from)\n";
}

std::string versionText() { return fmt::format("pelmora {}\n", PELMORA_VERSION); }

}  // namespace pelmora
