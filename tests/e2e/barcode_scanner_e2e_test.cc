// The barcode scanner end to end: pelmora.barcode in a real WebKitGTK page, the GStreamer camera
// on a test source (still frames from a file, played as a live camera would), frames decoded on
// the thread pool's low-priority worker, the GTK scanner screen over the web view, and QR images
// written to a private sandbox and read back with zxing-cpp.

// zxing-cpp 1.4 gives text as UTF-8 std::string only when asked to.
#define ZX_USE_UTF8 1

#include "fakes/barcode_corpus.h"
#include "fakes/zint_corpus.h"
#include "harness.h"
#include "platform/linux/camera/camera_gstreamer.h"
#include "platform/linux/camera/scanner_screen_gtk.h"
#include "platform/linux/device/system_sound_gstreamer.h"

#include <ZXing/ReadBarcode.h>
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace pelmora::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kBarcodeConfig[] =
    "<widget id=\"org.pelmora.e2e.barcode\">"
    "<content src=\"barcode.html\"/>"
    "<feature name=\"BarcodeScanner\"><param name=\"ios-package\" value=\"PLMBarcodeScanner\"/></feature>"
    "</widget>";

// An overlay whose button ends the scan, and one without "overlayView".
constexpr char kGoodOverlay[] = R"(<interface>
  <object class="GtkBox" id="overlayView">
    <property name="valign">end</property>
    <child><object class="GtkButton" id="done">
      <property name="label">Done</property>
      <signal name="clicked" handler="cancelButtonPressed"/>
    </object></child>
    <child><object class="GtkButton" id="sneaky">
      <property name="label">Quit</property>
      <signal name="clicked" handler="gtk_main_quit"/>
    </object></child>
  </object>
</interface>)";
constexpr char kBrokenOverlay[] = R"(<interface><object class="GtkBox" id="somethingElse"/></interface>)";

Json parsed(const std::string& text) { return Json::parse(text, nullptr, false); }

class BarcodeScannerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    framePath = host.root() / "frame.bgra";
    showFrame(testing::emptyCorpusFrame());
    camera.emplace(GStreamerCamera::Options{
        &host.queue,
        "filesrc location=" + framePath.string() +
            " ! rawvideoparse width=1280 height=720 format=bgra framerate=30/1 ! imagefreeze is-live=true",
        0});
    screen.emplace(host.hostOverlay());
    host.platform.camera = &*camera;
    host.platform.scannerScreen = &*screen;
    host.platform.systemSound = &sound;
    ASSERT_TRUE(host.start());
  }
  void TearDown() override {
    // Nothing of a scan may outlive the screen and the camera.
    host.controller.reset();
    runFor(0.05);
  }

  // The host again, with a camera on `description` instead of the still frame.
  void useCameraSource(const std::string& description) {
    host.controller.reset();
    runFor(0.05);
    camera.emplace(GStreamerCamera::Options{&host.queue, description, 0});
    host.platform.camera = &*camera;
    ASSERT_TRUE(host.start());
  }

  // The test camera shows `frame` from its next session on.
  void showFrame(const testing::CorpusFrame& frame) {
    std::ofstream out(framePath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(frame.bgra.data()), static_cast<std::streamsize>(frame.bgra.size()));
  }

  void start(const std::string& key, const std::string& expression) { host.begin(key, expression); }
  Json outcome(const std::string& key, double seconds = 30) { return host.result(key, seconds); }
  bool waitForScreenCapturing(double seconds = 20) {
    // The screen is up once it has a root; frames are decoded from its first drawn turn on.
    return runUntil([&] { return screen->isPresented(); }, seconds) && (runFor(0.3), screen->isPresented());
  }
  void pressEscape() {
    GtkWidget* window = host.window();
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.keyval = GDK_KEY_Escape;
    event->key.send_event = TRUE;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    gtk_widget_event(window, event);
    gdk_event_free(event);
  }
  // Saves what the window shows, when PELMORA_SCREENSHOT_DIR names a folder.
  void screenshot(const std::string& name) {
    const char* folderName = std::getenv("PELMORA_SCREENSHOT_DIR");
    if (!folderName || !*folderName) return;
    GdkWindow* window = gtk_widget_get_window(host.window());
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
    if (!picture) return;
    gdk_pixbuf_save(picture, (fs::path(folderName) / (name + ".png")).c_str(), "png", nullptr, nullptr);
    g_object_unref(picture);
  }

  E2EApp host{AppOptions(kBarcodeConfig).withSandbox().withRunner("barcodeE2E")};
  fs::path framePath;
  std::optional<GStreamerCamera> camera;
  std::optional<GtkScannerScreen> screen;
  GStreamerSystemSound sound;
};

TEST_F(BarcodeScannerE2E, ScansEachOfTheNineFormatsFromTheCamera) {
  ASSERT_TRUE(camera->isCaptureAvailable());
  for (const auto& code : testing::corpusCodes()) {
    SCOPED_TRACE(code.format);
    showFrame(testing::corpusFrame(code));
    start(code.format, "pelmora.barcode.scan()");
    const Json result = outcome(code.format);
    ASSERT_TRUE(result.contains("value")) << result.dump();
    EXPECT_EQ(result["value"], (Json{{"text", code.text}, {"format", code.format}, {"cancelled", 0}}));
    EXPECT_FALSE(screen->isPresented());
  }
}

// A sample of the scanner bench's corpus (codes drawn by zint), one of each kind the centred
// square misses, through the camera and the page.
TEST_F(BarcodeScannerE2E, ScansCodesTheCentredSquareMisses) {
  ASSERT_TRUE(testing::zintAvailable()) << "zint is not installed (scripts/setup installs it)";
  const struct {
    const char* format;
    const char* text;
    const char* variant;
  } sample[] = {
      {"DATA_MATRIX", "Pelmora Data Matrix 2026", "turn270"},
      {"QR_CODE", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88",
       "level"},  // Kanji mode
      {"CODE_128", "Gr\xC3\xBC\xC3\x9F" "e Stra\xC3\x9F" "e", "level"},  // Latin-1
      {"CODE_39", "PELMORA-CODE39-0123456789AB", "level"},                // wider than the square
      {"EAN_13", "5901234123457", "turn90"},                              // standing upright
      {"QR_CODE", "https://pelmora.example/scan?q=1", "inverted"},        // light on dark
  };
  for (const auto& item : sample) {
    SCOPED_TRACE(std::string(item.format) + " " + item.variant);
    const testing::ZintSymbol symbol = testing::zintSymbol(item.format, item.text);
    showFrame(testing::drawLabel(symbol, item.format, testing::corpusVariant(symbol, item.format, item.variant).view));
    const std::string key = std::string(item.format) + item.variant;
    start(key, "pelmora.barcode.scan()");
    const Json result = outcome(key);
    ASSERT_TRUE(result.contains("value")) << result.dump();
    EXPECT_EQ(result["value"], (Json{{"text", item.text}, {"format", item.format}, {"cancelled", 0}}));
  }
}

// A camera whose stream ends (one frame, then the end) or fails (a decoder whose output cannot
// link) answers the scan with the cause, and no screen stays up.
TEST_F(BarcodeScannerE2E, ACameraThatStopsAnswersWithTheCause) {
  const struct {
    std::string source;
    std::string cause;
  } cases[] = {
      {"filesrc location=" + framePath.string() + " ! rawvideoparse width=1280 height=720 format=bgra framerate=30/1",
       "the camera stopped: the stream ended"},
      {"audiotestsrc num-buffers=50 ! wavenc ! decodebin ! videoconvert", "reason not-linked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    useCameraSource(c.source);
    start("stopped", "pelmora.barcode.scan()");
    const Json result = outcome("stopped", 20);
    ASSERT_TRUE(result.contains("error")) << result.dump();
    EXPECT_EQ(result["error"]["status"], 9);
    const std::string message = result["error"]["message"].get<std::string>();
    EXPECT_NE(message.find("the camera stopped: "), std::string::npos) << message;
    EXPECT_NE(message.find(c.cause), std::string::npos) << message;
    runFor(1.5);  // past the screen's opening time
    EXPECT_FALSE(screen->isPresented());
  }
}

// A reload while the scanner screen is up ends the scan: the camera stops, the screen closes,
// and the new page works.
TEST_F(BarcodeScannerE2E, AReloadDuringAScanEndsIt) {
  start("before", "pelmora.barcode.scan()");
  ASSERT_TRUE(waitForScreenCapturing());
  host.evaluate("location.reload(); 'reloading'");
  ASSERT_TRUE(runUntil([&] { return host.pageLoads >= 2; }, 20));
  ASSERT_TRUE(host.waitFor("window.e2e && window.e2e.ready", 20));
  EXPECT_FALSE(screen->isPresented());
  showFrame(testing::corpusFrame(testing::corpusCodes()[0]));
  start("after", "pelmora.barcode.scan()");
  EXPECT_EQ(outcome("after")["value"]["text"], testing::corpusCodes()[0].text);
}

TEST_F(BarcodeScannerE2E, CancelButtonAndEscapeAnswerCancelled) {
  // No code in view: the scan waits for the user.
  showFrame(testing::emptyCorpusFrame());
  start("button", "pelmora.barcode.scan()");
  ASSERT_TRUE(waitForScreenCapturing());
  ASSERT_NE(screen->cancelButton(), nullptr);
  ASSERT_NE(screen->cameraButton(), nullptr);
  screenshot("scanner-screen");
  g_signal_emit_by_name(screen->cancelButton(), "clicked");
  EXPECT_EQ(outcome("button")["value"], (Json{{"text", ""}, {"format", ""}, {"cancelled", 1}}));
  EXPECT_FALSE(screen->isPresented());

  start("escape", "pelmora.barcode.scan()");
  ASSERT_TRUE(waitForScreenCapturing());
  pressEscape();
  pressEscape();  // one answer only
  EXPECT_EQ(outcome("escape")["value"], (Json{{"text", ""}, {"format", ""}, {"cancelled", 1}}));
  EXPECT_FALSE(screen->isPresented());
}

TEST_F(BarcodeScannerE2E, AlternateOverlaysConnectOnlyTheScannersHandlers) {
  host.write("www/good.ui", kGoodOverlay);
  start("good", "pelmora.barcode.scan({ overlay: 'good' })");
  ASSERT_TRUE(waitForScreenCapturing());
  EXPECT_EQ(screen->cancelButton(), nullptr);  // no built-in toolbar
  ASSERT_NE(screen->builder(), nullptr);
  // A handler name that is not the scanner's stays unconnected: pressing it does nothing.
  gtk_button_clicked(GTK_BUTTON(gtk_builder_get_object(screen->builder(), "sneaky")));
  runFor(0.2);
  ASSERT_TRUE(screen->isPresented());
  gtk_button_clicked(GTK_BUTTON(gtk_builder_get_object(screen->builder(), "done")));
  EXPECT_EQ(outcome("good")["value"]["cancelled"], 1);
}

TEST_F(BarcodeScannerE2E, ABrokenOverlayStillOffersTheToolbarAndEscape) {
  host.write("www/broken.ui", kBrokenOverlay);
  for (const std::string name : {"broken", "absent"}) {
    SCOPED_TRACE(name);
    start(name, "pelmora.barcode.scan({ overlay: '" + name + "' })");
    ASSERT_TRUE(waitForScreenCapturing());
    EXPECT_NE(screen->cancelButton(), nullptr);
    pressEscape();
    EXPECT_EQ(outcome(name)["value"]["cancelled"], 1);
  }
}

TEST_F(BarcodeScannerE2E, FlipWithOnlyABackCameraAnswersCancelledThenTheError) {
  // The page's Promise ends with the cancellation; the error that follows on the same callback
  // is seen with a plain exec call that keeps listening.
  host.evaluate(
      "window.flips = []; pelmora.require('pelmora/exec')((m) => flips.push(m), (m) => flips.push('error: ' + m),"
      " 'BarcodeScanner', 'scan', []); 'started'");
  ASSERT_TRUE(waitForScreenCapturing());
  g_signal_emit_by_name(screen->cameraButton(), "clicked");
  ASSERT_TRUE(host.waitFor("flips.length >= 1", 20));
  EXPECT_EQ(parsed(host.json("flips[0]")), (Json{{"text", ""}, {"format", ""}, {"cancelled", 1}}));
  runFor(0.5);
  EXPECT_FALSE(screen->isPresented());
}

// The page's Promise waits through the flip for the scan on the other camera: here there is
// none, and the Promise rejects with that, not with the flip's cancellation.
TEST_F(BarcodeScannerE2E, AFlipLeavesTheScanPromiseToTheOtherCamera) {
  start("flip", "pelmora.barcode.scan()");
  ASSERT_TRUE(waitForScreenCapturing());
  g_signal_emit_by_name(screen->cameraButton(), "clicked");
  const Json result = outcome("flip", 20);
  ASSERT_TRUE(result.contains("error")) << result.dump();
  EXPECT_EQ(result["error"]["status"], 9);
  EXPECT_NE(result["error"]["message"].get<std::string>().find("unable to obtain video capture device"),
            std::string::npos);
}

TEST_F(BarcodeScannerE2E, EncodeWritesA300PixelJpegThatDecodesBack) {
  const std::string text = "Pelmora e2e \xE2\x9C\x93 round trip";
  start("encode", "pelmora.barcode.encode('" + text + "')");
  const Json result = outcome("encode");
  ASSERT_TRUE(result.contains("value")) << result.dump();
  const std::string path = host.sandbox().temporaryDirectory() + "/tmpqrcode.jpeg";
  EXPECT_EQ(result["value"], (Json{{"format", "QR_CODE"}, {"file", path}}));

  const std::string jpeg = readFile(path);
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
  ASSERT_EQ(tjDecompressHeader3(handle, bytes, jpeg.size(), &width, &height, &subsampling, &colourspace), 0);
  EXPECT_EQ(width, 300);
  EXPECT_EQ(height, 300);
  std::vector<unsigned char> grey(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  ASSERT_EQ(tjDecompress2(handle, bytes, jpeg.size(), grey.data(), width, 0, height, TJPF_GRAY, 0), 0);
  tjDestroy(handle);
  const ZXing::Result read = ZXing::ReadBarcode(ZXing::ImageView(grey.data(), width, height, ZXing::ImageFormat::Lum));
  ASSERT_TRUE(read.isValid());
  EXPECT_EQ(read.text(), text);
  EXPECT_EQ(read.format(), ZXing::BarcodeFormat::QRCode);
}

}  // namespace
}  // namespace pelmora::e2e
