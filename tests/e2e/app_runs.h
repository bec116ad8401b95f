#pragma once
// Runs the real `pelmora` program on app packages made at test time: each run is
// `pelmora run --self-test --timeout 60 APP`, whose page ends it with pelmora.app.exit(code,
// text), or (runAppWithin) a run with arguments of the test's own that is killed when it does
// not end in time. The environment is the test's own, with XDG_DATA_HOME replaced, so that the
// runs of one test share one home of their own.

#include "fakes/temp_folder.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace pelmora::e2e {

struct AppRun {
  int status = -1;
  std::string output;  // standard output: the text the page exits with
  std::string log;     // standard error: the host's log
};

inline void writeTextFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// An app package `folder` with config.xml (`features` and `preferences` inside <widget>), the
// page library and an index.html running `script` after deviceready. Its widget has no id, so
// the app's id (and home) comes from the folder's name.
inline std::filesystem::path writeAppPackage(const std::filesystem::path& folder, const std::string& script,
                                             const std::string& configExtra = "") {
  writeTextFile(folder / "config.xml",
                "<widget><feature name=\"App\"><param name=\"ios-package\" "
                "value=\"PLMApp\"/></feature>" +
                    configExtra + "</widget>");
  std::ifstream library(std::filesystem::path(PELMORA_SOURCE_DIR) / "js" / "pelmora.js", std::ios::binary);
  std::string libraryText((std::istreambuf_iterator<char>(library)), std::istreambuf_iterator<char>());
  writeTextFile(folder / "www" / "pelmora.js", libraryText);
  writeTextFile(folder / "www" / "index.html",
                "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"pelmora.js\"></script></head>"
                "<body><p id=\"text\">Some text to press on, long enough to select.</p><script>\n"
                "document.addEventListener('deviceready', async () => {\n"
                "  const finish = (code, value) => pelmora.app.exit(code, typeof value === 'string' ? value : "
                "JSON.stringify(value));\n"
                "  try {\n" +
                    script +
                    "\n  } catch (error) { finish(1, 'page error: ' + error); }\n"
                    "});\n</script></body></html>");
  return folder;
}

// Runs `pelmora run --self-test` on `package` with XDG_DATA_HOME set to `dataHome`.
inline AppRun runApp(const std::filesystem::path& package, const std::filesystem::path& dataHome,
                     const std::vector<std::string>& extraEnvironment = {}) {
  std::vector<std::string> argvText = {PELMORA_BINARY, "run", "--self-test", "--timeout", "60", package.string()};
  std::vector<char*> argv;
  for (auto& text : argvText) argv.push_back(text.data());
  argv.push_back(nullptr);
  gchar** environment = g_get_environ();
  environment = g_environ_setenv(environment, "XDG_DATA_HOME", dataHome.c_str(), TRUE);
  for (const auto& entry : extraEnvironment) {
    const auto equals = entry.find('=');
    environment = g_environ_setenv(environment, entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), TRUE);
  }
  AppRun run;
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint waitStatus = 0;
  GError* error = nullptr;
  if (g_spawn_sync(nullptr, argv.data(), environment, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &waitStatus,
                   &error)) {
    run.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
  } else {
    run.log = error ? error->message : "spawn failed";
    if (error) g_error_free(error);
  }
  if (out) run.output = out;
  if (err) run.log += err;
  while (!run.output.empty() && run.output.back() == '\n') run.output.pop_back();
  g_free(out);
  g_free(err);
  g_strfreev(environment);
  return run;
}

// A run of `pelmora run ARGUMENTS... package` that may not end by itself: it is killed (SIGKILL)
// after `seconds`. Standard output and error go to files in `dataHome`.
struct BoundedAppRun {
  bool killed = false;       // it did not end within the time
  int status = -1;           // the exit status, when it exited
  int signal = 0;            // the signal that ended it, when one did
  double seconds = 0;        // how long it ran
  std::string output;
  std::string log;
};

inline BoundedAppRun runAppWithin(const std::filesystem::path& package, const std::filesystem::path& dataHome,
                                  const std::vector<std::string>& arguments, double seconds) {
  std::filesystem::create_directories(dataHome);
  const std::filesystem::path out = dataHome / "run.out";
  const std::filesystem::path err = dataHome / "run.err";
  std::vector<std::string> argvText = {PELMORA_BINARY, "run"};
  argvText.insert(argvText.end(), arguments.begin(), arguments.end());
  argvText.push_back(package.string());
  std::vector<char*> argv;
  for (auto& text : argvText) argv.push_back(text.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    // No core file from a run that ends of a signal on purpose.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(outFd, STDOUT_FILENO);
    ::dup2(errFd, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  BoundedAppRun run;
  int waitStatus = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &waitStatus, WNOHANG);
    if (done == child) break;
    if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(seconds)) {
      run.killed = true;
      ::kill(child, SIGKILL);
      ::waitpid(child, &waitStatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!run.killed && WIFEXITED(waitStatus)) run.status = WEXITSTATUS(waitStatus);
  if (!run.killed && WIFSIGNALED(waitStatus)) run.signal = WTERMSIG(waitStatus);
  auto text = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  run.output = text(out);
  run.log = text(err);
  while (!run.output.empty() && run.output.back() == '\n') run.output.pop_back();
  return run;
}

}  // namespace pelmora::e2e
