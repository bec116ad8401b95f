// Cold start: from process start to "deviceready" in `pelmora run`, against a bare WebKitGTK
// window loading the same page (bench/support/bare_webkit_window.cc). Both run as fresh
// processes, alternately, several times; the medians are compared. The page prints the wall
// clock (Date.now()) at deviceready, which the bench takes from the start it noted before the
// fork; the time to the process's end (the host's orderly exit, against the bare window's
// return from main) is the second figure.
//
// Needs a display: run it under `xvfb-run -a`. Prints one line per headline figure:
//   pelmora_cold_start_ms: ...   bare_webkit_cold_start_ms: ...   cold_start_ratio: ...
//   (to deviceready), and the same with _to_exit for the whole run.

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Run {
  double readyMs = -1;  // to the page's deviceready
  double exitMs = -1;   // to the process's end
};

// Runs `arguments` to its end, its stderr discarded; the page's deviceready is the last line of
// its stdout (a wall-clock time in ms). Both times -1 when the run failed.
Run timeProcess(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return {};
  const double startEpochMs =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    std::freopen("/dev/null", "w", stderr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  Run run;
  run.exitMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const double readyEpochMs = std::atof(text.substr(text.find_last_of('\n') + 1).c_str());
  run.readyMs = readyEpochMs - startEpochMs;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || readyEpochMs <= 0) return {};
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

}  // namespace

int main() {
  const fs::path source = PELMORA_SOURCE_DIR;
  const fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path();
  const fs::path app = fs::temp_directory_path() / fmt::format("pelmora-cold-start-{}", ::getpid());
  write(app / "config.xml", "<widget id=\"org.pelmora.coldstart\"><feature name=\"App\">"
                            "<param name=\"ios-package\" value=\"PLMApp\"/></feature></widget>");
  fs::create_directories(app / "www");
  fs::copy_file(source / "js" / "pelmora.js", app / "www" / "pelmora.js", fs::copy_options::overwrite_existing);
  // The same page for both: it finishes on deviceready, through the bridge when there is one.
  write(app / "www" / "index.html", R"(<!doctype html><html><head><meta charset="utf-8">
<script src="pelmora.js"></script></head><body><p>cold start</p><script>
document.addEventListener('deviceready', () => {
  const bare = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bareDone;
  const now = String(Date.now());
  if (bare) bare.postMessage(now); else pelmora.app.exit(0, now);
});
</script></body></html>)");

  const std::string pelmora = (build / "pelmora").string();
  const std::string bare = (build / "bench" / "bare_webkit_window").string();
  const std::string page = "file://" + (app / "www" / "index.html").string();
  std::vector<double> hosted, floor, hostedExit, floorExit;
  // One warm-up of each fills the page cache so the first measured run is not an outlier.
  timeProcess({pelmora, "run", "--self-test", "--timeout", "60", app.string()});
  timeProcess({bare, page});
  for (int round = 0; round < 7; ++round) {
    const Run a = timeProcess({pelmora, "run", "--self-test", "--timeout", "60", app.string()});
    const Run b = timeProcess({bare, page});
    if (a.exitMs < 0 || b.exitMs < 0) {
      std::fprintf(stderr, "cold_start_bench: a run failed (pelmora %.0f ms, bare %.0f ms)\n", a.exitMs, b.exitMs);
      return 1;
    }
    hosted.push_back(a.readyMs);
    floor.push_back(b.readyMs);
    hostedExit.push_back(a.exitMs);
    floorExit.push_back(b.exitMs);
  }
  fs::remove_all(app);
  const double hostedMs = median(hosted), floorMs = median(floor);
  std::printf("pelmora_cold_start_ms: %.1f\n", hostedMs);
  std::printf("bare_webkit_cold_start_ms: %.1f\n", floorMs);
  std::printf("cold_start_ratio: %.2f\n", hostedMs / floorMs);
  std::printf("pelmora_cold_start_to_exit_ms: %.1f\n", median(hostedExit));
  std::printf("bare_webkit_cold_start_to_exit_ms: %.1f\n", median(floorExit));
  std::printf("cold_start_to_exit_ratio: %.2f\n", median(hostedExit) / median(floorExit));
  return 0;
}
