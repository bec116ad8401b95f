// The file service moving a 16 MiB file in the real WebKitGTK web view, against floors measured
// in the same run:
//   (a)  readAsArrayBuffer, until the page holds the ArrayBuffer;
//   (a0) floor: the page posts a bare script message; native reads the file, encodes it as
//        Base64 and evaluates a script that decodes it into an ArrayBuffer (Uint8Array.fromBase64
//        where the page has it);
//   (b)  write of a 16 MiB ArrayBuffer from the page, until the write's promise resolves;
//   (b0) floor: the same Base64 transfer the other way: the page posts the Base64 text as a bare
//        script message, native decodes and writes it and evaluates an answer back;
//   (c)  fetch() of the file's plmfile URL, until arrayBuffer() resolves;
//   (c0) floor: fetch() of the same file by its file: URL;
//   (d)  a 1 GiB sparse file read as a stream through its plmfile URL: the time to the first
//        chunk, and (in a fresh process) the host's peak memory above idle while the page reads
//        the whole body (goal: at most 32 MiB, the loader never holds the file);
//   (d0) floor: the time to the first chunk of the same file by its file: URL.
// (a) and (b) take the byte channel of Pelmora's web process extension (sealed memfds, no Base64)
// when the extension is there, as it is in the build tree; (a64) and (b64) are the same calls with
// the extension turned off (PELMORA_WEB_PROCESS_EXTENSIONS_DIR=""), which is Base64 inside the
// bridge's JSON texts, timed in a second process of this program after the first one's rounds.
//   (e)  a <video> of a long WebM (60 s of noise at 8 Mbit/s, about 60 MB, made here with
//        GStreamer) from its plmfile URL: the time to canplay, the median time of six seeks
//        across it, and (in a fresh process) the host's peak memory above idle while it loads,
//        seeks and plays 2 s (goal: at most 32 MiB; the host reads a range at a time);
//   (e0) floor: the same by its file: URL, which WebKit's player reads itself.
// Each time is taken in the page (performance.now()), each figure the median of several rounds,
// the six measurements interleaved round by round. The host process's peak memory above idle
// during one 16 MiB read is measured in a fresh process per measurement (VmHWM of
// /proc/self/status, its high-water mark reset just before the read).
//
// Usage: xvfb-run -a file_bench [rounds, default 7] [--only=a0|a|b0|b|c0|c]
// Ends with one `name: value` line per headline figure.

#include "e2e/e2e_host.h"
#include "pelmora/base64.h"
#include "platform/linux/file_manager_posix.h"
#include "platform/linux/webkitgtk_compat.h"
#include "base/log.h"
#include "platform/sandbox_directories.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace pelmora;
using namespace pelmora::e2e;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileSize = 16u << 20;
constexpr std::uint64_t kHugeFileSize = std::uint64_t{1} << 30;
constexpr int kDefaultRounds = 7;
constexpr int kMemoryRuns = 3;
constexpr double kWaitSeconds = 120;

constexpr char kBenchConfig[] =
    "<widget id=\"org.pelmora.bench.file\">"
    "<content src=\"file_bench.html\"/>"
    "<feature name=\"File\"><param name=\"ios-package\" value=\"PLMFile\"/>"
    "<param name=\"onload\" value=\"true\"/></feature>"
    "</widget>";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "file_bench: %s\n", what.c_str());
  std::exit(1);
}

std::uint32_t fnv1a(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t hash = 0x811c9dc5u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x01000193u;
  return hash;
}

std::vector<std::uint8_t> readAll(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return bytes;
  std::fseek(file, 0, SEEK_END);
  bytes.resize(static_cast<std::size_t>(std::ftell(file)));
  std::fseek(file, 0, SEEK_SET);
  if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) bytes.clear();
  std::fclose(file);
  return bytes;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A field of /proc/self/status in KiB (VmRSS, VmHWM), or -1.
long statusKiB(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long value = -1;
  const std::size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      value = std::strtol(line + length + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return value;
}

// Resets VmHWM to the current resident size; false where the kernel does not allow it.
bool resetPeakMemory() {
  FILE* refs = std::fopen("/proc/self/clear_refs", "w");
  if (!refs) return false;
  const bool written = std::fputs("5", refs) >= 0;
  return std::fclose(refs) == 0 && written;
}

// The native halves of the floors: bare script message handlers and bare evaluations.
struct Floor {
  WebKitWebView* view = nullptr;
  std::string inputPath;
  std::string outputPath;

  static void evaluate(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  static void read(WebKitUserContentManager*, webkitgtk_compat::ScriptMessage*, gpointer data) {
    auto* floor = static_cast<Floor*>(data);
    static constexpr char kPrefix[] = "fileBench.landed(fileBench.decode('";
    static constexpr char kSuffix[] = "'))";
    std::string script;
    {
      const std::vector<std::uint8_t> bytes = readAll(floor->inputPath);
      const std::string base64 = base64Encode(bytes);
      script.reserve(sizeof kPrefix + base64.size() + sizeof kSuffix);
      script.append(kPrefix).append(base64).append(kSuffix);
    }
    evaluate(floor->view, script);
  }

  static void write(WebKitUserContentManager*, webkitgtk_compat::ScriptMessage* message, gpointer data) {
    auto* floor = static_cast<Floor*>(data);
    std::size_t written = 0;
    if (JSCValue* value = webkitgtk_compat::scriptMessageValue(message); value && jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      std::optional<std::vector<std::uint8_t>> bytes = base64Decode(text);
      g_free(text);
      if (bytes) {
        if (FILE* file = std::fopen(floor->outputPath.c_str(), "wb")) {
          written = std::fwrite(bytes->data(), 1, bytes->size(), file);
          std::fclose(file);
        }
      }
    }
    evaluate(floor->view, "fileBench.landed(" + std::to_string(written) + ")");
  }
};

// Makes the host's web views with file access from file URLs, which fetch() of a file: URL
// from the file: start page needs (floor (c0)); set before the page loads, as WebKit asks.
class FileAccessWebViewFactory final : public WebViewFactory {
 public:
  explicit FileAccessWebViewFactory(WebViewFactory* inner) : inner_(inner) {}
  std::shared_ptr<WebView> createWebView(const PLMRect& frame) override {
    std::shared_ptr<WebView> view = inner_->createWebView(frame);
    if (auto* webKitView = dynamic_cast<WebKitGTKWebView*>(view.get())) {
      webkit_settings_set_allow_file_access_from_file_urls(webkit_web_view_get_settings(webKitView->webKitWebView()),
                                                           TRUE);
    }
    return view;
  }

 private:
  WebViewFactory* inner_;
};

// The long WebM of (e) at `path`, made once per run (every process of the run links it into its
// own sandbox).
void makeLongClip(const std::string& path) {
  const std::string command = "gst-launch-1.0 -q videotestsrc num-buffers=1800 pattern=snow ! "
                              "video/x-raw,width=320,height=240,framerate=30/1 ! "
                              "vp8enc target-bitrate=8000000 deadline=1 ! webmmux ! filesink location='" + path + "'";
  if (std::system(command.c_str()) != 0) fail("cannot make the WebM (needs gst-launch-1.0 with vp8enc and webmmux)");
}

// The page script of (e) and (e0): a muted <video> of `url` until canplay, six seeks, and with
// `play` 2 s of playing; fills e2e.results[key] with {ms: time to canplay, seekMs: the median
// seek, duration}.
std::string videoScript(const std::string& key, const std::string& url, bool play) {
  const std::string slot = "e2e.results[" + Json(key).dump() + "]";
  return slot + " = {done: false}; (async () => {"
         "const t0 = performance.now(); const v = document.createElement('video'); v.muted = true;"
         "const ready = new Promise((resolve, reject) => { v.addEventListener('canplay', resolve, {once: true});"
         "  v.onerror = () => reject(new Error('media error ' + (v.error && v.error.code))); });"
         "v.src = " + Json(url).dump() + "; document.body.appendChild(v); await ready;"
         "const ms = performance.now() - t0; const seeks = [];"
         "for (const f of [0.9, 0.1, 0.5, 0.75, 0.25, 0.6]) { const s = performance.now();"
         "  const seeked = new Promise((resolve) => v.addEventListener('seeked', resolve, {once: true}));"
         "  v.currentTime = v.duration * f; await seeked; seeks.push(performance.now() - s); }"
         "if (" + (play ? "true" : "false") + ") { await v.play(); await new Promise((r) => setTimeout(r, 2000)); v.pause(); }"
         "const duration = v.duration; v.removeAttribute('src'); v.load(); v.remove();"
         "seeks.sort((a, b) => a - b);"
         "Object.assign(" + slot + ", {ms, seekMs: seeks[3], duration, done: true});"
         "})().catch((e) => Object.assign(" + slot + ", {error: String(e), done: true}))";
}

// A host with the File service on a private sandbox holding a 16 MiB file of random bytes.
class FileBenchHost {
 public:
  FileBenchHost() {
    static int counter = 0;
    root_ = fs::temp_directory_path() / ("pelmora-file-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::create_directories(root_);
  }
  ~FileBenchHost() {
    host_.reset();
    std::error_code error;
    fs::remove_all(root_, error);
  }

  // `clip`: the long WebM to link into the sandbox as long.webm (none: no video measurement).
  void start(const std::string& clip = {}) {
    host_ = std::make_unique<E2EHost>(kBenchConfig);
    sandbox_.emplace((root_ / "home").string(), host_->packagePath());
    if (!sandbox_->ensureCreated()) fail("cannot make the sandbox");
    bigPath = sandbox_->documentsDirectory() + "/big.bin";
    outPath = sandbox_->documentsDirectory() + "/out.bin";
    {
      std::vector<std::uint8_t> bytes(kFileSize);
      std::mt19937 random(20261218);
      for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t word = random();
        std::memcpy(&bytes[i], &word, 4);
      }
      bigChecksum = fnv1a(bytes.data(), bytes.size());
      FILE* file = std::fopen(bigPath.c_str(), "wb");
      if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) fail("cannot write big.bin");
      std::fclose(file);
    }
    hugePath = sandbox_->documentsDirectory() + "/huge.bin";
    {
      std::error_code error;
      fs::resize_file(fs::path(hugePath), kHugeFileSize, error);  // sparse: nothing stored
      if (!fs::exists(hugePath)) {
        std::FILE* made = std::fopen(hugePath.c_str(), "wb");
        if (made) std::fclose(made);
        fs::resize_file(fs::path(hugePath), kHugeFileSize, error);
      }
      if (error) fail("cannot make huge.bin");
    }
    if (!clip.empty()) {
      const fs::path linked = fs::path(sandbox_->documentsDirectory()) / "long.webm";
      std::error_code error;
      fs::create_hard_link(clip, linked, error);
      if (error && !fs::copy_file(clip, linked, error)) fail("cannot put the WebM into the sandbox");
    }
    factory_ = std::make_unique<FileAccessWebViewFactory>(host_->platform.webViewFactory);
    host_->platform.webViewFactory = factory_.get();
    host_->platform.fileManager = &fileManager_;
    host_->platform.sandbox = &*sandbox_;
    host_->recreateController();
    if (!host_->start()) fail("the page did not load");

    floor_.view = host_->webView().webKitWebView();
    floor_.inputPath = bigPath;
    floor_.outputPath = outPath;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(floor_.view);
    webkit_user_content_manager_register_script_message_handler(content, "fileFloorRead");
    webkit_user_content_manager_register_script_message_handler(content, "fileFloorWrite");
    g_signal_connect(content, "script-message-received::fileFloorRead", G_CALLBACK(Floor::read), &floor_);
    g_signal_connect(content, "script-message-received::fileFloorWrite", G_CALLBACK(Floor::write), &floor_);

    Json prepared = result("prepare", "e2e.results.prepare = {done: false}; "
                                      "fileBench.prepare(" + std::to_string(kFileSize) + ").then("
                                      "(v) => Object.assign(e2e.results.prepare, v, {done: true}), "
                                      "(e) => Object.assign(e2e.results.prepare, {error: String(e), done: true}))");
    if (prepared.contains("error")) fail("prepare: " + prepared.dump());
    bigURL = prepared["bigURL"].get<std::string>();
    bigFileURL = prepared["bigNativeURL"].get<std::string>();
    hugeURL = bigURL.substr(0, bigURL.rfind('/') + 1) + "huge.bin";
    hugeFileURL = bigFileURL.substr(0, bigFileURL.rfind('/') + 1) + "huge.bin";
    clipURL = bigURL.substr(0, bigURL.rfind('/') + 1) + "long.webm";
    clipFileURL = bigFileURL.substr(0, bigFileURL.rfind('/') + 1) + "long.webm";
    payloadChecksum = prepared["payloadChecksum"].get<std::uint32_t>();
  }

  // Starts `script`, which fills e2e.results[key], and answers that result once done.
  Json result(const std::string& key, const std::string& script) {
    host_->evaluate(script + "; 'started'");
    const std::string slot = "e2e.results['" + key + "']";
    // Polled seldom, so that the polls hardly compete with what is timed.
    if (!host_->waitFor(slot + " && " + slot + ".done", kWaitSeconds, 0.05)) fail(key + " did not finish");
    return Json::parse(host_->json(slot), nullptr, false);
  }

  // One timed measurement: its milliseconds; checks what arrived.
  double measure(const std::string& key, const std::string& script, bool verify = false) {
    Json r = result(key, script);
    if (r.contains("error")) fail(key + ": " + r["error"].dump());
    if (r["bytes"] != kFileSize) fail(key + ": " + r.dump() + " is not the whole file");
    if (verify && r.contains("checksum") && r["checksum"] != bigChecksum) fail(key + ": the bytes differ from the file's");
    return r["ms"].get<double>();
  }

  // Whether the page has the byte channel of the web process extension.
  bool hasByteChannel() { return host_->evaluate("typeof window.pelmoraByteChannel") == std::optional<std::string>("object"); }

  void checkWritten(const std::string& what) {
    const std::vector<std::uint8_t> written = readAll(outPath);
    if (written.size() != kFileSize || fnv1a(written.data(), written.size()) != payloadChecksum) {
      fail(what + ": the file on disk is not what the page sent");
    }
  }

  // One streamed read of `url`: the milliseconds to the first chunk; with `whole`, checks that
  // every byte of the 1 GiB file arrived.
  double stream(const std::string& key, const std::string& url, bool whole) {
    Json r = result(key, "fileBench.stream('" + key + "', " + Json(url).dump() + ", " + (whole ? "true" : "false") + ")");
    if (r.contains("error")) fail(key + ": " + r["error"].dump());
    if (whole && r["bytes"] != kHugeFileSize) fail(key + ": " + r.dump() + " is not the whole file");
    return r["ms"].get<double>();
  }

  // (e) and (e0): the time to canplay and the median seek, in ms.
  std::pair<double, double> video(const std::string& key, const std::string& url, bool play) {
    Json r = result(key, videoScript(key, url, play));
    if (r.contains("error")) fail(key + ": " + r["error"].dump());
    if (r["duration"].get<double>() < 50) fail(key + ": " + r.dump() + " is not the whole clip");
    return {r["ms"].get<double>(), r["seekMs"].get<double>()};
  }

  std::string bigPath;
  std::string clipURL;
  std::string clipFileURL;
  std::string hugePath;
  std::string hugeURL;
  std::string hugeFileURL;
  std::string outPath;
  std::string bigURL;
  std::string bigFileURL;
  std::uint32_t bigChecksum = 0;
  std::uint32_t payloadChecksum = 0;

 private:
  fs::path root_;
  FileManagerPosix fileManager_;
  std::optional<SandboxDirectories> sandbox_;
  std::unique_ptr<FileAccessWebViewFactory> factory_;
  std::unique_ptr<E2EHost> host_;
  Floor floor_;
};

std::string jsString(const std::string& text) { return Json(text).dump(); }

// The child process of a memory measurement: one read ("read": readAsArrayBuffer, "floor":
// the Base64 evaluation; "stream": the 1 GiB stream; "video", "video-file": (e), (e0) with
// playing) after start-up; prints the peak above idle in KiB.
int measureMemory(const std::string& kind, const std::string& clip) {
  FileBenchHost bench;
  bench.start(clip);
  runFor(0.5);  // let start-up settle
  const bool reset = resetPeakMemory();
  const long idle = statusKiB("VmRSS");
  const long peakBefore = statusKiB("VmHWM");
  if (kind == "read") {
    bench.measure("memory", "fileBench.read('memory')");
  } else if (kind == "stream") {
    bench.stream("memory", bench.hugeURL, true);
  } else if (kind == "video") {
    bench.video("memory", bench.clipURL, true);
  } else if (kind == "video-file") {
    bench.video("memory", bench.clipFileURL, true);
  } else {
    bench.measure("memory", "fileBench.floorRead('memory')");
  }
  const long peak = statusKiB("VmHWM");
  std::printf("memory_idle_kib: %ld\nmemory_peak_kib: %ld\nmemory_peak_reset: %d\nmemory_peak_before_kib: %ld\n", idle,
              peak, reset ? 1 : 0, peakBefore);
  return 0;
}

// The environment setting that turns the web process extension off, before a command.
constexpr char kWithoutExtension[] = "PELMORA_WEB_PROCESS_EXTENSIONS_DIR= ";

// Runs this program again as `--memory=KIND`; the peak above idle in KiB, median of the runs.
double memoryAboveIdle(const char* self, const std::string& kind, bool withoutExtension = false,
                       const std::string& clip = {}) {
  std::vector<double> deltas;
  for (int run = 0; run < kMemoryRuns; ++run) {
    const std::string command = std::string(withoutExtension ? kWithoutExtension : "") + "'" + self +
                                "' --memory=" + kind + (clip.empty() ? "" : " '--clip=" + clip + "'") + " 2>/dev/null";
    FILE* child = ::popen(command.c_str(), "r");
    if (!child) fail("cannot start the memory measurement");
    std::map<std::string, long> values;
    char line[256];
    while (std::fgets(line, sizeof line, child)) {
      char name[64];
      long value = 0;
      if (std::sscanf(line, "%63[a-z_]: %ld", name, &value) == 2) values[name] = value;
    }
    if (::pclose(child) != 0 || !values.contains("memory_peak_kib")) fail("the memory measurement failed");
    if (!values["memory_peak_reset"]) {
      std::fprintf(stderr, "note: the peak could not be reset; start-up's peak may hide the read's\n");
    }
    deltas.push_back(static_cast<double>(values["memory_peak_kib"] - values["memory_idle_kib"]));
  }
  return median(deltas);
}

// Runs this program again as `--only=NAME` with the extension off; NAME's median in ms.
double timedWithoutExtension(const char* self, const std::string& name, int rounds) {
  const std::string command = std::string(kWithoutExtension) + "'" + self + "' --only=" + name + " " +
                              std::to_string(rounds) + " 2>/dev/null";
  FILE* child = ::popen(command.c_str(), "r");
  if (!child) fail("cannot start the run without the extension");
  double ms = -1;
  char line[256];
  const std::string prefix = name + "_ms: ";
  while (std::fgets(line, sizeof line, child)) {
    if (std::strncmp(line, prefix.c_str(), prefix.size()) == 0) ms = std::strtod(line + prefix.size(), nullptr);
  }
  if (::pclose(child) != 0 || ms < 0) fail("the run without the extension failed");
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "No display: run the benchmark under xvfb-run -a.\n");
    return 77;
  }
  // The bridge's own log lines would time the terminal, not the transfer.
  struct QuietLog final : Log {
    void write(std::string_view) override {}
  } quiet;
  setLogSink(&quiet);

  int rounds = kDefaultRounds;
  std::string only;  // --only=NAME: that measurement alone, for profiling
  std::string memory;
  std::string clip;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--memory=")) {
      memory = arg.substr(9);
      continue;
    }
    if (arg.starts_with("--clip=")) {
      clip = arg.substr(7);
      continue;
    }
    if (arg.starts_with("--only=")) {
      only = arg.substr(7);
      continue;
    }
    rounds = std::max(1, std::atoi(argv[i]));
  }
  if (!memory.empty()) return measureMemory(memory, clip);

  // The long WebM of (e), shared by this process and its memory measurements.
  clip = (fs::temp_directory_path() / ("pelmora-file-bench-" + std::to_string(::getpid()) + ".webm")).string();
  static std::string clipToRemove;
  clipToRemove = clip;
  std::atexit([] { std::remove(clipToRemove.c_str()); });
  makeLongClip(clip);

  FileBenchHost bench;
  bench.start(clip);
  const std::string plmfile = jsString(bench.bigURL);
  const std::string fileURL = jsString(bench.bigFileURL);

  struct Measurement {
    const char* name;
    std::function<std::string(const std::string& key, bool verify)> script;
    std::vector<double> ms;
  };
  const auto flag = [](bool verify) { return std::string(verify ? "true" : "false"); };
  std::vector<Measurement> measurements = {
      {"a0", [&](const std::string& key, bool v) { return "fileBench.floorRead('" + key + "', " + flag(v) + ")"; }, {}},
      {"a", [&](const std::string& key, bool v) { return "fileBench.read('" + key + "', " + flag(v) + ")"; }, {}},
      {"b0", [&](const std::string& key, bool) { return "fileBench.floorWrite('" + key + "')"; }, {}},
      {"b", [&](const std::string& key, bool) { return "fileBench.write('" + key + "')"; }, {}},
      {"c0", [&](const std::string& key, bool v) { return "fileBench.fetch('" + key + "', " + fileURL + ", " + flag(v) + ")"; }, {}},
      {"c", [&](const std::string& key, bool v) { return "fileBench.fetch('" + key + "', " + plmfile + ", " + flag(v) + ")"; }, {}},
  };
  if (!only.empty()) {
    std::erase_if(measurements, [&](const Measurement& m) { return m.name != only; });
    if (measurements.empty()) fail("no measurement named " + only);
  }
  // Round 0 warms up and checks every byte; its times are not counted.
  for (int round = 0; round <= rounds; ++round) {
    for (Measurement& m : measurements) {
      const std::string key = std::string(m.name) + "_" + std::to_string(round);
      const bool verify = round == 0;
      const double ms = bench.measure(key, m.script(key, verify), verify);
      if (verify && m.name[0] == 'b') bench.checkWritten(m.name);
      if (round > 0) m.ms.push_back(ms);
    }
  }
  std::map<std::string, double> t;
  for (const Measurement& m : measurements) t[m.name] = median(m.ms);
  if (!only.empty()) {
    std::printf("%s_ms: %.1f\n", only.c_str(), t[only]);
    return 0;
  }

  // (d) and (d0): time to first byte of the 1 GiB file, interleaved, median of the rounds.
  std::vector<double> ttfbPlmfile;
  std::vector<double> ttfbFile;
  for (int round = 0; round <= rounds; ++round) {
    const double file = bench.stream("d0_" + std::to_string(round), bench.hugeFileURL, false);
    const double plmfile = bench.stream("d_" + std::to_string(round), bench.hugeURL, false);
    if (round > 0) {
      ttfbFile.push_back(file);
      ttfbPlmfile.push_back(plmfile);
    }
  }
  const double firstBytePlmfile = median(ttfbPlmfile);
  const double firstByteFile = median(ttfbFile);
  const double memoryStream = memoryAboveIdle(argv[0], "stream") / 1024.0;

  // (e) and (e0): the long WebM played by its plmfile: and its file: URL, interleaved.
  std::vector<double> canplayPlmfile, canplayFile, seekPlmfile, seekFile;
  for (int round = 0; round <= rounds; ++round) {
    const auto [fileReady, fileSeek] = bench.video("e0_" + std::to_string(round), bench.clipFileURL, false);
    const auto [plmfileReady, plmfileSeek] = bench.video("e_" + std::to_string(round), bench.clipURL, false);
    if (round > 0) {
      canplayFile.push_back(fileReady);
      seekFile.push_back(fileSeek);
      canplayPlmfile.push_back(plmfileReady);
      seekPlmfile.push_back(plmfileSeek);
    }
  }
  const double videoReadyPlmfile = median(canplayPlmfile);
  const double videoReadyFile = median(canplayFile);
  const double videoSeekPlmfile = median(seekPlmfile);
  const double videoSeekFile = median(seekFile);
  const double memoryVideo = memoryAboveIdle(argv[0], "video", false, clip) / 1024.0;
  const double memoryVideoFile = memoryAboveIdle(argv[0], "video-file", false, clip) / 1024.0;

  const double memoryRead = memoryAboveIdle(argv[0], "read") / 1024.0;
  const double memoryReadBase64 = memoryAboveIdle(argv[0], "read", true) / 1024.0;
  const double memoryFloor = memoryAboveIdle(argv[0], "floor") / 1024.0;
  t["a64"] = timedWithoutExtension(argv[0], "a", rounds);
  t["b64"] = timedWithoutExtension(argv[0], "b", rounds);
  const bool channel = bench.hasByteChannel();
  const double sizeMiB = kFileSize / 1048576.0;

  std::printf("WebKitGTK %u.%u.%u, a %.0f MiB file, median of %d rounds (times in the page, ms)\n",
              webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version(), sizeMiB, rounds);
  std::printf("(a0) floor: Base64 evaluated into a page ArrayBuffer      %8.1f ms\n", t["a0"]);
  const auto mbps = [&](double ms) { return kFileSize / 1e6 / (ms / 1000.0); };
  std::printf("     the page %s the byte channel\n", channel ? "has" : "does NOT have");
  std::printf("(a)  readAsArrayBuffer, byte channel                      %8.1f ms   (a)/(a0) = %.3f  (goal <= 0.1)"
              "  %6.0f MB/s\n",
              t["a"], t["a"] / t["a0"], mbps(t["a"]));
  std::printf("(a64) readAsArrayBuffer, Base64 (extension off)           %8.1f ms   (a64)/(a0) = %.2f (goal <= 1.5)"
              "  %6.0f MB/s\n",
              t["a64"], t["a64"] / t["a0"], mbps(t["a64"]));
  std::printf("(b0) floor: Base64 posted by the page, decoded, written   %8.1f ms\n", t["b0"]);
  std::printf("(b)  write of an ArrayBuffer, byte channel               %8.1f ms   (b)/(b0) = %.3f  (goal <= 0.1)"
              "  %6.0f MB/s\n",
              t["b"], t["b"] / t["b0"], mbps(t["b"]));
  std::printf("(b64) write of an ArrayBuffer, Base64 (extension off)     %8.1f ms   (b64)/(b0) = %.2f (goal <= 1.5)"
              "  %6.0f MB/s\n",
              t["b64"], t["b64"] / t["b0"], mbps(t["b64"]));
  std::printf("(c0) fetch() of the file: URL                             %8.1f ms\n", t["c0"]);
  std::printf("(c)  fetch() of the plmfile URL                           %8.1f ms   (c)/(c0) = %.2f  (goal <= 1.3)\n",
              t["c"], t["c"] / t["c0"]);
  std::printf("host peak memory above idle, one read (median of %d fresh processes):\n", kMemoryRuns);
  std::printf("     readAsArrayBuffer, byte channel %.1f MiB = %.2f x the file (goal <= 1.5);  Base64 %.1f MiB = %.2f x;"
              "  floor %.1f MiB = %.2f x\n",
              memoryRead, memoryRead / sizeMiB, memoryReadBase64, memoryReadBase64 / sizeMiB, memoryFloor,
              memoryFloor / sizeMiB);
  std::printf("(d0) first byte of a 1 GiB file by its file: URL           %8.1f ms\n", firstByteFile);
  std::printf("(d)  first byte of a 1 GiB file by its plmfile URL        %8.1f ms   (d)/(d0) = %.2f\n",
              firstBytePlmfile, firstBytePlmfile / firstByteFile);
  std::printf("     host peak memory above idle while the page streams all of it: %.1f MiB (goal <= 32)\n",
              memoryStream);
  std::printf("byte_channel: %d\n", channel ? 1 : 0);
  std::printf("(e0) <video> of a 60 MB WebM by its file: URL: canplay %8.1f ms, a seek %6.1f ms\n", videoReadyFile,
              videoSeekFile);
  std::printf("(e)  <video> of the WebM by its plmfile URL: canplay  %8.1f ms, a seek %6.1f ms   (e)/(e0) = %.2f, %.2f\n",
              videoReadyPlmfile, videoSeekPlmfile, videoReadyPlmfile / videoReadyFile, videoSeekPlmfile / videoSeekFile);
  std::printf("     host peak memory above idle while it loads, seeks and plays: %.1f MiB (goal <= 32); by file: %.1f MiB\n",
              memoryVideo, memoryVideoFile);
  std::printf("read_ms: %.1f\n", t["a"]);
  std::printf("read_base64_ms: %.1f\n", t["a64"]);
  std::printf("write_base64_ms: %.1f\n", t["b64"]);
  std::printf("read_base64_vs_floor_ratio: %.2f\n", t["a64"] / t["a0"]);
  std::printf("write_base64_vs_floor_ratio: %.2f\n", t["b64"] / t["b0"]);
  std::printf("read_base64_peak_memory_mib: %.1f\n", memoryReadBase64);
  std::printf("read_floor_ms: %.1f\n", t["a0"]);
  std::printf("write_ms: %.1f\n", t["b"]);
  std::printf("write_floor_ms: %.1f\n", t["b0"]);
  std::printf("fetch_plmfile_ms: %.1f\n", t["c"]);
  std::printf("fetch_file_ms: %.1f\n", t["c0"]);
  std::printf("read_vs_floor_ratio: %.2f\n", t["a"] / t["a0"]);
  std::printf("write_vs_floor_ratio: %.2f\n", t["b"] / t["b0"]);
  std::printf("write_vs_read_floor_ratio: %.2f\n", t["b"] / t["a0"]);
  std::printf("fetch_vs_file_ratio: %.2f\n", t["c"] / t["c0"]);
  std::printf("read_peak_memory_mib: %.1f\n", memoryRead);
  std::printf("read_peak_memory_vs_file_ratio: %.2f\n", memoryRead / sizeMiB);
  std::printf("floor_read_peak_memory_mib: %.1f\n", memoryFloor);
  std::printf("stream_1gib_first_byte_plmfile_ms: %.1f\n", firstBytePlmfile);
  std::printf("stream_1gib_first_byte_file_ms: %.1f\n", firstByteFile);
  std::printf("stream_1gib_first_byte_vs_file_ratio: %.2f\n", firstBytePlmfile / firstByteFile);
  std::printf("stream_1gib_peak_memory_mib: %.1f\n", memoryStream);
  std::printf("video_canplay_plmfile_ms: %.1f\n", videoReadyPlmfile);
  std::printf("video_canplay_file_ms: %.1f\n", videoReadyFile);
  std::printf("video_canplay_vs_file_ratio: %.2f\n", videoReadyPlmfile / videoReadyFile);
  std::printf("video_seek_plmfile_ms: %.1f\n", videoSeekPlmfile);
  std::printf("video_seek_file_ms: %.1f\n", videoSeekFile);
  std::printf("video_seek_vs_file_ratio: %.2f\n", videoSeekPlmfile / videoSeekFile);
  std::printf("video_peak_memory_mib: %.1f\n", memoryVideo);
  std::printf("video_file_peak_memory_mib: %.1f\n", memoryVideoFile);
  return 0;
}
