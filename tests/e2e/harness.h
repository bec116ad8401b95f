#pragma once
// The end-to-end harness. A test names the few files of its app and gets the rest:
//
//   E2EApp      an app in this process (an E2EHost): a package of config.xml, the page library,
//               the shared pages of tests/e2e/pages and the files given inline; a fresh home in
//               a temporary folder, with the app's sandbox and the POSIX file manager when the app
//               keeps files; the host with the platform the test sets; the page's report of a
//               scenario; the log lines.
//   ProgramHome apps for the real `pelmora` program: packages of config.xml, the page library and
//               the files given inline, in a fresh home whose XDG_DATA_HOME and XDG_CONFIG_HOME
//               are its own; runs with their options, each ending with its status, the text the
//               page exits with and the log (standard error).
//
// Both remove their folders when they go. REQUIRES (E2EApp): gtk_init has run; main thread.

#include "e2e_host.h"
#include "fakes/log_capture.h"
#include "fakes/temp_folder.h"
#include "platform/linux/files/file_manager_posix.h"
#include "platform/sandbox_directories.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pelmora::e2e {

// Files of a package by their path inside it, e.g. {"www/next.html", "<p>next</p>"}.
using PackageFiles = std::vector<std::pair<std::string, std::string>>;

inline void writePackageFile(const std::filesystem::path& package, const std::string& relative,
                             const std::string& content) {
  std::filesystem::create_directories((package / relative).parent_path());
  std::ofstream(package / relative, std::ios::binary | std::ios::trunc) << content;
}

inline std::string pageLibrary() { return readFile(std::filesystem::path(PELMORA_SOURCE_DIR) / "js" / "pelmora.js"); }

// ----- in this process ---------------------------------------------------------------------------

// What a test's app is made of, e.g. AppOptions(kConfig).withSandbox().withRunner("fileE2E").
struct AppOptions {
  explicit AppOptions(std::string configXml = E2EHost::kDefaultConfig) : config(std::move(configXml)) {}
  // A file of the package besides the shared pages (one of the same name replaces a page).
  AppOptions& withFile(std::string relative, std::string content) {
    files.emplace_back(std::move(relative), std::move(content));
    return *this;
  }
  // The app keeps files: a sandbox in its home, and the POSIX file manager.
  AppOptions& withSandbox() {
    sandbox = true;
    return *this;
  }
  // The sandbox in `folder`/home, for a test of what outlasts one run of the app (instead of
  // a fresh one in root()).
  AppOptions& withHome(std::filesystem::path folder) {
    sandbox = true;
    home = std::move(folder);
    return *this;
  }
  // The object of the shared pages whose run(key, () => promise) runs a scenario (report()).
  AppOptions& withRunner(std::string object) {
    runner = std::move(object);
    return *this;
  }

  std::string config;
  PackageFiles files;
  bool sandbox = false;
  std::filesystem::path home;
  std::string runner;
};

namespace detail {
// What the host uses comes before it and goes after it: the log catches the lines of its start,
// and its files stay until its web view is gone.
struct AppResources {
  testing::LogCapture log;
  testing::TempFolder rootFolder{"pelmora-e2e"};
  FileManagerPosix fileManager;
  std::optional<SandboxDirectories> sandboxDirectories;
};
}  // namespace detail

class E2EApp : private detail::AppResources, public E2EHost {
 public:
  explicit E2EApp(AppOptions options = AppOptions()) : E2EHost(options.config), runner_(std::move(options.runner)) {
    for (const auto& [relative, content] : options.files) writePackageFile(packagePath(), relative, content);
    if (options.sandbox) {
      const std::filesystem::path home = options.home.empty() ? rootFolder.path() : options.home;
      sandboxDirectories.emplace((home / "home").string(), packagePath());
      if (!sandboxDirectories->ensureCreated()) ADD_FAILURE() << "no sandbox in " << home;
      platform.fileManager = &fileManager;
      platform.sandbox = &*sandboxDirectories;
    }
  }
  ~E2EApp() {
    // What the host said is kept from the test's output; a failed test shows it.
    if (::testing::Test::HasFailure()) {
      for (const auto& line : log.lines()) std::fprintf(stderr, "log: %s\n", line.c_str());
    }
  }

  // The host is built again with the platform as the test has set it, and its view loads: true
  // when the start page has loaded and fired deviceready.
  bool start(double seconds = 30) {
    recreateController();
    return E2EHost::start(seconds);
  }

  using detail::AppResources::fileManager;
  using detail::AppResources::log;
  // A folder of the test's own, removed afterwards; the sandbox (when asked for) is its "home".
  const std::filesystem::path& root() const { return rootFolder.path(); }
  SandboxDirectories& sandbox() { return *sandboxDirectories; }
  std::filesystem::path documents() const { return sandboxDirectories->documentsDirectory(); }
  void write(const std::string& relative, const std::string& content) const {
    writePackageFile(packagePath(), relative, content);
  }

  // e2e.results[key] once it is done; null (and a failure) when it is not within `seconds`.
  Json result(const std::string& key, double seconds = 60) {
    const std::string result = "e2e.results['" + key + "']";
    if (!waitFor(result + " && " + result + ".done", seconds)) {
      ADD_FAILURE() << key << " did not finish: " << json(result);
      return Json();
    }
    return Json::parse(json(result), nullptr, false);
  }
  // Starts `expression` (a page expression, a Promise's value counts) with the pages' runner,
  // which leaves its outcome in e2e.results[key].
  void begin(const std::string& key, const std::string& expression) {
    evaluate(runner_ + ".run('" + key + "', () => " + expression + "); 'started'");
  }
  // The page's report of `expression` run by the pages' runner: {done, value} or {done, error, ...}.
  Json report(const std::string& key, const std::string& expression, double seconds = 60) {
    begin(key, expression);
    return result(key, seconds);
  }
  // The value of report(); a rejection fails the test and answers null.
  Json scenario(const std::string& key, const std::string& expression, double seconds = 60) {
    Json outcome = report(key, expression, seconds);
    if (outcome.contains("error")) {
      ADD_FAILURE() << key << " failed: " << outcome["error"].dump()
                    << (outcome.contains("stack") ? "\n" + outcome["stack"].dump() : "");
      return Json();
    }
    return outcome.is_object() ? outcome["value"] : Json();
  }
  // The outcome of a page expression that gives a Promise, without a runner: {"v": value} or
  // {"e": error text}.
  Json settle(const std::string& expression, double seconds = 60) {
    evaluate("window.__settled = undefined; Promise.resolve().then(() => " + expression +
             ").then((v) => { window.__settled = { v: v === undefined ? null : v }; },"
             " (e) => { window.__settled = { e: String(e) }; }); 'started'");
    if (!waitFor("window.__settled", seconds)) return Json{{"e", "timed out"}};
    return Json::parse(json("window.__settled"), nullptr, false);
  }

 private:
  std::string runner_;
};

// ----- the `pelmora` program ---------------------------------------------------------------------

// How a run of the program ended.
struct ProgramRun {
  bool killed = false;  // it did not end within its time, and was killed
  int status = -1;      // the exit status, when it exited
  int signal = 0;       // the signal that ended it, when one did
  double seconds = 0;   // how long it ran
  std::string output;   // standard output: the text the page exits with
  std::string log;      // standard error: the host's log
};

// A `pelmora run` going on in the background.
class RunningProgram {
 public:
  RunningProgram(pid_t pid, std::filesystem::path out, std::filesystem::path err)
      : pid_(pid), out_(std::move(out)), err_(std::move(err)), started_(std::chrono::steady_clock::now()) {}
  RunningProgram(RunningProgram&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), out_(other.out_), err_(other.err_), started_(other.started_) {}
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram() {
    if (pid_ > 0) kill();
  }

  // Waits for the end, and kills the program (SIGKILL) when it has not ended within `seconds`.
  ProgramRun finish(double seconds) {
    ProgramRun run;
    if (pid_ <= 0) return run;
    int waitStatus = 0;
    for (;;) {
      if (::waitpid(pid_, &waitStatus, WNOHANG) == pid_) break;
      if (std::chrono::steady_clock::now() - started_ > std::chrono::duration<double>(seconds)) {
        run.killed = true;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &waitStatus, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    if (!run.killed && WIFEXITED(waitStatus)) run.status = WEXITSTATUS(waitStatus);
    if (!run.killed && WIFSIGNALED(waitStatus)) run.signal = WTERMSIG(waitStatus);
    run.output = readFile(out_);
    run.log = readFile(err_);
    while (!run.output.empty() && run.output.back() == '\n') run.output.pop_back();
    return run;
  }
  // Ends it at once (SIGKILL).
  void kill() {
    if (pid_ <= 0) return;  // never kill(-1): that would reach every process of the user
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
  std::filesystem::path out_;
  std::filesystem::path err_;
  std::chrono::steady_clock::time_point started_;
};

// A config.xml for a self-test page (selfTestPage): the App service, and `extra` inside <widget>.
// Its widget has no id, so the app's id (and home) comes from the package folder's name.
inline std::string selfTestConfig(const std::string& extra = "") {
  return "<widget><feature name=\"App\"><param name=\"ios-package\" value=\"PLMApp\"/></feature>" + extra +
         "</widget>";
}

// An index.html that runs `script` after deviceready, where finish(code, value) ends the run
// with pelmora.app.exit (a value that is no string as its JSON); an exception ends it with 1.
inline std::string selfTestPage(const std::string& script) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"pelmora.js\"></script></head>"
         "<body><p id=\"text\">Some text to press on, long enough to select.</p><script>\n"
         "document.addEventListener('deviceready', async () => {\n"
         "  const finish = (code, value) => pelmora.app.exit(code, typeof value === 'string' ? value : "
         "JSON.stringify(value));\n"
         "  try {\n" +
         script +
         "\n  } catch (error) { finish(1, 'page error: ' + error); }\n"
         "});\n</script></body></html>";
}

// A fresh home for runs of the program: a temporary folder holding the app packages of the test
// and the runs' own XDG_DATA_HOME and XDG_CONFIG_HOME. (The cache stays the machine's: GStreamer
// keeps its plugin registry there, which every run would otherwise build again.)
class ProgramHome {
 public:
  ProgramHome() {
    std::filesystem::create_directories(dataHome());
    std::filesystem::create_directories(configHome());
  }

  // A package `name` (a folder of the root) of `config` and `files`, with the page library as
  // www/pelmora.js.
  std::filesystem::path package(const std::string& name, const std::string& config, const PackageFiles& files) const {
    const std::filesystem::path folder = root_.path() / name;
    writePackageFile(folder, "config.xml", config);
    writePackageFile(folder, "www/pelmora.js", pageLibrary());
    for (const auto& [relative, content] : files) writePackageFile(folder, relative, content);
    return folder;
  }
  // A self-test package (selfTestConfig with `configExtra`, selfTestPage) running `script`.
  std::filesystem::path selfTestPackage(const std::string& name, const std::string& script,
                                        const std::string& configExtra = "") const {
    return package(name, selfTestConfig(configExtra), {{"www/index.html", selfTestPage(script)}});
  }

  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path dataHome() const { return root_.path() / "data"; }
  std::filesystem::path configHome() const { return root_.path() / "config"; }
  // The home the host made for an app under the data home (the first that holds Documents/),
  // or a path that does not exist while there is none.
  std::filesystem::path appHome() const {
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(dataHome() / "pelmora", error)) {
      if (std::filesystem::exists(item.path() / "Documents")) return item.path();
    }
    return root_.path() / "none";
  }
  std::filesystem::path documents() const { return appHome() / "Documents"; }

  // Starts `pelmora run OPTIONS... PACKAGE URLS...` in this home, with `environment`
  // ("NAME=value") added. Standard output and error go to files of the run in the root.
  RunningProgram start(const std::filesystem::path& package, const std::vector<std::string>& options,
                       const std::vector<std::string>& urls = {}, const std::vector<std::string>& environment = {}) {
    const std::string n = std::to_string(++runs_);
    const std::filesystem::path out = root_.path() / ("run" + n + ".out");
    const std::filesystem::path err = root_.path() / ("run" + n + ".err");
    std::vector<std::string> argvText = {PELMORA_BINARY, "run"};
    argvText.insert(argvText.end(), options.begin(), options.end());
    argvText.push_back(package.string());
    argvText.insert(argvText.end(), urls.begin(), urls.end());
    std::vector<char*> argv;
    for (auto& text : argvText) argv.push_back(text.data());
    argv.push_back(nullptr);
    // The environment is made before the fork: the child of a process with threads only execs.
    // The test's own settings come first, so that they win over the home's.
    std::vector<std::string> settings = environment;
    settings.push_back("XDG_DATA_HOME=" + dataHome().string());
    settings.push_back("XDG_CONFIG_HOME=" + configHome().string());
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> environmentText;
    for (char** entry = environ; *entry; ++entry) {
      const std::string name = nameOf(*entry);
      if (std::none_of(settings.begin(), settings.end(), [&](const std::string& set) { return nameOf(set) == name; })) {
        environmentText.emplace_back(*entry);
      }
    }
    environmentText.insert(environmentText.end(), settings.begin(), settings.end());
    std::vector<char*> envp;
    for (auto& text : environmentText) envp.push_back(text.data());
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      // No core file from a run that ends of a signal on purpose.
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(outFd, STDOUT_FILENO);
      ::dup2(errFd, STDERR_FILENO);
      if (outFd > STDERR_FILENO) ::close(outFd);
      if (errFd > STDERR_FILENO) ::close(errFd);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    return RunningProgram(child, out, err);
  }
  // A whole run, killed when it has not ended within `seconds`.
  ProgramRun run(const std::filesystem::path& package, const std::vector<std::string>& options, double seconds = 90,
                 const std::vector<std::string>& urls = {}, const std::vector<std::string>& environment = {}) {
    return start(package, options, urls, environment).finish(seconds);
  }
  // A self-test run, `pelmora run --self-test --timeout 60`, which the page ends.
  ProgramRun runSelfTest(const std::filesystem::path& package, const std::vector<std::string>& urls = {}) {
    return run(package, {"--self-test", "--timeout", "60"}, 90, urls);
  }

 private:
  testing::TempFolder root_{"pelmora-e2e-program"};
  int runs_ = 0;
};

// Waits (polling, without turning the main loop) until `done` holds or `seconds` have passed.
template <typename Condition>
bool pollUntil(Condition done, double seconds, std::chrono::microseconds interval = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace pelmora::e2e
