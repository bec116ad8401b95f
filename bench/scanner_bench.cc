// The barcode scanner's costs:
//  - the frame path (centred square, luminance, decode) on 720p frames holding each of the nine
//    formats and on frames holding no code, against zxing-cpp's ReadBarcode alone given the same
//    frames' centred square (as BGRA, which it turns grey itself) with the same hints: frames per
//    second on one core and the ratio of the two times; and, apart, against ReadBarcode over the
//    greyscale square already made (the decoding alone);
//  - the time from a code appearing in the test camera to the page's answer, in the real host
//    and web view: it includes the seven frames of agreement; the screen's 1.0 s opening delay
//    and the flip's 0.1 s restart delay are not in it and are reported apart;
//  - the QR encoding: picture, JPEG and atomic write, and the page's round trip for it.
//
//   xvfb-run -a build/bench/scanner_bench [ROUNDS]
//
// Ends with `name: value` lines.

#include "e2e/e2e_host.h"
#include "fakes/barcode_corpus.h"
#include "base/log.h"
#include "platform/linux/camera_gstreamer.h"
#include "platform/linux/file_manager_posix.h"
#include "platform/linux/scanner_screen_gtk.h"
#include "platform/sandbox_directories.h"
#include "plugins/barcode_scanner/frame_decoding.h"
#include "plugins/barcode_scanner/qr_processor.h"

#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  struct QuietLog final : Log {
    void write(std::string_view) override {}
  } quiet;
  setLogSink(&quiet);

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
    std::printf("frame path %-11s %s %.2f ms (%.0f frames/s); ReadBarcode on the frame %.2f ms, ratio %.3f;"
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
  for (const auto& figure : figures) {
    std::printf("frame_path_fps_%s: %.0f\n", figure.name.c_str(), 1000 / figure.pathMs);
    std::printf("frame_path_vs_readbarcode_ratio_%s: %.3f\n", figure.name.c_str(), figure.pathMs / figure.floorMs);
    std::printf("frame_path_vs_decode_only_ratio_%s: %.3f\n", figure.name.c_str(), figure.pathMs / figure.decodeOnlyMs);
  }
  std::printf("frame_path_fps_min: %.0f\n", slowestFps);
  std::printf("frame_path_vs_readbarcode_ratio_max: %.3f\n", worstRatio);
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
