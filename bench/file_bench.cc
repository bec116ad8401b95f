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
//   (s0) floor of (a) and (b) in MB/s: the page's own slice() of 16 MiB it holds;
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
// Then the table of byte paths by size: each row a way bytes move between a file and the page
// (today: readAsArrayBuffer with Base64 in the bridge, fetch() of the plmfile URL, and a
// FileWriter write of an ArrayBuffer with Base64 in the bridge), each beside its floor, at 1 MiB,
// 16 MiB and 256 MiB: the time, MB/s and the ratio against the floor measured in the same run,
// and, in a fresh process per measurement, the host's and its web process's (WebKitWebProcess,
// a child of the host) peak memory above idle: VmHWM of /proc/PID/status after a reset through
// /proc/PID/clear_refs, or, where the reset is refused, the largest VmRSS sampled every 2 ms.
// A size a path refuses (a read larger than one result carries), or that does not finish within
// 90 s, is reported as such. Another byte path is one more row of bytePaths().
//
// Usage: xvfb-run -a file_bench [rounds, default 7] [--only=NAME,... of a0 a b0 b c0 c s0] [--table]
//   --table: the table alone; with --rows=NAME,... (read_channel, write_channel, read_plmfile, ...)
//   and --sizes=MIB,... (1, 16, 256) only those. FILE_BENCH_LOG=1 keeps the host's log lines.
// Ends with one `name: value` line per headline figure.

#include "e2e/e2e_host.h"
#include "support/process_stats.h"
#include "pelmora/base64.h"
#include "platform/linux/files/file_manager_posix.h"
#include "platform/linux/web_process/web_process_extensions.h"
#include "platform/linux/web_view/webkitgtk_compat.h"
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
// A measurement of the table that takes longer counts as not finished (its path is left out
// at that size from then on).
constexpr double kTableWaitSeconds = 90;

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

// A field of /proc/PID/status in KiB (VmRSS, VmHWM), or -1.
long processStatusKiB(pid_t pid, const char* field) {
  const std::string file = "/proc/" + std::to_string(pid) + "/status";
  FILE* status = std::fopen(file.c_str(), "r");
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

// The same of this process.
long statusKiB(const char* field) { return processStatusKiB(::getpid(), field); }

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
  std::map<std::size_t, std::string> sizedPaths;  // the table's files by size

  static void evaluate(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  static void read(WebKitUserContentManager*, webkitgtk_compat::ScriptMessage* message, gpointer data) {
    auto* floor = static_cast<Floor*>(data);
    static constexpr char kPrefix[] = "fileBench.landed(fileBench.decode('";
    static constexpr char kSuffix[] = "'))";
    // A size posted picks the file of the table's row; anything else reads the 16 MiB file.
    std::string path = floor->inputPath;
    if (JSCValue* value = webkitgtk_compat::scriptMessageValue(message); value && jsc_value_is_number(value)) {
      auto found = floor->sizedPaths.find(static_cast<std::size_t>(jsc_value_to_double(value)));
      if (found != floor->sizedPaths.end()) path = found->second;
    }
    std::string script;
    {
      const std::vector<std::uint8_t> bytes = readAll(path);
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

  // Files of random bytes of each size for the table (and, with `payloads`, ArrayBuffers of each
  // size in the page for the writes); their URLs and checksums go into `sized`.
  void prepareSizes(const std::vector<std::size_t>& sizes, bool payloads) {
    std::string list;
    for (std::size_t size : sizes) {
      SizedFile file;
      file.path = sandbox_->documentsDirectory() + "/sized_" + std::to_string(size) + ".bin";
      std::vector<std::uint8_t> bytes(size);
      std::mt19937 random(static_cast<unsigned>(size));
      for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        const std::uint32_t word = random();
        std::memcpy(&bytes[i], &word, 4);
      }
      file.checksum = fnv1a(bytes.data(), bytes.size());
      FILE* out = std::fopen(file.path.c_str(), "wb");
      if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) fail("cannot write " + file.path);
      std::fclose(out);
      floor_.sizedPaths[size] = file.path;
      sized[size] = file;
      list += (list.empty() ? "" : ",") + std::to_string(size);
    }
    Json prepared = result("prepare_sizes", "e2e.results.prepare_sizes = {done: false}; "
                                            "fileBench.prepareSizes([" + list + "], " + (payloads ? "true" : "false") +
                                            ").then((v) => Object.assign(e2e.results.prepare_sizes, {urls: v, done: true}), "
                                            "(e) => Object.assign(e2e.results.prepare_sizes, {error: String(e), done: true}))");
    if (prepared.contains("error")) fail("prepareSizes: " + prepared.dump());
    for (std::size_t size : sizes) {
      const Json& urls = prepared["urls"][std::to_string(size)];
      sized[size].url = urls["url"].get<std::string>();
      sized[size].fileURL = urls["nativeURL"].get<std::string>();
      sized[size].payloadChecksum = urls["payloadChecksum"].get<std::uint32_t>();
    }
  }

  // One measurement of the table: its milliseconds, or none when the path refused it (the
  // refusal's text in `refusal`). Checks the size, and with `verify` the bytes that arrived.
  std::optional<double> measureSized(const std::string& key, const std::string& script, std::size_t size, bool verify,
                                     std::string* refusal) {
    std::optional<Json> answered = resultWithin(key, script, kTableWaitSeconds);
    if (!answered) {
      if (refusal) *refusal = "did not finish within " + std::to_string(static_cast<int>(kTableWaitSeconds)) + " s";
      return std::nullopt;
    }
    Json& r = *answered;
    if (r.contains("error")) {
      if (refusal) *refusal = r["error"].get<std::string>();
      return std::nullopt;
    }
    if (r["bytes"] != size) fail(key + ": " + r.dump() + " is not the whole file");
    if (verify && r.contains("checksum") && r["checksum"] != sized[size].checksum) fail(key + ": the bytes differ from the file's");
    return r["ms"].get<double>();
  }

  // The output file emptied, so that what a write leaves can be compared with what was sent.
  void emptyOutput() {
    std::error_code error;
    fs::resize_file(fs::path(outPath), 0, error);
  }

  void checkWrittenSized(const std::string& what, std::size_t size) {
    const std::vector<std::uint8_t> written = readAll(outPath);
    if (written.size() != size || fnv1a(written.data(), written.size()) != sized[size].payloadChecksum) {
      fail(what + ": the file on disk is not what the page sent");
    }
  }

  struct SizedFile {
    std::string path;
    std::string url;
    std::string fileURL;
    std::uint32_t checksum = 0;
    std::uint32_t payloadChecksum = 0;
  };
  std::map<std::size_t, SizedFile> sized;

  // Starts `script`, which fills e2e.results[key], and answers that result once done.
  Json result(const std::string& key, const std::string& script) {
    std::optional<Json> r = resultWithin(key, script, kWaitSeconds);
    if (!r) fail(key + " did not finish");
    return *r;
  }

  // The same, or none when the result has not come within `seconds`.
  std::optional<Json> resultWithin(const std::string& key, const std::string& script, double seconds) {
    host_->evaluate(script + "; 'started'");
    const std::string slot = "e2e.results['" + key + "']";
    // Polled seldom, so that the polls hardly compete with what is timed.
    if (!host_->waitFor(slot + " && " + slot + ".done", seconds, 0.05)) return std::nullopt;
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

// (s0) floor of the byte paths' speed: the page's own copy of 16 MiB it holds (Uint8Array
// slice into a fresh buffer), what the page pays for any bytes that arrive in a new ArrayBuffer.
std::string pageSliceScript(const std::string& key) {
  const std::string size = std::to_string(kFileSize);
  return "(function () { const r = (e2e.results['" + key + "'] = { done: false });"
         " if (!fileBench.sliceSource) { const a = new Uint8Array(" + size + ");"
         " for (let i = 0; i < a.length; i += 4096) a[i] = i & 255; fileBench.sliceSource = a; }"
         " const started = performance.now(); const copy = fileBench.sliceSource.slice();"
         " r.ms = performance.now() - started; r.bytes = copy.byteLength; r.done = true; })()";
}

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

// Runs `command` (this program again, one measurement in a fresh process) and reads the
// `name: value` lines it prints; none when it fails.
std::optional<std::map<std::string, long>> childFigures(const std::string& command) {
  FILE* child = ::popen(command.c_str(), "r");
  if (!child) return std::nullopt;
  std::map<std::string, long> values;
  char line[256];
  while (std::fgets(line, sizeof line, child)) {
    char name[64];
    long value = 0;
    if (std::sscanf(line, "%63[a-z_]: %ld", name, &value) == 2) values[name] = value;
  }
  if (::pclose(child) != 0) return std::nullopt;
  return values;
}

// Runs this program again as `--memory=KIND`; the peak above idle in KiB, median of the runs.
double memoryAboveIdle(const char* self, const std::string& kind, bool withoutExtension = false,
                       const std::string& clip = {}) {
  std::vector<double> deltas;
  for (int run = 0; run < kMemoryRuns; ++run) {
    const std::string command = std::string(withoutExtension ? kWithoutExtension : "") + "'" + self +
                                "' --memory=" + kind + (clip.empty() ? "" : " '--clip=" + clip + "'") + " 2>/dev/null";
    std::optional<std::map<std::string, long>> figures = childFigures(command);
    if (!figures || !figures->contains("memory_peak_kib")) fail("the memory measurement failed");
    std::map<std::string, long>& values = *figures;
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

// ----- The table of byte paths by size -------------------------------------------------------


// Resets a process's VmHWM to its resident size; false where the kernel does not allow it.
bool resetPeakMemoryOf(pid_t pid) {
  const std::string file = "/proc/" + std::to_string(pid) + "/clear_refs";
  FILE* refs = std::fopen(file.c_str(), "w");
  if (!refs) return false;
  const bool written = std::fputs("5", refs) >= 0;
  return std::fclose(refs) == 0 && written;
}

// The web process of this host: a child process named WebKitWebProcess (its name in
// /proc/PID/stat is cut to 15 characters), or 0.
pid_t webProcessOfThisHost() {
  const pid_t self = ::getpid();
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    FILE* stat = std::fopen((entry.path() / "stat").c_str(), "r");
    if (!stat) continue;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    if (!read) continue;
    // "PID (COMM) STATE PPID ...": the name may hold spaces, so the fields after it are found
    // from its closing parenthesis.
    const char* open = std::strchr(line, '(');
    const char* close = std::strrchr(line, ')');
    if (!open || !close || close < open) continue;
    const std::string comm(open + 1, close);
    char state = 0;
    long parent = 0;
    if (std::sscanf(close + 1, " %c %ld", &state, &parent) != 2) continue;
    if (parent == self && comm.starts_with("WebKitWebProces")) return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

// The peak resident memory above idle of one process during a measurement: VmHWM after its
// reset when the kernel allows the reset, else the largest VmRSS sampled every 2 ms.
class PeakMemory {
 public:
  explicit PeakMemory(pid_t pid) : pid_(pid) {
    reset_ = resetPeakMemoryOf(pid_);
    idle_ = processStatusKiB(pid_, "VmRSS");
    sampled_ = idle_;
    source_ = g_timeout_add(2, [](gpointer data) -> gboolean {
      auto* self = static_cast<PeakMemory*>(data);
      self->sampled_ = std::max(self->sampled_, processStatusKiB(self->pid_, "VmRSS"));
      return G_SOURCE_CONTINUE;
    }, this);
  }
  ~PeakMemory() { g_source_remove(source_); }
  PeakMemory(const PeakMemory&) = delete;
  PeakMemory& operator=(const PeakMemory&) = delete;

  // The peak above idle in KiB, read now (at the end of the measurement).
  long aboveIdleKiB() {
    sampled_ = std::max(sampled_, processStatusKiB(pid_, "VmRSS"));
    const long peak = reset_ ? processStatusKiB(pid_, "VmHWM") : sampled_;
    return peak - idle_;
  }
  bool reset() const { return reset_; }

 private:
  pid_t pid_;
  bool reset_ = false;
  long idle_ = 0;
  long sampled_ = 0;
  guint source_ = 0;
};

constexpr std::size_t kMiB = 1u << 20;
constexpr std::size_t kTableSizes[] = {1 * kMiB, 16 * kMiB, 256 * kMiB};

// Rounds of the table at `size`: the largest size takes seconds a round.
int tableRounds(std::size_t size, int rounds) { return size >= 256 * kMiB ? std::min(rounds, 2) : rounds; }

// One row of the table: a way bytes move between a file and the page, and its floor. Each
// script starts one measurement of `size` bytes into e2e.results[key]. Another byte path is one
// more row.
struct BytePath {
  std::string name;   // in the `name: value` lines
  std::string title;  // in the table
  bool writes;        // page to file (the output file is emptied before and checked after)
  std::function<std::string(FileBenchHost&, const std::string& key, std::size_t size, bool verify)> path;
  std::string floorTitle;
  std::function<std::string(FileBenchHost&, const std::string& key, std::size_t size, bool verify)> floor;
};

// The byte path this process's page takes: the byte channel when the web process extension is
// there, else Base64 inside the bridge's JSON texts (the extension turned off).
bool usesByteChannel() { return !webProcessExtensionsDirectory().empty(); }

std::vector<BytePath> bytePaths() {
  const bool channel = usesByteChannel();
  const std::string via = channel ? "byte channel" : "Base64 in the bridge";
  const std::string suffix = channel ? "_channel" : "_base64";
  const auto flag = [](bool verify) { return std::string(verify ? "true" : "false"); };
  const auto call = [flag](const std::string& function) {
    return [function, flag](FileBenchHost&, const std::string& key, std::size_t size, bool verify) {
      return "fileBench." + function + "('" + key + "', " + std::to_string(size) + ", " + flag(verify) + ")";
    };
  };
  std::vector<BytePath> paths = {
      {"read" + suffix, "read: readAsArrayBuffer (" + via + ")", false, call("readSized"),
       "Base64 evaluated into a page ArrayBuffer", call("floorReadSized")},
      {"write" + suffix, "write: FileWriter write of an ArrayBuffer (" + via + ")", true, call("writeSized"),
       "Base64 posted by the page, decoded, written", call("floorWriteSized")},
  };
  // The plmfile fetch does not depend on the extension: measured in the first table only.
  if (channel) {
    paths.push_back(
      {"read_plmfile", "read: fetch() of the plmfile URL", false,
       [flag](FileBenchHost& bench, const std::string& key, std::size_t size, bool verify) {
         return "fileBench.fetch('" + key + "', " + jsString(bench.sized[size].url) + ", " + flag(verify) + ")";
       },
       "fetch() of the file: URL",
       [flag](FileBenchHost& bench, const std::string& key, std::size_t size, bool verify) {
         return "fileBench.fetch('" + key + "', " + jsString(bench.sized[size].fileURL) + ", " + flag(verify) + ")";
       }});
  }
  return paths;
}

std::string sizeName(std::size_t size) { return std::to_string(size / kMiB) + "mib"; }

// Runs one measurement of the table; the refusal's text when the path refused it.
std::optional<double> runCell(FileBenchHost& bench, const BytePath& row, bool floor, std::size_t size,
                              const std::string& key, bool verify, std::string* refusal) {
  if (row.writes) bench.emptyOutput();
  const std::string script = floor ? row.floor(bench, key, size, verify) : row.path(bench, key, size, verify);
  std::optional<double> ms = bench.measureSized(key, script, size, verify, refusal);
  if (ms && verify && row.writes) bench.checkWrittenSized(row.name, size);
  return ms;
}

// The child process of one memory measurement of the table ("ROW,SIZE,path|floor"): prints the
// host's and the web process's peak above idle in KiB.
int measureCellMemory(const std::string& spec) {
  const auto firstComma = spec.find(',');
  const auto secondComma = spec.find(',', firstComma + 1);
  if (firstComma == std::string::npos || secondComma == std::string::npos) fail("bad --memory-cell");
  const std::string rowName = spec.substr(0, firstComma);
  const std::size_t size = std::stoul(spec.substr(firstComma + 1, secondComma - firstComma - 1));
  const bool floor = spec.substr(secondComma + 1) == "floor";
  std::vector<BytePath> rows = bytePaths();
  auto row = std::find_if(rows.begin(), rows.end(), [&](const BytePath& r) { return r.name == rowName; });
  if (row == rows.end()) fail("no row named " + rowName);

  FileBenchHost bench;
  bench.start();
  bench.prepareSizes({size}, row->writes);
  const pid_t web = webProcessOfThisHost();
  if (web == 0) fail("the web process was not found");
  runFor(0.5);  // let start-up settle
  std::string refusal;
  std::optional<double> ms;
  long host = 0;
  long page = 0;
  bool reset = false;
  {
    PeakMemory hostPeak(::getpid());
    PeakMemory webPeak(web);
    ms = runCell(bench, *row, floor, size, "memory", false, &refusal);
    host = hostPeak.aboveIdleKiB();
    page = webPeak.aboveIdleKiB();
    reset = hostPeak.reset() && webPeak.reset();
  }
  std::printf("cell_host_peak_kib: %ld\ncell_web_peak_kib: %ld\ncell_peak_reset: %d\ncell_refused: %d\n", host, page,
              reset ? 1 : 0, ms ? 0 : 1);
  return 0;
}

struct CellMemory {
  double hostMiB = 0;
  double webMiB = 0;
  bool reset = false;
};

// Runs this program again as `--memory-cell=...`: one fresh process per measurement.
CellMemory cellMemory(const char* self, const BytePath& row, std::size_t size, bool floor) {
  const std::string command = std::string("'") + self + "' --memory-cell=" + row.name + "," + std::to_string(size) + "," +
                              (floor ? "floor" : "path") + " 2>/dev/null";
  std::optional<std::map<std::string, long>> figures = childFigures(command);
  if (!figures || !figures->contains("cell_host_peak_kib")) fail("the memory measurement of " + row.name + " failed");
  std::map<std::string, long>& values = *figures;
  return {values["cell_host_peak_kib"] / 1024.0, values["cell_web_peak_kib"] / 1024.0, values["cell_peak_reset"] == 1};
}

struct Cell {
  std::optional<double> pathMs;  // none: the path refused this size
  std::string refusal;
  double floorMs = 0;
  CellMemory pathMemory;
  CellMemory floorMemory;
  // CPU time of the host and of its web process per measured round (ms), medians: which of the
  // two a path's time is spent in.
  double pathHostCpuMs = 0, pathWebCpuMs = 0, floorHostCpuMs = 0, floorWebCpuMs = 0;
};

// Times every row at every size, the rows and their floors interleaved round by round; then
// measures each one's memory in a fresh process; prints the table and its `name: value` lines.
// Which rows and sizes of the table run (--rows=NAME,... and --sizes=MIB,...; all without them).
std::string gTableRows, gTableSizes;

bool tableHas(const std::string& filter, const std::string& name) {
  return filter.empty() || ("," + filter + ",").find("," + name + ",") != std::string::npos;
}

void runTable(FileBenchHost& bench, const char* self, int rounds) {
  std::vector<BytePath> rows = bytePaths();
  std::erase_if(rows, [](const BytePath& row) { return !tableHas(gTableRows, row.name); });
  std::vector<std::size_t> tableSizes;
  for (std::size_t size : kTableSizes) {
    if (tableHas(gTableSizes, std::to_string(size / kMiB))) tableSizes.push_back(size);
  }
  std::map<std::pair<std::string, std::size_t>, Cell> cells;
  for (std::size_t size : tableSizes) {
    bench.prepareSizes({size}, true);
    std::map<std::string, std::vector<double>> pathTimes;
    std::map<std::string, std::vector<double>> floorTimes;
    std::map<std::string, std::vector<double>> pathHostCpu, pathWebCpu, floorHostCpu, floorWebCpu;
    const pid_t web = bench::webProcessOfThisHost();
    // Round 0 warms up and checks every byte; its times are not counted.
    for (int round = 0; round <= tableRounds(size, rounds); ++round) {
      for (const BytePath& row : rows) {
        for (const bool floor : {true, false}) {
          if (!floor && !cells[{row.name, size}].refusal.empty()) continue;  // refused or lost once
          const std::string key = "t_" + row.name + "_" + sizeName(size) + (floor ? "_floor_" : "_") + std::to_string(round);
          std::string refusal;
          const double hostBefore = bench::cpuSecondsOf(::getpid()), webBefore = bench::cpuSecondsOf(web);
          std::optional<double> ms = runCell(bench, row, floor, size, key, round == 0, &refusal);
          if (ms && round > 0) {
            (floor ? floorHostCpu : pathHostCpu)[row.name].push_back((bench::cpuSecondsOf(::getpid()) - hostBefore) * 1000);
            (floor ? floorWebCpu : pathWebCpu)[row.name].push_back((bench::cpuSecondsOf(web) - webBefore) * 1000);
          }
          if (!ms) {
            if (floor) fail(key + ": the floor failed: " + refusal);
            cells[{row.name, size}].refusal = refusal;
            continue;
          }
          if (round > 0) (floor ? floorTimes : pathTimes)[row.name].push_back(*ms);
        }
      }
    }
    for (const BytePath& row : rows) {
      Cell& cell = cells[{row.name, size}];
      cell.floorMs = median(floorTimes[row.name]);
      cell.floorHostCpuMs = median(floorHostCpu[row.name]);
      cell.floorWebCpuMs = median(floorWebCpu[row.name]);
      if (!pathTimes[row.name].empty()) {
        cell.pathMs = median(pathTimes[row.name]);
        cell.pathHostCpuMs = median(pathHostCpu[row.name]);
        cell.pathWebCpuMs = median(pathWebCpu[row.name]);
      }
    }
  }
  bool allReset = true;
  for (const BytePath& row : rows) {
    for (std::size_t size : tableSizes) {
      Cell& cell = cells[{row.name, size}];
      cell.floorMemory = cellMemory(self, row, size, true);
      if (cell.pathMs) cell.pathMemory = cellMemory(self, row, size, false);
      allReset = allReset && cell.floorMemory.reset && (!cell.pathMs || cell.pathMemory.reset);
    }
  }

  const auto mbPerSecond = [](std::size_t size, double ms) { return (size / 1e6) / (ms / 1000.0); };
  std::printf("\nByte paths by size (times in the page, median of %d rounds, %d at 256 MiB; MB = 10^6 bytes;\n"
              "peak memory above idle in MiB, one fresh process per measurement, %s):\n",
              rounds, tableRounds(256 * kMiB, rounds),
              allReset ? "VmHWM after its reset" : "largest VmRSS sampled every 2 ms where VmHWM could not be reset");
  std::printf("%-66s %6s %10s %9s %7s %10s %10s\n", "path (floor)", "size", "ms", "MB/s", "x floor", "host MiB",
              "web MiB");
  for (const BytePath& row : rows) {
    for (std::size_t size : tableSizes) {
      const Cell& cell = cells[{row.name, size}];
      const std::string sizeText = std::to_string(size / kMiB) + " MiB";
      if (cell.pathMs) {
        std::printf("%-66s %6s %10.1f %9.1f %7.2f %10.1f %10.1f\n", row.title.c_str(), sizeText.c_str(), *cell.pathMs,
                    mbPerSecond(size, *cell.pathMs), *cell.pathMs / cell.floorMs, cell.pathMemory.hostMiB,
                    cell.pathMemory.webMiB);
      } else {
        std::printf("%-66s %6s   %s\n", row.title.c_str(), sizeText.c_str(), cell.refusal.substr(0, 160).c_str());
      }
      std::printf("  floor: %-58s %6s %10.1f %9.1f %7s %10.1f %10.1f\n", row.floorTitle.c_str(), sizeText.c_str(),
                  cell.floorMs, mbPerSecond(size, cell.floorMs), "", cell.floorMemory.hostMiB, cell.floorMemory.webMiB);
    }
  }
  for (const BytePath& row : rows) {
    for (std::size_t size : tableSizes) {
      const Cell& cell = cells[{row.name, size}];
      const std::string prefix = row.name + "_" + sizeName(size);
      if (cell.pathMs) {
        std::printf("%s_ms: %.1f\n", prefix.c_str(), *cell.pathMs);
        std::printf("%s_mb_per_s: %.1f\n", prefix.c_str(), mbPerSecond(size, *cell.pathMs));
        std::printf("%s_vs_floor_ratio: %.2f\n", prefix.c_str(), *cell.pathMs / cell.floorMs);
        std::printf("%s_host_peak_mib: %.1f\n", prefix.c_str(), cell.pathMemory.hostMiB);
        std::printf("%s_web_peak_mib: %.1f\n", prefix.c_str(), cell.pathMemory.webMiB);
        std::printf("%s_host_cpu_ms: %.0f\n", prefix.c_str(), cell.pathHostCpuMs);
        std::printf("%s_web_cpu_ms: %.0f\n", prefix.c_str(), cell.pathWebCpuMs);
      } else {
        std::printf("%s_%s: 1\n", prefix.c_str(), cell.refusal.starts_with("did not finish") ? "did_not_finish" : "refused");
      }
      std::printf("%s_floor_ms: %.1f\n", prefix.c_str(), cell.floorMs);
      std::printf("%s_floor_mb_per_s: %.1f\n", prefix.c_str(), mbPerSecond(size, cell.floorMs));
      std::printf("%s_floor_host_peak_mib: %.1f\n", prefix.c_str(), cell.floorMemory.hostMiB);
      std::printf("%s_floor_web_peak_mib: %.1f\n", prefix.c_str(), cell.floorMemory.webMiB);
      std::printf("%s_floor_host_cpu_ms: %.0f\n", prefix.c_str(), cell.floorHostCpuMs);
      std::printf("%s_floor_web_cpu_ms: %.0f\n", prefix.c_str(), cell.floorWebCpuMs);
    }
  }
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
  if (!std::getenv("FILE_BENCH_LOG")) setLogSink(&quiet);  // FILE_BENCH_LOG=1 keeps the host's log lines

  int rounds = kDefaultRounds;
  std::string only;  // --only=NAME: that measurement alone, for profiling
  std::string memory;
  std::string clip;
  bool tableOnly = false;  // --table: the table of byte paths by size alone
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
    if (arg.starts_with("--memory-cell=")) return measureCellMemory(arg.substr(14));
    if (arg == "--table") {
      tableOnly = true;
      continue;
    }
    if (arg.starts_with("--rows=")) {
      gTableRows = arg.substr(7);
      continue;
    }
    if (arg.starts_with("--sizes=")) {
      gTableSizes = arg.substr(8);
      continue;
    }
    if (arg.starts_with("--only=")) {
      only = arg.substr(7);
      continue;
    }
    rounds = std::max(1, std::atoi(argv[i]));
  }
  if (!memory.empty()) return measureMemory(memory, clip);
  if (tableOnly) {
    FileBenchHost bench;
    bench.start();
    runTable(bench, argv[0], rounds);
    return 0;
  }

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
      {"s0", [&](const std::string& key, bool) { return pageSliceScript(key); }, {}},
  };
  if (!only.empty()) {
    const std::string wanted = "," + only + ",";
    std::erase_if(measurements, [&](const Measurement& m) { return wanted.find("," + std::string(m.name) + ",") == std::string::npos; });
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
    for (const Measurement& m : measurements) std::printf("%s_ms: %.1f\n", m.name, t[m.name]);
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
  std::printf("(s0) floor: the page's own slice() of 16 MiB                %8.1f ms  %6.0f MB/s\n", t["s0"],
              mbps(t["s0"]));
  std::printf("read_ms: %.1f\n", t["a"]);
  std::printf("read_mb_per_s: %.0f\n", mbps(t["a"]));
  std::printf("write_mb_per_s: %.0f\n", mbps(t["b"]));
  std::printf("page_slice_ms: %.1f\n", t["s0"]);
  std::printf("page_slice_mb_per_s: %.0f\n", mbps(t["s0"]));
  std::printf("read_vs_page_slice_ratio: %.2f\n", t["a"] / t["s0"]);
  std::printf("write_vs_page_slice_ratio: %.2f\n", t["b"] / t["s0"]);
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
  std::fflush(stdout);
  runTable(bench, argv[0], rounds);
  // The same table with the extension off: Base64 inside the bridge's texts.
  std::fflush(stdout);
  const std::string base64Table = std::string(kWithoutExtension) + "'" + argv[0] + "' --table " + std::to_string(rounds);
  if (std::system(base64Table.c_str()) != 0) std::printf("table_base64_did_not_finish: 1\n");
  return 0;
}
