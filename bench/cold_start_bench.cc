// Cold start: from process start to "deviceready" in `pelmora run`, against a bare WebKitGTK
// window loading the same page (bench/support/bare_webkit_window.cc). Both run as fresh
// processes, alternately, several times; the medians are compared.
//
// Needs a display: run it under `xvfb-run -a`. Prints one line per headline figure:
//   pelmora_cold_start_ms: ...   bare_webkit_cold_start_ms: ...   cold_start_ratio: ...

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs `arguments` to its end with its output discarded; returns the wall time in ms, or -1.
double timeProcess(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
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
  if (bare) bare.postMessage('done'); else pelmora.app.exit(0, 'ready');
});
</script></body></html>)");

  const std::string pelmora = (build / "pelmora").string();
  const std::string bare = (build / "bench" / "bare_webkit_window").string();
  const std::string page = "file://" + (app / "www" / "index.html").string();
  std::vector<double> hosted, floor;
  // One warm-up of each fills the page cache so the first measured run is not an outlier.
  timeProcess({pelmora, "run", "--self-test", "--timeout", "60", app.string()});
  timeProcess({bare, page});
  for (int round = 0; round < 7; ++round) {
    const double a = timeProcess({pelmora, "run", "--self-test", "--timeout", "60", app.string()});
    const double b = timeProcess({bare, page});
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "cold_start_bench: a run failed (pelmora %.0f ms, bare %.0f ms)\n", a, b);
      return 1;
    }
    hosted.push_back(a);
    floor.push_back(b);
  }
  fs::remove_all(app);
  const double hostedMs = median(hosted), floorMs = median(floor);
  std::printf("pelmora_cold_start_ms: %.1f\n", hostedMs);
  std::printf("bare_webkit_cold_start_ms: %.1f\n", floorMs);
  std::printf("cold_start_ratio: %.2f\n", hostedMs / floorMs);
  return 0;
}
