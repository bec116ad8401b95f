// The transfer service moving 256 MiB through the real web view, against the curl command line
// tool on the same local server in the same run:
//   (d)  pelmora.transfer.download from the page into the persistent file system, until its
//        promise resolves (time taken in the page);
//   (d0) floor: `curl -s -o FILE URL`;
//   (u)  pelmora.transfer.upload of a 256 MiB file as a raw PUT body;
//   (u0) floor: `curl -s -T FILE URL`.
// The server is cpp-httplib on 127.0.0.1 in this process, streaming the download from a 1 MiB
// buffer and counting (not keeping) what it receives. While each transfer runs, the host's
// memory is sampled every 10 ms from /proc/self/smaps_rollup: private memory
// (Private_Clean + Private_Dirty) for the download, anonymous memory for the upload; the
// figures are the growth of the peak over the value just before the transfer. Times are the
// median of the rounds, the four measurements interleaved round by round.
//
// Usage: xvfb-run -a transfer_bench [rounds, default 3]
// Ends with one `name: value` line per headline figure.

#include "e2e/e2e_host.h"
#include "fakes/test_http_server.h"
#include "platform/linux/files/file_manager_posix.h"
#include "platform/linux/network/http_client_curl.h"
#include "base/log.h"
#include "platform/sandbox_directories.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace pelmora;
using namespace pelmora::e2e;

namespace {

namespace fs = std::filesystem;

// An exact multiple of kPiece (256 pieces). The upload file is written in whole pieces, so any
// other size would make the file longer than kSize and fail the byte count check in main.
constexpr std::size_t kSize = 256u << 20;
constexpr std::size_t kPiece = 1u << 20;
constexpr int kDefaultRounds = 3;
constexpr double kWaitSeconds = 300;

constexpr char kBenchConfig[] =
    "<widget id=\"org.pelmora.bench.transfer\">"
    "<content src=\"transfer.html\"/>"
    "<feature name=\"File\"><param name=\"ios-package\" value=\"PLMFile\"/>"
    "<param name=\"onload\" value=\"true\"/></feature>"
    "<feature name=\"FileTransfer\"><param name=\"ios-package\" value=\"PLMFileTransfer\"/></feature>"
    "</widget>";

// Ends the run with status 1, distinct from the 77 that main returns when there is no display.
// Being noreturn, it lets callers carry on after the check as if it had passed.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "transfer_bench: %s\n", why.c_str());
  std::exit(1);
}

// Kilobytes of the host process: private (clean + dirty) and anonymous.
struct Memory {
  long privateKiB = 0;
  long anonymousKiB = 0;
};

// Sums the matching rows of the kernel's rollup for this process. Private memory is spread over
// two rows, so 1200 kB clean and 30000 kB dirty give privateKiB 31200. If the file cannot be
// opened the loop never runs and both figures stay 0.
Memory readMemory() {
  std::ifstream in("/proc/self/smaps_rollup");
  Memory memory;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    long value = 0;
    if (!(fields >> key >> value)) continue;  // the first line names the range
    if (key == "Private_Clean:" || key == "Private_Dirty:") memory.privateKiB += value;
    if (key == "Anonymous:") memory.anonymousKiB += value;
  }
  return memory;
}

// The peak of the samples taken while it lives, every 10 ms on the main loop.
class MemorySampler {
 public:
  // The peak starts at the first reading, so growth is never negative. GLib holds a bare pointer
  // to this object and calls back only while the main loop is being run, so the sampler must stay
  // at one address and samples nothing while the thread is blocked elsewhere.
  MemorySampler() : before_(readMemory()), peak_(before_) {
    source_ = g_timeout_add(10, [](gpointer self) -> gboolean {
      static_cast<MemorySampler*>(self)->sample();
      return G_SOURCE_CONTINUE;
    }, this);
  }
  // The callback always asks to continue, so the source is still registered here. Without its
  // removal the timer would go on calling into a destroyed object.
  ~MemorySampler() { g_source_remove(source_); }
  void sample() {
    ++samples;
    const Memory now = readMemory();
    // The two peaks are tracked apart and may come from different samples.
    peak_.privateKiB = std::max(peak_.privateKiB, now.privateKiB);
    peak_.anonymousKiB = std::max(peak_.anonymousKiB, now.anonymousKiB);
  }
  int samples = 0;
  const Memory& before() const { return before_; }
  const Memory& peak() const { return peak_; }
  double privateGrowthMiB() const { return (peak_.privateKiB - before_.privateKiB) / 1024.0; }
  double anonymousGrowthMiB() const { return (peak_.anonymousKiB - before_.anonymousKiB) / 1024.0; }

 private:
  // Must stay declared before peak_, which the constructor initialises from it.
  Memory before_;
  Memory peak_;
  guint source_ = 0;
};

// Takes a copy, so the caller's order by round is kept. Three values give the middle one (index
// 1), four give the upper of the two middle ones (index 2). The list must not be empty, which main
// ensures by running at least one round.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Blocks this thread until the shell returns, so the time includes starting the shell and the
// tool. Any nonzero status ends the benchmark instead of adding a sample.
double secondsOf(const std::string& command) {
  const auto started = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) fail("failed: " + command);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// Holds what all rounds share: the local server, the sandbox under a temporary directory, the host
// with its loaded page, and the file to upload. The constructor leaves everything ready, so main
// only has to call scenario for the page's transfers and pass the paths and URLs to curl.
class TransferBench {
 public:
  TransferBench() {
    piece_.resize(kPiece);
    // Fills the piece with a pattern that repeats every 251 bytes (0, 131, 11, 142, ...), within
    // the range 0 to 250.
    for (std::size_t i = 0; i < kPiece; ++i) piece_[i] = static_cast<char>(i * 131 % 251);
    server_.http().Get("/big", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(kSize, "application/octet-stream",
                                    [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      // Maps the position in the big body to one in the repeated
                                      // piece and writes no further than the piece's end. At
                                      // offset 1572864 (1.5 MiB), at is 524288 and at most 524288
                                      // bytes go out; the library then asks again from the new
                                      // offset.
                                      const std::size_t at = offset % kPiece;
                                      return sink.write(piece_.data() + at, std::min(length, kPiece - at));
                                    });
    });
    server_.http().Put("/upload", [this](const httplib::Request&, httplib::Response& response,
                                         const httplib::ContentReader& reader) {
      std::size_t received = 0;
      reader([&](const char*, std::size_t length) {
        received += length;
        return true;
      });
      // Stored before the response is filled in, so a client that has its answer can rely on the
      // count being there.
      lastReceived_ = received;
      response.set_content("ok", "text/plain");
    });
    server_.start();

    // The process id keeps runs at the same time in separate directories.
    home_ = fs::temp_directory_path() / ("pelmora-transfer-bench-" + std::to_string(::getpid()));
    fs::create_directories(home_);
    sandbox_.emplace((home_ / "home").string(), host_.packagePath());
    if (!sandbox_->ensureCreated()) fail("cannot prepare the sandbox");
    // The host gets plain pointers to members of this object. They are set before
    // recreateController and start, so that the controller is built with them in place.
    host_.platform.fileManager = &fileManager_;
    host_.platform.sandbox = &*sandbox_;
    host_.platform.httpClient = &http_;
    host_.recreateController();
    if (!host_.start(60)) fail("the page did not load");

    uploadSource_ = (fs::path(sandbox_->documentsDirectory()) / "upload.bin").string();
    std::ofstream out(uploadSource_, std::ios::binary);
    for (std::size_t written = 0; written < kSize; written += kPiece) out.write(piece_.data(), kPiece);
  }
  ~TransferBench() {
    // The handlers capture this object, so the server is stopped before any member is destroyed.
    // The removal below uses an error code because a destructor must not throw.
    server_.stop();
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  // Starts an asynchronous run in the page, waits for its entry in e2e.results to be done, and
  // returns that entry's value. Both arguments are pasted into the script, so the key must hold no
  // quotes. Main adds the round number to each key, so that a finished entry from an earlier round
  // cannot end the wait.
  Json scenario(const std::string& key, const std::string& expression) {
    host_.evaluate("transferE2E.run('" + key + "', () => " + expression + "); 'started'");
    const std::string slot = "e2e.results['" + key + "']";
    if (!host_.waitFor(slot + " && " + slot + ".done", kWaitSeconds, 0.05)) fail(key + " did not finish");
    // With exceptions turned off, malformed text yields a discarded value, which is not an object,
    // so it ends in the same failure as an error reported by the page.
    Json outcome = Json::parse(host_.json(slot), nullptr, false);
    if (!outcome.is_object() || outcome.contains("error")) fail(key + " failed: " + outcome.dump());
    return outcome["value"];
  }

  std::string url(const std::string& path) const { return server_.url(path); }
  const std::string& uploadSource() const { return uploadSource_; }
  std::string scratch(const std::string& name) const { return (home_ / name).string(); }
  std::size_t lastReceived() const { return lastReceived_.load(); }

 private:
  std::string piece_;
  testing::TestHttpServer server_;
  // Atomic because the server's handler writes it and main reads it.
  std::atomic<std::size_t> lastReceived_{0};
  fs::path home_;
  FileManagerPosix fileManager_;
  CurlHttpClient http_;
  // Optional because its path depends on home_, which is only set in the constructor's body.
  std::optional<SandboxDirectories> sandbox_;
  // Declared after the file manager, the HTTP client and the sandbox it points to. Members are
  // destroyed in reverse order, so the host goes before them.
  E2EHost host_{kBenchConfig};
  std::string uploadSource_;
};

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "No display: run the benchmark under xvfb-run -a.\n");
    return 77;
  }
  // Declared before the bench, so the sink outlives the host and whatever it logs while being
  // destroyed.
  struct QuietLog final : Log {
    void write(std::string_view) override {}
  } quiet;
  setLogSink(&quiet);
  // Text that is not a number reads as 0 and is raised to 1, so each median and maximum below has
  // at least one value.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;

  TransferBench bench;
  std::map<std::string, std::vector<double>> seconds;
  std::vector<double> downloadGrowth;
  std::vector<double> uploadGrowth;
  double progressResults = 0;
  double uploadProgressResults = 0;
  int samples = 0;
  for (int round = 0; round < rounds; ++round) {
    {
      // The block limits the sampler to this transfer: it takes its starting value here and is
      // gone before curl runs.
      MemorySampler sampler;
      Json d = bench.scenario("d" + std::to_string(round),
                              "transferE2E.timedDownload('" + bench.url("/big") +
                                  "', 'plmfile://localhost/persistent/big.bin')");
      seconds["d"].push_back(d["ms"].get<double>() / 1000);
      // Overwritten each round, so the printed count is that of the last round.
      progressResults = d["progressCount"].get<double>();
      downloadGrowth.push_back(sampler.privateGrowthMiB());
      samples += sampler.samples;
      if (round == 0) {
        std::printf("first download: private memory %.1f MiB before, %.1f MiB at the peak\n",
                    sampler.before().privateKiB / 1024.0, sampler.peak().privateKiB / 1024.0);
      }
    }
    seconds["d0"].push_back(secondsOf("curl -s -o " + bench.scratch("curl.bin") + " " + bench.url("/big")));
    {
      MemorySampler sampler;
      Json u = bench.scenario("u" + std::to_string(round),
                              "transferE2E.timedUpload('" + bench.uploadSource() + "', '" + bench.url("/upload") + "')");
      seconds["u"].push_back(u["ms"].get<double>() / 1000);
      uploadProgressResults = u["progressCount"].get<double>();
      uploadGrowth.push_back(sampler.anonymousGrowthMiB());
      samples += sampler.samples;
      if (round == 0) {
        std::printf("first upload: anonymous memory %.1f MiB before, %.1f MiB at the peak\n",
                    sampler.before().anonymousKiB / 1024.0, sampler.peak().anonymousKiB / 1024.0);
      }
      // Checked before the curl upload below, whose request overwrites the same counter.
      if (bench.lastReceived() != kSize) fail("the server received " + std::to_string(bench.lastReceived()) + " bytes");
    }
    // The server's short reply goes to /dev/null, which keeps it out of the benchmark's output.
    seconds["u0"].push_back(
        secondsOf("curl -s -o /dev/null -T " + bench.uploadSource() + " " + bench.url("/upload")));
  }

  // This is 256, so a median of 0.5 s gives 512 MiB/s.
  const double mib = static_cast<double>(kSize) / (1u << 20);
  const double d = mib / median(seconds["d"]);
  const double d0 = mib / median(seconds["d0"]);
  const double u = mib / median(seconds["u"]);
  const double u0 = mib / median(seconds["u0"]);
  // Memory takes the worst round rather than the median, so a single round with a high peak shows.
  const double downloadMemory = *std::max_element(downloadGrowth.begin(), downloadGrowth.end());
  const double uploadMemory = *std::max_element(uploadGrowth.begin(), uploadGrowth.end());
  std::printf("a %.0f MiB transfer on 127.0.0.1, median of %d rounds\n", mib, rounds);
  std::printf("(d0) curl -o                          %8.1f MiB/s\n", d0);
  // A ratio above 1 means the page was faster than curl. The goals are only printed: missing one
  // does not change the exit status.
  std::printf("(d)  pelmora.transfer.download        %8.1f MiB/s   (d)/(d0) = %.2f  (goal >= 0.9)\n", d, d / d0);
  std::printf("     host private memory growth       %8.1f MiB   (goal <= 16), %.0f progress results\n",
              downloadMemory, progressResults);
  std::printf("(u0) curl -T                          %8.1f MiB/s\n", u0);
  std::printf("(u)  pelmora.transfer.upload          %8.1f MiB/s   (u)/(u0) = %.2f  (goal >= 0.9)\n", u, u / u0);
  std::printf("     host anonymous memory growth     %8.1f MiB   (goal <= 16), %.0f progress results\n",
              uploadMemory, uploadProgressResults);
  // The total over both directions and all rounds. A low number means the peaks above rest on few
  // readings.
  std::printf("     (%d memory samples)\n", samples);
  std::printf("download_mib_per_s: %.1f\n", d);
  std::printf("download_curl_mib_per_s: %.1f\n", d0);
  std::printf("download_vs_curl_ratio: %.2f\n", d / d0);
  std::printf("download_private_memory_growth_mib: %.1f\n", downloadMemory);
  std::printf("download_progress_results: %.0f\n", progressResults);
  std::printf("upload_mib_per_s: %.1f\n", u);
  std::printf("upload_curl_mib_per_s: %.1f\n", u0);
  std::printf("upload_vs_curl_ratio: %.2f\n", u / u0);
  std::printf("upload_anonymous_memory_growth_mib: %.1f\n", uploadMemory);
  std::printf("upload_progress_results: %.0f\n", uploadProgressResults);
  return 0;
}
