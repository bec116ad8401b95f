// The barcode scanner's reach and costs:
//  - the corpus: 31 texts in the nine formats drawn by zint in 15 variants each (scale, quarter
//    turns, tilt, blur, noise, contrast, inverted, perspective; tests/fakes/zint_corpus.h). Per
//    format, the share the frame path reads (each frame shown to a fresh scan as a camera shows
//    it, 21 times, read when seven frames agree on the right text), beside zbarimg (zbar-tools)
//    and, for Data Matrix, dmtxread (dmtx-utils) on the same frames in the same run; wrong reads;
//    each second-pass step's reach and cost, and the order that reads most per millisecond;
//  - the frame path's frames per second in the worst case (no code in view: every frame spends
//    its whole budget) on one core, against the first pass alone;
//  - the first pass (centred square, luminance, decode) on 720p frames holding each of the nine
//    formats and on frames holding no code, against zxing-cpp's ReadBarcode alone given the same
//    frames' centred square (as BGRA, which it turns grey itself) with the same hints: frames per
//    second on one core and the ratio of the two times; and, apart, against ReadBarcode over the
//    greyscale square already made (the decoding alone);
//  - the time from a code appearing in the test camera to the page's answer, in the real host
//    and web view: it includes the seven frames of agreement; the screen's 1.0 s opening delay
//    and the flip's 0.1 s restart delay are not in it and are reported apart;
//  - the QR encoding: picture, JPEG and atomic write, and the page's round trip for it.
//
//   xvfb-run -a build/bench/scanner_bench [ROUNDS] [--corpus-only]
//
// Ends with `name: value` lines.

#include "e2e/e2e_host.h"
#include "fakes/barcode_corpus.h"
#include "fakes/zint_corpus.h"
#include "base/log.h"
#include "platform/linux/camera/camera_gstreamer.h"
#include "platform/linux/files/file_manager_posix.h"
#include "platform/linux/camera/scanner_screen_gtk.h"
#include "platform/sandbox_directories.h"
#include "plugins/barcode_scanner/frame_decoding.h"
#include "plugins/barcode_scanner/qr_processor.h"
#include "plugins/barcode_scanner/second_pass.h"

#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using BenchClock = std::chrono::steady_clock;

double millisecondsSince(BenchClock::time_point start) {
  return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The same hints as the scanner's: the nine formats, local average, nothing more thorough.
ZXing::DecodeHints floorHints() {
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode | ZXing::BarcodeFormat::DataMatrix | ZXing::BarcodeFormat::UPCE |
                   ZXing::BarcodeFormat::UPCA | ZXing::BarcodeFormat::EAN8 | ZXing::BarcodeFormat::EAN13 |
                   ZXing::BarcodeFormat::Code128 | ZXing::BarcodeFormat::Code39 | ZXing::BarcodeFormat::ITF);
  hints.setTryHarder(false);
  hints.setTryRotate(false);
  hints.setBinarizer(ZXing::Binarizer::LocalAverage);
  return hints;
}

struct FramePathFigure {
  std::string name;
  double pathMs = 0;
  double floorMs = 0;        // ReadBarcode given the frame's centred square as BGRA
  double decodeOnlyMs = 0;   // ReadBarcode over the greyscale square already made
  bool read = false;
};

// Rounds of `perRound` calls each, the two measured in turn; the medians of the round means.
FramePathFigure measureFramePath(const std::string& name, const testing::CorpusFrame& frame, int rounds,
                                 int rotation = 0) {
  const int perRound = 10;
  const ZXing::DecodeHints hints = floorHints();
  const LuminanceSquare square = luminanceSquare(frame.view(), rotation);
  const ZXing::ImageView image(square.bytes.data(), square.size, square.size, ZXing::ImageFormat::Lum);
  const CentredSquare crop = centredSquare(frame.width, frame.height);
  const ZXing::ImageView bgra = ZXing::ImageView(frame.bgra.data(), frame.width, frame.height, ZXing::ImageFormat::BGRX,
                                                 frame.width * 4)
                                    .cropped(crop.offsetX, crop.offsetY, crop.size, crop.size)
                                    .rotated(rotation);
  std::vector<double> path, floor, decodeOnly;
  FramePathFigure figure{name};
  figure.read = decodeFrame(frame.view(), rotation).has_value();
  for (int round = 0; round < rounds; ++round) {
    auto start = BenchClock::now();
    int found = 0;
    for (int i = 0; i < perRound; ++i) found += ZXing::ReadBarcode(bgra, hints).isValid() ? 1 : 0;
    floor.push_back(millisecondsSince(start) / perRound);
    start = BenchClock::now();
    for (int i = 0; i < perRound; ++i) found += ZXing::ReadBarcode(image, hints).isValid() ? 1 : 0;
    decodeOnly.push_back(millisecondsSince(start) / perRound);
    start = BenchClock::now();
    for (int i = 0; i < perRound; ++i) found += decodeFrame(frame.view(), rotation).has_value() ? 1 : 0;
    path.push_back(millisecondsSince(start) / perRound);
    if (found < 0) std::abort();  // keeps the calls
  }
  figure.pathMs = median(path);
  figure.floorMs = median(floor);
  figure.decodeOnlyMs = median(decodeOnly);
  return figure;
}


// The corpus --------------------------------------------------------------------------------

struct CorpusItem {
  const testing::CorpusText* text = nullptr;
  std::string variant;
};

struct ReferenceReading {
  bool zbarRead = false, zbarWrong = false;
  bool dmtxRead = false, dmtxWrong = false;
};

struct PathReading {
  bool firstPass = false;   // the first pass alone reads the right text
  bool answered = false;    // the scan answers the right text
  bool wrong = false;       // some frame read another text (or the answer was wrong)
  int framesToAnswer = 0;
  double slowestFrameMs = 0;
  std::vector<int> stepOutcome;  // per step: 1 right, -1 wrong, 0 nothing
  std::vector<double> stepMs;
};

std::vector<CorpusItem> corpusItems() {
  std::vector<CorpusItem> items;
  for (const auto& text : testing::zintCorpusTexts()) {
    const testing::ZintSymbol symbol = testing::zintSymbol(text.format, text.text);
    for (const auto& variant : testing::corpusVariants(symbol, text.format)) items.push_back({&text, variant.name});
  }
  return items;
}

testing::CorpusFrame drawItem(const CorpusItem& item) {
  const testing::ZintSymbol symbol = testing::zintSymbol(item.text->format, item.text->text);
  return testing::drawLabel(symbol, item.text->format,
                            testing::corpusVariant(symbol, item.text->format, item.variant).view);
}

void writePpm(const fs::path& path, const testing::CorpusFrame& frame) {
  std::string bytes = "P6\n" + std::to_string(frame.width) + " " + std::to_string(frame.height) + "\n255\n";
  bytes.reserve(bytes.size() + frame.bgra.size() / 4 * 3);
  for (std::size_t i = 0; i < frame.bgra.size(); i += 4) {
    bytes.push_back(static_cast<char>(frame.bgra[i + 2]));
    bytes.push_back(static_cast<char>(frame.bgra[i + 1]));
    bytes.push_back(static_cast<char>(frame.bgra[i]));
  }
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool anyLineIs(const std::string& output, const std::string& text) {
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    if (output.compare(start, end - start, text) == 0) return true;
    start = end + 1;
  }
  return false;
}

// zbarimg on every frame, and dmtxread on the Data Matrix ones, several frames at a time.
// zbar reports UPC-A and UPC-E as EAN-13 unless they are enabled by name.
std::vector<ReferenceReading> readReferences(const std::vector<CorpusItem>& items, const fs::path& folder) {
  std::vector<ReferenceReading> readings(items.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < items.size(); i = next++) {
      const fs::path file = folder / ("frame" + std::to_string(i) + ".ppm");
      writePpm(file, drawItem(items[i]));
      const std::string& expected = items[i].text->text;
      const testing::ProgramRun zbar =
          testing::runProgram({"zbarimg", "-q", "--raw", "-Supca.enable", "-Supce.enable", file.string()});
      readings[i].zbarRead = anyLineIs(zbar.out, expected);
      readings[i].zbarWrong = !readings[i].zbarRead && !zbar.out.empty();
      if (items[i].text->format == "DATA_MATRIX") {
        const testing::ProgramRun dmtx = testing::runProgram({"dmtxread", "-N1", "-m", "5000", file.string()});
        std::string read = dmtx.out;
        while (!read.empty() && read.back() == '\n') read.pop_back();
        readings[i].dmtxRead = read == expected;
        readings[i].dmtxWrong = !read.empty() && read != expected;
      }
      std::error_code error;
      fs::remove(file, error);
    }
  };
  std::vector<std::thread> workers;
  const unsigned count = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  for (unsigned i = 0; i < count; ++i) workers.emplace_back(work);
  for (auto& worker : workers) worker.join();
  return readings;
}

constexpr int kShownFrames = 21;  // 0.7 s of a 30 frames per second camera

PathReading readWithFramePath(const CorpusItem& item) {
  const testing::CorpusFrame frame = drawItem(item);
  const std::string& expected = item.text->text;
  PathReading reading;
  const auto first = decodeFrame(frame.view(), 0);
  reading.firstPass = first && first->text == expected;
  if (first && first->text != expected) reading.wrong = true;
  // Each step alone over the whole frame, for its reach and cost.
  const LuminanceImage whole = wholeFrameLuminance(frame.view());
  for (const SecondPassStep step : secondPassOrder()) {
    // Each step makes the pictures it reads itself, as the first step to need them does.
    SecondPassImages images(whole);
    const auto start = BenchClock::now();
    const auto read = runSecondPassStep(step, images);
    reading.stepMs.push_back(millisecondsSince(start));
    reading.stepOutcome.push_back(!read ? 0 : read->text == expected ? 1 : -1);
  }
  // The scan: one frame after another, seven agreeing reads answer.
  FrameDecoder decoder;
  std::deque<std::string> window;
  for (int shown = 1; shown <= kShownFrames && !reading.answered; ++shown) {
    const auto start = BenchClock::now();
    const auto read = decoder.decode(frame.view(), 0);
    reading.slowestFrameMs = std::max(reading.slowestFrameMs, millisecondsSince(start));
    if (!read) continue;
    if (read->text != expected) reading.wrong = true;
    window.push_back(read->text);
    if (window.size() > 7) window.pop_front();
    if (window.size() == 7 && std::all_of(window.begin(), window.end(), [&](const std::string& t) { return t == window.front(); })) {
      reading.answered = window.front() == expected;
      if (!reading.answered) reading.wrong = true;
      reading.framesToAnswer = shown;
      break;
    }
  }
  return reading;
}

struct Tally {
  int frames = 0, path = 0, firstPass = 0, zbar = 0, dmtx = 0, reference = 0, pathWrong = 0, referenceWrong = 0;
  void add(const PathReading& path, const ReferenceReading& references) {
    ++frames;
    this->path += path.answered;
    firstPass += path.firstPass;
    zbar += references.zbarRead;
    dmtx += references.dmtxRead;
    reference += references.zbarRead || references.dmtxRead;
    pathWrong += path.wrong;
    referenceWrong += references.zbarWrong || references.dmtxWrong;
  }
};

double share(int part, int whole) { return whole == 0 ? 0 : static_cast<double>(part) / whole; }

// The frame path's frames per second when no code is in view, so that every frame spends its
// whole budget; `budget` zero gives the first pass alone.
double framesPerSecondWithoutCode(std::chrono::microseconds budget, int frames) {
  const testing::CorpusFrame empty = testing::emptyCorpusFrame();
  FrameDecoder decoder(budget);
  for (int i = 0; i < 10; ++i) decoder.decode(empty.view(), 0);  // the step costs are learnt
  const auto start = BenchClock::now();
  for (int i = 0; i < frames; ++i) {
    if (decoder.decode(empty.view(), 0)) std::abort();
  }
  return frames * 1000.0 / millisecondsSince(start);
}

struct CorpusFigures {
  std::map<std::string, Tally> byFormat;
  Tally overall;
  double worstFps = 0, firstPassFps = 0, slowestFrameMs = 0;
};

CorpusFigures measureCorpus() {
  CorpusFigures figures;
  const std::vector<CorpusItem> items = corpusItems();
  const fs::path folder = fs::temp_directory_path() / ("pelmora-scanner-corpus-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const auto referencesStart = BenchClock::now();
  const std::vector<ReferenceReading> references = readReferences(items, folder);
  std::error_code error;
  fs::remove_all(folder, error);
  std::printf("references over %zu frames: %.1f s\n", items.size(), millisecondsSince(referencesStart) / 1000);

  std::vector<PathReading> readings;
  for (const auto& item : items) readings.push_back(readWithFramePath(item));
  const auto& order = secondPassOrder();
  std::printf("\n%-12s %-13s %-5s %-6s %-5s %-5s %s\n", "format", "variant", "first", "answer", "zbar", "dmtx",
              "steps (+ right, x wrong)");
  for (std::size_t i = 0; i < items.size(); ++i) {
    const PathReading& path = readings[i];
    std::string steps;
    for (std::size_t k = 0; k < order.size(); ++k) steps += path.stepOutcome[k] > 0 ? '+' : path.stepOutcome[k] < 0 ? 'x' : '.';
    std::printf("%-12s %-13s %-5s %-6s %-5s %-5s %s%s\n", items[i].text->format.c_str(), items[i].variant.c_str(),
                path.firstPass ? "yes" : "-", path.answered ? std::to_string(path.framesToAnswer).c_str() : "-",
                references[i].zbarRead ? "yes" : references[i].zbarWrong ? "WRONG" : "-",
                references[i].dmtxRead ? "yes" : references[i].dmtxWrong ? "WRONG" : "-", steps.c_str(),
                path.wrong ? "  WRONG READ" : "");
    figures.byFormat[items[i].text->format].add(path, references[i]);
    figures.overall.add(path, references[i]);
    figures.slowestFrameMs = std::max(figures.slowestFrameMs, path.slowestFrameMs);
  }

  // Which order reads most per millisecond: over the frames the first pass leaves, each time
  // the step with the most new right reads per millisecond of its mean cost there.
  std::vector<std::size_t> left;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!readings[i].firstPass) left.push_back(i);
  }
  std::vector<double> meanMs(order.size(), 0);
  for (std::size_t k = 0; k < order.size(); ++k) {
    for (std::size_t i : left) meanMs[k] += readings[i].stepMs[k];
    meanMs[k] /= std::max<std::size_t>(1, left.size());
  }
  std::vector<bool> covered(items.size(), false), chosen(order.size(), false);
  std::printf("\nsecond pass over the %zu frames the first pass does not read, steps by new reads per ms:\n",
              left.size());
  double spentMs = 0;
  int readSoFar = 0;
  for (std::size_t round = 0; round < order.size(); ++round) {
    std::size_t best = order.size();
    double bestRate = -1;
    int bestNew = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (chosen[k]) continue;
      int fresh = 0;
      for (std::size_t i : left) fresh += !covered[i] && readings[i].stepOutcome[k] > 0;
      const double rate = fresh / std::max(0.001, meanMs[k]);
      if (rate > bestRate) {
        best = k;
        bestRate = rate;
        bestNew = fresh;
      }
    }
    chosen[best] = true;
    int wrong = 0, alone = 0;
    for (std::size_t i : left) {
      if (readings[i].stepOutcome[best] > 0) ++alone;
      if (readings[i].stepOutcome[best] < 0) ++wrong;
      if (readings[i].stepOutcome[best] > 0) covered[i] = true;
    }
    spentMs += meanMs[best];
    readSoFar += bestNew;
    std::printf("  %-17s %3d new reads (%3d alone, %d wrong), %.2f ms a frame: %.2f reads/ms; so far %3d in %.2f ms\n",
                secondPassStepName(order[best]).c_str(), bestNew, alone, wrong, meanMs[best], bestRate, readSoFar,
                spentMs);
  }
  std::printf("  the order used: ");
  for (const SecondPassStep step : order) std::printf("%s ", secondPassStepName(step).c_str());
  std::printf("\n");

  figures.worstFps = framesPerSecondWithoutCode(FrameDecoder::kFrameBudget, 150);
  figures.firstPassFps = framesPerSecondWithoutCode(std::chrono::microseconds(0), 150);
  return figures;
}

std::string lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

constexpr char kConfig[] =
    "<widget id=\"org.pelmora.bench.scanner\">"
    "<content src=\"barcode.html\"/>"
    "<feature name=\"BarcodeScanner\"><param name=\"ios-package\" value=\"PLMBarcodeScanner\"/></feature>"
    "</widget>";

// The real host with the GStreamer camera re-reading one frame file at 30 frames per second, so
// that replacing the file makes a code appear at the next frame.
struct ScannerBenchHost {
  ScannerBenchHost() : folder(fs::temp_directory_path() / ("pelmora-scanner-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(folder);
    current = folder / "current.bgra";
    write(current, testing::emptyCorpusFrame());
    camera.emplace(GStreamerCamera::Options{
        &host.queue,
        "multifilesrc location=" + current.string() +
            " loop=true ! rawvideoparse width=1280 height=720 format=bgra framerate=30/1"
            " ! identity sync=true",
        0});
    screen.emplace(host.hostOverlay());
    sandbox.emplace((folder / "home").string(), host.packagePath());
    sandbox->ensureCreated();
    host.platform.camera = &*camera;
    host.platform.scannerScreen = &*screen;
    host.platform.sandbox = &*sandbox;
    host.platform.fileManager = &files;
    host.recreateController();
  }
  ~ScannerBenchHost() {
    host.controller.reset();
    e2e::runFor(0.05);
    std::error_code error;
    fs::remove_all(folder, error);
  }
  static void write(const fs::path& path, const testing::CorpusFrame& frame) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(frame.bgra.data()), static_cast<std::streamsize>(frame.bgra.size()));
  }
  // Replaces the camera's picture in one rename: no frame shows half of each.
  void show(const testing::CorpusFrame& frame) {
    const fs::path next = folder / "next.bgra";
    write(next, frame);
    fs::rename(next, current);
  }
  double pageNowMs() {
    return std::stod(host.evaluate("String(performance.timeOrigin + performance.now())").value_or("0"));
  }

  fs::path folder;
  fs::path current;
  e2e::E2EHost host{kConfig};
  std::optional<GStreamerCamera> camera;
  std::optional<GtkScannerScreen> screen;
  std::optional<SandboxDirectories> sandbox;
  FileManagerPosix files;
};

}  // namespace
}  // namespace pelmora

int main(int argc, char** argv) {
  using namespace pelmora;
  int rounds = 15;
  bool corpusOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--corpus-only") {
      corpusOnly = true;
    } else if (std::atoi(argv[i]) > 0) {
      rounds = std::max(3, std::atoi(argv[i]));
    }
  }
  struct QuietLog final : Log {
    void write(std::string_view) override {}
  } quiet;
  setLogSink(&quiet);

  // 0. The corpus, against the reference decoders.
  if (!testing::zintAvailable()) {
    std::fprintf(stderr, "scanner_bench: zint is not installed (scripts/setup installs it)\n");
    return 1;
  }
  const CorpusFigures corpus = measureCorpus();
  auto printCorpusLines = [&] {
    for (const auto& [format, tally] : corpus.byFormat) {
      const std::string name = lowercase(format);
      std::printf("decode_rate_%s: %.2f\n", name.c_str(), share(tally.path, tally.frames));
      if (format == "DATA_MATRIX") {
        std::printf("decode_rate_dmtxread_%s: %.2f\n", name.c_str(), share(tally.dmtx, tally.frames));
      } else {
        std::printf("decode_rate_zbarimg_%s: %.2f\n", name.c_str(), share(tally.zbar, tally.frames));
      }
      std::printf("decode_rate_vs_reference_%s: %.2f\n", name.c_str(),
                  tally.reference == 0 ? 0 : static_cast<double>(tally.path) / tally.reference);
    }
    const Tally& all = corpus.overall;
    std::printf("decode_rate_overall: %.3f\n", share(all.path, all.frames));
    std::printf("decode_rate_first_pass_overall: %.3f\n", share(all.firstPass, all.frames));
    std::printf("decode_rate_reference_overall: %.3f\n", share(all.reference, all.frames));
    std::printf("decode_rate_vs_reference_overall: %.3f\n",
                all.reference == 0 ? 0 : static_cast<double>(all.path) / all.reference);
    std::printf("wrong_reads: %d\n", all.pathWrong);
    std::printf("wrong_reads_reference: %d\n", all.referenceWrong);
    std::printf("frame_path_fps_worst_case: %.0f\n", corpus.worstFps);
    std::printf("first_pass_fps_worst_case: %.0f\n", corpus.firstPassFps);
    std::printf("frame_path_vs_first_pass_fps_worst_case: %.3f\n", corpus.worstFps / corpus.firstPassFps);
    std::printf("frame_path_slowest_frame_ms: %.1f\n", corpus.slowestFrameMs);
  };
  if (corpusOnly) {
    std::printf("\n");
    printCorpusLines();
    return 0;
  }

  // 1. The frame path against ReadBarcode alone.
  std::vector<FramePathFigure> figures;
  for (const auto& code : testing::corpusCodes()) {
    figures.push_back(measureFramePath(lowercase(code.format), testing::corpusFrame(code), rounds));
  }
  figures.push_back(measureFramePath("no_code", testing::emptyCorpusFrame(), rounds));
  // A phone's sensor, mounted a quarter turn: the square is turned as it is made.
  for (const std::size_t index : {std::size_t{0}, std::size_t{5}}) {
    const auto& code = testing::corpusCodes()[index];
    figures.push_back(measureFramePath("turned_" + lowercase(code.format),
                                       testing::corpusFrame(code, testing::CodePlacement::TurnedForSensor), rounds, 90));
  }
  double worstRatio = 0, slowestFps = 1e9;
  for (const auto& figure : figures) {
    const double ratio = figure.pathMs / figure.floorMs;
    worstRatio = std::max(worstRatio, ratio);
    slowestFps = std::min(slowestFps, 1000 / figure.pathMs);
    std::printf("first pass %-11s %s %.2f ms (%.0f frames/s); ReadBarcode on the frame %.2f ms, ratio %.3f;"
                " decoding alone %.2f ms\n",
                figure.name.c_str(), figure.read ? "read" : "none", figure.pathMs, 1000 / figure.pathMs,
                figure.floorMs, ratio, figure.decodeOnlyMs);
  }

  // 2. and 3. need the real host.
  const bool display = gtk_init_check(&argc, &argv);
  std::vector<std::pair<std::string, double>> latencies;
  double encodePageMs = 0;
  if (display) {
    ScannerBenchHost bench;
    if (!bench.host.start()) {
      std::fprintf(stderr, "scanner_bench: the page did not load\n");
      return 1;
    }
    for (const auto& code : testing::corpusCodes()) {
      bench.show(testing::emptyCorpusFrame());
      const std::string key = code.format;
      bench.host.evaluate("window.e2e.results['" + key + "'] = {done:false}; pelmora.barcode.scan().then((a) => {"
                          " e2e.results['" + key + "'] = {done: true, at: performance.timeOrigin + performance.now(),"
                          " value: a}; }); 'started'");
      // The screen is up and decoding (its first turn has passed) before the code appears.
      e2e::runUntil([&] { return bench.screen->isPresented(); }, 20);
      e2e::runFor(0.5);
      const double appeared = bench.pageNowMs();
      bench.show(testing::corpusFrame(code));
      if (!bench.host.waitFor("e2e.results['" + key + "'].done", 30, 0.001)) {
        std::fprintf(stderr, "scanner_bench: no answer for %s\n", key.c_str());
        return 1;
      }
      const Json result = Json::parse(bench.host.json("e2e.results['" + key + "']"));
      if (result["value"]["text"] != code.text) {
        std::fprintf(stderr, "scanner_bench: %s read %s\n", key.c_str(), result.dump().c_str());
        return 1;
      }
      latencies.emplace_back(lowercase(code.format), result["at"].get<double>() - appeared);
      std::printf("code appearing to answer %-10s %.0f ms\n", code.format.c_str(), latencies.back().second);
      e2e::runFor(0.2);
    }
    std::vector<double> trips;
    for (int i = 0; i < rounds; ++i) {
      const std::string key = "encode" + std::to_string(i);
      const double start = bench.pageNowMs();
      bench.host.evaluate("pelmora.barcode.encode('https://pelmora.example.org/bench/" + std::to_string(i) +
                          "').then(() => { e2e.results['" + key + "'] = {done: true, at: performance.timeOrigin + "
                          "performance.now()}; }); 'started'");
      bench.host.waitFor("e2e.results['" + key + "'] && e2e.results['" + key + "'].done", 10, 0.001);
      trips.push_back(Json::parse(bench.host.json("e2e.results['" + key + "']"))["at"].get<double>() - start);
    }
    encodePageMs = median(trips);
  } else {
    std::fprintf(stderr, "No display: the latency and page figures need xvfb-run -a.\n");
  }

  // The encoding's own steps, without the page.
  FileManagerPosix files;
  const fs::path target = fs::temp_directory_path() / ("pelmora-scanner-bench-" + std::to_string(::getpid()) + ".jpeg");
  std::vector<double> encode, picture;
  for (int i = 0; i < rounds * 4; ++i) {
    const std::string text = "https://pelmora.example.org/bench/" + std::to_string(i);
    auto start = BenchClock::now();
    auto grey = qrCodePicture(text, 300);
    picture.push_back(millisecondsSince(start));
    auto jpeg = jpegFromPicture(*grey, 100);
    files.writeFileAtomically(target.string(), *jpeg);
    encode.push_back(millisecondsSince(start));
  }
  std::error_code error;
  fs::remove(target, error);

  std::printf("\n");
  printCorpusLines();
  for (const auto& figure : figures) {
    std::printf("first_pass_fps_%s: %.0f\n", figure.name.c_str(), 1000 / figure.pathMs);
    std::printf("first_pass_vs_readbarcode_ratio_%s: %.3f\n", figure.name.c_str(), figure.pathMs / figure.floorMs);
    std::printf("first_pass_vs_decode_only_ratio_%s: %.3f\n", figure.name.c_str(), figure.pathMs / figure.decodeOnlyMs);
  }
  std::printf("first_pass_fps_min: %.0f\n", slowestFps);
  std::printf("first_pass_vs_readbarcode_ratio_max: %.3f\n", worstRatio);
  if (!latencies.empty()) {
    std::vector<double> values;
    for (const auto& [name, ms] : latencies) {
      std::printf("code_to_answer_ms_%s: %.0f\n", name.c_str(), ms);
      values.push_back(ms);
    }
    std::printf("code_to_answer_ms_median: %.0f\n", median(values));
    std::printf("agreement_frames_ms_at_30fps: %.0f\n", 7 * 1000.0 / 30);
    std::printf("encode_page_roundtrip_ms: %.2f\n", encodePageMs);
  }
  std::printf("screen_open_delay_ms: 1000\n");
  std::printf("flip_restart_delay_ms: 100\n");
  std::printf("encode_picture_ms: %.3f\n", median(picture));
  std::printf("encode_ms: %.3f\n", median(encode));
  return 0;
}
