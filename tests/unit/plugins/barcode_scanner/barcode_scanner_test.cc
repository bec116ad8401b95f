// zxing-cpp 1.4 gives text as UTF-8 std::string only when asked to.
#define ZX_USE_UTF8 1
#include "plugins/barcode_scanner/barcode_scanner.h"

#include "fakes/barcode_corpus.h"
#include "fakes/failing_file_manager.h"
#include "fakes/zint_corpus.h"
#include "fakes/fake_camera.h"
#include "fakes/test_host.h"
#include "platform/linux/files/file_manager_posix.h"
#include "platform/sandbox_directories.h"
#include "plugins/barcode_scanner/bcs_processor.h"
#include "plugins/barcode_scanner/bcs_view_controller.h"
#include "plugins/barcode_scanner/frame_decoding.h"
#include "plugins/barcode_scanner/qr_processor.h"

#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CodePlacement;
using testing::corpusCodes;
using testing::corpusFrame;

// The two spaces after the first sentence belong to the expected log text.
constexpr char kOverlayFailed[] =
    "An error occurred loading the overlay xib.  It appears that the overlayView outlet is not set.";

// One page answer: the status and the message.
struct Answer {
  // In the answers below 1 marks success, a cancelled scan included, and 9 marks an error whose
  // message is plain text.
  int status = 0;
  Json message;
};

// Runs the real plugin and view controller on a fake camera, screen and sound. Time moves only
// when a test advances the run loop, so the delays of a scan can be checked to the millisecond.
struct ScannerHost : testing::TestHost {
  ScannerHost() {
    // The sandbox must exist before its address goes into the platform, and the platform must be
    // complete before the controller is created from it.
    sandbox.emplace((package->root / "home").string(), package->path());
    EXPECT_TRUE(sandbox->ensureCreated());
    platform.camera = &camera;
    platform.scannerScreen = &screen;
    platform.systemSound = &sound;
    platform.sandbox = &*sandbox;
    platform.fileManager = &files;
    controller = PLMViewController::create(platform, PLMViewController::Options{package->path(), {}, std::nullopt});
    controller->setWebViewEngine(engine);
    mapService("BarcodeScanner", "PLMBarcodeScanner");
    // Drops what the set-up logged, so that counts in a test concern its own actions.
    log.clear();
  }
  // The controller belongs to the base class and would outlive the members below. It is released
  // first because the platform it was created with points to those fakes.
  ~ScannerHost() { controller.reset(); }

  // The arguments are the raw text of a JSON array, placed in the command unchanged. Work that is
  // already due runs before this returns, while work for a later time waits until the test
  // advances the loop.
  void call(const std::string& action, const std::string& arguments, const std::string& callbackId = "Scan1") {
    queue().enqueueCommandBatch(R"([[")" + callbackId + R"(","BarcodeScanner",")" + action + R"(",)" + arguments + "]]");
    queue().executePending();
    runLoop.runUntilIdle();
  }

  // Every answer the page got so far, in order.
  std::vector<Answer> answers() const {
    std::vector<Answer> found;
    for (const std::string& script : callbacks()) {
      // In nativeCallback('Scan1',1,{"text":"a,b"},0, 0) the first two commas enclose the status
      // and the last ",0, 0)" ends the message, so commas inside the message do no harm. The
      // callback id must not contain a comma.
      const std::size_t open = script.find("nativeCallback(");
      const std::size_t firstComma = script.find(',', open);
      const std::size_t secondComma = script.find(',', firstComma + 1);
      const std::size_t tail = script.rfind(",0, 0)");
      // A script of another form is skipped before any of the positions is used to cut it.
      if (open == std::string::npos || tail == std::string::npos) continue;
      Answer answer;
      answer.status = std::stoi(script.substr(firstComma + 1, secondComma - firstComma - 1));
      answer.message = Json::parse(script.substr(secondComma + 1, tail - secondComma - 1));
      found.push_back(answer);
    }
    return found;
  }

  // Starts a scan and brings its screen on show (1.0 s later).
  void startScan(const std::string& arguments = "[]") {
    // Being presented and being on show are two steps: the delay brings the screen up, and appear
    // reports it as visible. Frames count only after the second.
    call("scan", arguments);
    runLoop.advance(1s);
    runLoop.runUntilIdle();
    screen.appear();
  }

  // Delivers `frame` `times` times; answers how many reached a running session.
  int deliver(const CameraFrame& frame, int times) {
    // The loop is drained after every frame, so an answer caused by one frame has taken effect
    // before the next arrives. The count can therefore be lower than the number of frames sent.
    int delivered = 0;
    for (int i = 0; i < times; ++i) {
      if (camera.deliver(frame)) ++delivered;
      runLoop.runUntilIdle();
    }
    return delivered;
  }

  // Optional because its folders come from the package of the base class and it is built in the
  // constructor's body.
  std::optional<SandboxDirectories> sandbox;
  testing::FakeCamera camera;
  testing::FakeScannerScreen screen;
  testing::CountingSystemSound sound;
  FileManagerPosix posixFiles;
  // Wraps posixFiles and must be declared after it. Calls work on real files until a test orders a
  // failure.
  testing::FailingFileManager files{posixFiles};
};

// The flag is the number 0 or 1, as the page receives it, not a boolean.
Json scanAnswer(const std::string& text, const std::string& format, int cancelled) {
  return Json{{"text", text}, {"format", format}, {"cancelled", cancelled}};
}

// Scan -----------------------------------------------------------------------------------------

TEST(BarcodeScanner, SevenAgreeingFramesAnswerTheTextAndFormat) {
  ScannerHost host;
  host.startScan();
  ASSERT_TRUE(host.screen.presented);
  const auto& code = corpusCodes()[0];
  const auto frame = corpusFrame(code);
  // Six reads must stay silent, so that the single frame further down is proven to be the one that
  // completes the agreement.
  EXPECT_EQ(host.deliver(frame.view(), 6), 6);
  EXPECT_TRUE(host.answers().empty());
  EXPECT_EQ(host.deliver(frame.view(), 1), 1);
  ASSERT_EQ(host.answers().size(), 1u);
  EXPECT_EQ(host.answers()[0].status, 1);
  EXPECT_EQ(host.answers()[0].message, scanAnswer(code.text, code.format, 0));
  // The attempt is over: the screen is gone, the camera stopped and released, the sound played.
  EXPECT_FALSE(host.screen.presented);
  EXPECT_EQ(host.camera.stops, 1);
  EXPECT_EQ(host.camera.liveSessions, 0);
  EXPECT_EQ(host.sound.plays, 1);
  // Zero delivered shows that the session no longer takes frames, so a code held before the camera
  // cannot answer twice.
  EXPECT_EQ(host.deliver(frame.view(), 7), 0);
  EXPECT_EQ(host.answers().size(), 1u);
}

TEST(BarcodeScanner, FramesBeforeTheScreenAppearsAreDropped) {
  ScannerHost host;
  host.call("scan", "[]");
  // The same frame is used in all three phases. Were any early frame counted, the agreement could
  // start with reads from before the user saw the screen.
  const auto frame = corpusFrame(corpusCodes()[3]);
  host.deliver(frame.view(), 10);  // running, screen not yet shown
  host.runLoop.advance(1s);
  host.runLoop.runUntilIdle();
  ASSERT_TRUE(host.screen.presented);
  host.deliver(frame.view(), 10);  // shown, but not yet on show
  EXPECT_TRUE(host.answers().empty());
  host.screen.appear();
  host.deliver(frame.view(), 7);
  ASSERT_EQ(host.answers().size(), 1u);
  EXPECT_EQ(host.answers()[0].message["format"], "UPC_A");
}

TEST(BarcodeScanner, AgreementWindow) {
  ScannerHost host;
  host.call("scan", "[]");
  // The processor of the scan, reached through its screen once shown.
  host.runLoop.advance(1s);
  host.runLoop.runUntilIdle();
  ASSERT_TRUE(host.screen.actions.cancel);
  // Processors made directly, each with a callback id of its own, keep their windows apart from
  // each other and from the scan that is running.
  auto processor = PLMbcsProcessor::initWithPlugin(
      std::dynamic_pointer_cast<PLMBarcodeScanner>(host.controller->getCommandInstance("BarcodeScanner")), "x",
      host.controller, std::nullopt);
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(processor->checkResult("a")) << i;
  EXPECT_TRUE(processor->checkResult("a"));
  // Six of one text, one other: the first text answers only after seven more in a row.
  auto second = PLMbcsProcessor::initWithPlugin(
      std::dynamic_pointer_cast<PLMBarcodeScanner>(host.controller->getCommandInstance("BarcodeScanner")), "y",
      host.controller, std::nullopt);
  // After six "a", one "b" and six more "a", the last seven reads are the "b" and six "a". The
  // next "a" pushes the "b" out, and only then do all seven agree.
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(second->checkResult("a"));
  EXPECT_FALSE(second->checkResult("b"));
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(second->checkResult("a")) << i;
  EXPECT_TRUE(second->checkResult("a"));
  // Fourteen texts went in, but only the latest seven are kept.
  EXPECT_EQ(second->results().size(), 7u);
  // Case matters.
  auto third = PLMbcsProcessor::initWithPlugin(
      std::dynamic_pointer_cast<PLMBarcodeScanner>(host.controller->getCommandInstance("BarcodeScanner")), "z",
      host.controller, std::nullopt);
  for (int i = 0; i < 6; ++i) third->checkResult("A");
  EXPECT_FALSE(third->checkResult("a"));
}

TEST(BarcodeScanner, OneDifferingFrameInTheStreamPostponesTheAnswer) {
  ScannerHost host;
  host.startScan();
  const auto qr = corpusFrame(corpusCodes()[0]);
  const auto ean = corpusFrame(corpusCodes()[5]);
  // The EAN read stays in the window of seven while the next six QR reads follow it; the seventh
  // QR read moves it out.
  host.deliver(qr.view(), 6);
  host.deliver(ean.view(), 1);
  host.deliver(qr.view(), 6);
  EXPECT_TRUE(host.answers().empty());
  host.deliver(testing::emptyCorpusFrame().view(), 3);  // frames without a code change nothing
  EXPECT_TRUE(host.answers().empty());
  host.deliver(qr.view(), 1);
  ASSERT_EQ(host.answers().size(), 1u);
  EXPECT_EQ(host.answers()[0].message["format"], "QR_CODE");
}

// The same frames through a webcam (rotation 0) and a phone's sensor (rotation 90).
TEST(BarcodeScanner, BothMountingsAnswerLevelCodes) {
  for (const int rotation : {0, 90}) {
    SCOPED_TRACE(rotation);
    ScannerHost host;
    // The first camera in the list is the back one, which a scan opens by default.
    host.camera.cameras[0].rotation = rotation;
    host.startScan();
    const auto& code = corpusCodes()[6];  // Code 128, level along the guide line
    // The turned frame holds the code as a sensor mounted at 90 degrees sees it, so both rounds
    // show the decoder the same level code once the rotation is applied.
    const auto frame = corpusFrame(code, rotation == 0 ? CodePlacement::Level : CodePlacement::TurnedForSensor);
    host.deliver(frame.view(), 7);
    ASSERT_EQ(host.answers().size(), 1u);
    EXPECT_EQ(host.answers()[0].message, scanAnswer(code.text, code.format, 0));
    // The preview gets the same rotation as the decoder, so the user sees the code the way it is
    // read.
    EXPECT_EQ(host.screen.content.previewRotation, rotation);
  }
}

TEST(BarcodeScanner, CancelAnswersOnceAndClosesTheScreen) {
  ScannerHost host;
  host.startScan();
  host.screen.actions.cancel();
  host.screen.actions.cancel();  // a second press (or Escape after the button) is ignored
  host.runLoop.runUntilIdle();
  ASSERT_EQ(host.answers().size(), 1u);
  EXPECT_EQ(host.answers()[0].status, 1);
  // A cancellation is a successful answer with empty texts and the flag set; the page has to look
  // at the flag, not at the status.
  EXPECT_EQ(host.answers()[0].message, scanAnswer("", "", 1));
  EXPECT_FALSE(host.screen.presented);
  EXPECT_EQ(host.camera.liveSessions, 0);
  EXPECT_EQ(host.sound.plays, 0);
  // Runs what is still scheduled, so that a late second answer would show.
  host.runLoop.runAll();
  EXPECT_EQ(host.answers().size(), 1u);
}

TEST(BarcodeScanner, FlipAnswersTheCancellationAndReopensOnTheOtherCamera) {
  ScannerHost host;
  host.startScan();
  const auto qr = corpusFrame(corpusCodes()[0]);
  // Three reads before the flip leave the window four short of agreement, which the end of the
  // test relies on.
  host.deliver(qr.view(), 3);
  host.screen.actions.flipCamera();
  host.runLoop.runUntilIdle();
  ASSERT_EQ(host.answers().size(), 1u);
  EXPECT_EQ(host.answers()[0].message, scanAnswer("", "", 1));
  EXPECT_FALSE(host.screen.presented);
  // 0.1 s later the new attempt starts on the front camera; its screen comes 1.0 s after that.
  host.runLoop.advance(100ms);
  host.runLoop.runUntilIdle();
  EXPECT_EQ(host.camera.openedDevices, (std::vector<std::string>{"back", "front"}));
  EXPECT_FALSE(host.screen.presented);
  // Stops one millisecond short of the full second, and the next step adds it, which pins the
  // delay exactly: 999 + 1 = 1000 ms.
  host.runLoop.advance(999ms);
  host.runLoop.runUntilIdle();
  EXPECT_FALSE(host.screen.presented);
  host.runLoop.advance(1ms);
  host.runLoop.runUntilIdle();
  ASSERT_TRUE(host.screen.presented);
  EXPECT_EQ(host.screen.presentations, 2);
  host.screen.appear();
  // The agreement window kept its three reads: four more answer, on the same callback.
  host.deliver(qr.view(), 4);
  ASSERT_EQ(host.answers().size(), 2u);
  EXPECT_EQ(host.answers()[1].message, scanAnswer(corpusCodes()[0].text, "QR_CODE", 0));
  // The page sent one command and gets two answers on it, the cancellation and then the result.
  EXPECT_EQ(host.callbacks()[1].find("'Scan1'") != std::string::npos, true);
}

// Before the flip's cancellation the page library hears that the scan goes on, so that its
// Promise waits for the other camera.
TEST(BarcodeScanner, AFlipTellsThePageLibraryTheScanGoesOnBeforeTheCancellation) {
  ScannerHost host;
  host.startScan();
  // Forgets the scripts of the start, so that the order checked below concerns the flip alone.
  host.engine->scripts.clear();
  host.screen.actions.flipCamera();
  host.runLoop.runUntilIdle();
  const auto& scripts = host.engine->scripts;
  ASSERT_EQ(host.callbacks().size(), 1u);
  const auto notice = std::find_if(scripts.begin(), scripts.end(), [](const std::string& script) {
    return script.find("nativeScanContinues(\"Scan1\")") != std::string::npos;
  });
  // The callback is looked up by its full text to get its place among all scripts; comparing the
  // two places then gives the order in which the page received them.
  const auto cancellation = std::find(scripts.begin(), scripts.end(), host.callbacks()[0]);
  ASSERT_NE(notice, scripts.end());
  EXPECT_LT(notice, cancellation);
  // A plain cancel says nothing of the kind.
  host.runLoop.advance(100ms);
  host.runLoop.runUntilIdle();
  host.runLoop.advance(1s);
  host.runLoop.runUntilIdle();
  ASSERT_TRUE(host.screen.presented);
  host.screen.appear();
  // The notice of the flip must be forgotten here, or the search at the end would find it again.
  host.engine->scripts.clear();
  host.screen.actions.cancel();
  host.runLoop.runUntilIdle();
  EXPECT_EQ(host.callbacks().size(), 1u);
  for (const std::string& script : host.engine->scripts) EXPECT_EQ(script.find("nativeScanContinues"), std::string::npos);
}

TEST(BarcodeScanner, FlipWithoutAFrontCameraAnswersTheCancellationThenTheError) {
  ScannerHost host;
  // Removes the front camera, the last in the list, and leaves the back one for the first attempt.
  host.camera.cameras.pop_back();
  host.startScan();
  host.screen.actions.flipCamera();
  host.runLoop.runAll();
  const auto answers = host.answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].message, scanAnswer("", "", 1));
  // The flip cannot know that the restart will fail, so the page gets the cancellation first and
  // the error as a second answer.
  EXPECT_EQ(answers[1].status, 9);
  EXPECT_EQ(answers[1].message, "unable to obtain video capture device");
}

TEST(BarcodeScanner, SetUpFailuresAnswerTheirStepsText) {
  const std::pair<CameraSetupError, std::string> cases[] = {
      {CameraSetupError::NoDevice, "unable to obtain video capture device"},
      {CameraSetupError::NoDeviceInput, "unable to obtain video capture device input"},
      {CameraSetupError::NoOutput, "unable to obtain video capture output"},
      {CameraSetupError::NoHighQuality, "unable to preset high quality video capture"},
      {CameraSetupError::CannotAddInput, "unable to add video capture device input to session"},
      {CameraSetupError::CannotAddOutput, "unable to add video capture output to session"},
  };
  // Each failure gets a new host, so that no state of an earlier attempt can hide or cause an
  // answer.
  for (const auto& [error, text] : cases) {
    ScannerHost host;
    host.camera.failWith = error;
    host.call("scan", "[]");
    host.runLoop.runAll();
    ASSERT_EQ(host.answers().size(), 1u) << text;
    EXPECT_EQ(host.answers()[0].status, 9);
    EXPECT_EQ(host.answers()[0].message, text);
    // A failed set-up must also drop the screen that a good scan would show a second later; the
    // loop has run everything by now.
    EXPECT_EQ(host.screen.presentations, 0);
  }
  ScannerHost none;
  // An empty camera list goes through the real search for a device instead of the forced error,
  // and must give the same text.
  none.camera.cameras.clear();
  none.call("scan", "[]");
  ASSERT_EQ(none.answers().size(), 1u);
  EXPECT_EQ(none.answers()[0].message, "unable to obtain video capture device");
}

TEST(BarcodeScanner, ACameraThatDoesNotStartEndsTheScan) {
  ScannerHost host;
  // Here the set-up succeeds and only the start fails, which needs a path of its own to the error.
  host.camera.failStart = true;
  host.call("scan", "[]");
  host.runLoop.runAll();
  ASSERT_EQ(host.answers().size(), 1u);
  EXPECT_EQ(host.answers()[0].status, 9);
  EXPECT_EQ(host.answers()[0].message, "unable to start video capture");
  EXPECT_FALSE(host.screen.presented);
}

// A stream that ends (a source with one frame) or fails (an element that cannot link) answers
// the scan with its cause and closes the screen, whether the screen was up yet or not.
TEST(BarcodeScanner, ACameraThatStopsAnswersTheScanWithTheCause) {
  for (const bool screenUp : {false, true}) {
    SCOPED_TRACE(screenUp);
    ScannerHost host;
    // With the screen not yet up, its presentation is still scheduled when the stream ends.
    // Running everything afterwards shows whether that presentation was dropped.
    host.call("scan", "[]");
    if (screenUp) {
      host.runLoop.advance(1s);
      host.runLoop.runUntilIdle();
      host.screen.appear();
      ASSERT_TRUE(host.screen.presented);
    }
    // The assertion makes sure that a session was there to be ended; otherwise the checks below
    // would say nothing about a stopped stream.
    ASSERT_TRUE(host.camera.endStream("Internal data stream error. (src: streaming stopped, reason not-linked (-1))"));
    host.runLoop.runAll();
    ASSERT_EQ(host.answers().size(), 1u);
    EXPECT_EQ(host.answers()[0].status, 9);
    EXPECT_EQ(host.answers()[0].message,
              "the camera stopped: Internal data stream error. (src: streaming stopped, reason not-linked (-1))");
    EXPECT_FALSE(host.screen.presented);
    EXPECT_EQ(host.camera.liveSessions, 0);
    // Seven good frames after the end would complete an agreement if the session still listened.
    EXPECT_EQ(host.deliver(corpusFrame(corpusCodes()[0]).view(), 7), 0);
    EXPECT_EQ(host.answers().size(), 1u);
  }
}

// When the page goes (a reload) or the app ends, a running scan ends without an answer: the
// camera session is stopped and released, the screen closed, and a flip's restart dropped.
TEST(BarcodeScanner, TheScanEndsSilentlyWhenThePageOrTheAppGoes) {
  // Lambdas without captures convert to plain function pointers, so one table can hold three
  // differently named methods.
  const std::pair<const char*, void (*)(PLMBarcodeScanner&)> hooks[] = {
      {"reset", [](PLMBarcodeScanner& plugin) { plugin.onReset(); }},
      {"terminate", [](PLMBarcodeScanner& plugin) { plugin.onAppTerminate(); }},
      {"dispose", [](PLMBarcodeScanner& plugin) { plugin.dispose(); }},
  };
  for (const auto& [name, hook] : hooks) {
    for (const bool duringFlip : {false, true}) {
      SCOPED_TRACE(std::string(name) + (duringFlip ? " during a flip" : ""));
      ScannerHost host;
      host.startScan();
      ASSERT_TRUE(host.screen.presented);
      if (duringFlip) {
        host.screen.actions.flipCamera();
        host.runLoop.runUntilIdle();  // the cancellation; the other camera is due in 0.1 s
      }
      // Zero for a plain scan and one during a flip, where the cancellation has already been sent.
      // The ending itself must not add to it.
      const std::size_t answered = host.answers().size();
      auto plugin = std::dynamic_pointer_cast<PLMBarcodeScanner>(host.controller->getCommandInstance("BarcodeScanner"));
      hook(*plugin);
      host.runLoop.runAll();
      EXPECT_EQ(host.answers().size(), answered);
      EXPECT_FALSE(host.screen.presented);
      EXPECT_EQ(host.camera.liveSessions, 0);
      // Only the first camera was ever opened. During a flip this proves that the restart did not
      // happen, although the loop has run past its 0.1 s.
      EXPECT_EQ(host.camera.openedDevices.size(), 1u);
      EXPECT_EQ(host.deliver(corpusFrame(corpusCodes()[0]).view(), 7), 0);
    }
  }
}

// Frames the centred square cannot read count for the agreement when the second pass reads
// them: an EAN-13 standing upright in a webcam's frame.
TEST(BarcodeScanner, SecondPassReadsAgreeAsFirstPassReadsDo) {
  ASSERT_TRUE(testing::zintAvailable()) << "zint is not installed (scripts/setup installs it)";
  const testing::ZintSymbol symbol = testing::zintSymbol("EAN_13", "4006381333931");
  const testing::CorpusFrame frame =
      testing::drawLabel(symbol, "EAN_13", testing::corpusVariant(symbol, "EAN_13", "turn90").view);
  // Precondition of the test: the first pass alone must fail on this frame, or the answer below
  // would not show that the second pass took part.
  ASSERT_FALSE(decodeFrame(frame.view(), 0).has_value());
  // Every frame gets both passes whole, as on a machine fast enough (a sanitizer build is not).
  PLMbcsProcessor::liftFrameBudgetForTesting(true);
  // The budget switch is static and would carry over into later tests. A destructor sets it back
  // even when an assertion leaves the test early.
  struct Restore {
    ~Restore() { PLMbcsProcessor::liftFrameBudgetForTesting(false); }
  } restore;
  ScannerHost host;
  host.startScan();
  EXPECT_EQ(host.deliver(frame.view(), 6), 6);
  EXPECT_TRUE(host.answers().empty());
  host.deliver(frame.view(), 1);
  ASSERT_EQ(host.answers().size(), 1u);
  EXPECT_EQ(host.answers()[0].message, scanAnswer("4006381333931", "EAN_13", 0));
}

TEST(BarcodeScanner, NoCaptureFacility) {
  ScannerHost host;
  host.camera.available = false;
  host.call("scan", "[]");
  ASSERT_EQ(host.answers().size(), 1u);
  EXPECT_EQ(host.answers()[0].status, 9);
  // The missing facility is noticed before a device is looked for, so the answer comes without
  // opening one and without any delay.
  EXPECT_EQ(host.answers()[0].message, "AVFoundation Framework not available");
  EXPECT_TRUE(host.camera.openedDevices.empty());
}

TEST(BarcodeScanner, OverlayArgument) {
  struct Case {
    std::string arguments;
    bool alternate;
  };
  // Only a string names an overlay; null, a number and an object all fall back to the built-in
  // toolbar without an error.
  const Case cases[] = {{"[]", false}, {"[null]", false}, {"[42]", false}, {R"([{"overlay":"x"}])", false},
                        {R"(["custom"])", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ScannerHost host;
    // The file exists in every round, so the cases without an overlay differ by their argument
    // alone. The name "custom" is looked up as custom.ui in the www folder.
    host.package->write("www/custom.ui", "<interface/>");
    host.startScan(c.arguments);
    ASSERT_TRUE(host.screen.presented);
    EXPECT_EQ(host.screen.content.alternateOverlayFile.has_value(), c.alternate);
    if (c.alternate) {
      EXPECT_EQ(*host.screen.content.alternateOverlayFile, (host.package->root / "www" / "custom.ui").string());
    }
  }
}

TEST(BarcodeScanner, AFailedAlternateOverlayIsLoggedAndLeavesTheToolbar) {
  ScannerHost host;
  host.screen.alternateLoads = false;
  host.startScan(R"(["missing"])");
  EXPECT_EQ(host.log.count(kOverlayFailed), 1u);
  // A value that is present but empty means that an overlay was asked for and not found, which
  // differs from no value, where none was asked for.
  ASSERT_TRUE(host.screen.content.alternateOverlayFile.has_value());
  EXPECT_EQ(*host.screen.content.alternateOverlayFile, "");  // no such file in the package
  // The screen still offers its cancel (the built-in toolbar, Escape).
  ASSERT_TRUE(host.screen.actions.cancel);
  host.screen.actions.cancel();
  host.runLoop.runUntilIdle();
  ASSERT_EQ(host.answers().size(), 1u);
  EXPECT_EQ(host.answers()[0].message, scanAnswer("", "", 1));
}

TEST(BarcodeScanner, OverlayNamesStayInTheWebContentFolder) {
  ScannerHost host;
  // The file really exists one level above the www folder. Were the name simply joined to the
  // path, "../secret" would find it, so the empty result shows that the name was refused.
  host.package->write("secret.ui", "<interface/>");
  host.startScan(R"(["../secret"])");
  ASSERT_TRUE(host.screen.content.alternateOverlayFile.has_value());
  EXPECT_EQ(*host.screen.content.alternateOverlayFile, "");
}

TEST(BarcodeScanner, ReticleAndScreenGeometry) {
  ScannerHost host;
  host.startScan();
  const ReticleImage& reticle = host.screen.content.reticle;
  EXPECT_EQ(reticle.size, 500);
  ASSERT_EQ(reticle.lines.size(), 1u);
  const auto& line = reticle.lines[0];
  // The guide line lies at half the height, 250 of 500, and ends 5 inside the sides of the square,
  // which run from 60 to 440.
  EXPECT_EQ(std::vector<double>({line.x0, line.y0, line.x1, line.y1}), std::vector<double>({65, 250, 435, 250}));
  EXPECT_EQ(line.width, 10);
  EXPECT_EQ(std::vector<double>({line.colour.red, line.colour.green, line.colour.blue}), std::vector<double>({1, 0, 0}));
  // 0.4f widened to double is not equal to the double 0.4, so the expected value has to be widened
  // from a float as well.
  EXPECT_EQ(line.colour.alpha, static_cast<double>(0.4f));
  ASSERT_EQ(reticle.rectangles.size(), 1u);
  const auto& square = reticle.rectangles[0];
  EXPECT_EQ(std::vector<double>({square.x, square.y, square.width, square.height}),
            std::vector<double>({60, 60, 380, 380}));
  EXPECT_EQ(std::vector<double>({square.colour.red, square.colour.green, square.colour.blue}),
            std::vector<double>({0, 1, 0}));
  // The reticle is the largest centred square. At 320 by 568 the side is 320 and the top is (568 -
  // 320) / 2 = 124; at 1280 by 720 the side is 720 and the left edge is (1280 - 720) / 2 = 280.
  EXPECT_EQ(reticleFrameInBounds(320, 568), (ScreenRect{0, 124, 320, 320}));
  EXPECT_EQ(reticleFrameInBounds(1280, 720), (ScreenRect{280, 0, 720, 720}));
}

TEST(BarcodeScanner, ScreenStaysInPortrait) {
  ScannerHost host;
  host.call("scan", "[]");
  host.runLoop.advance(1s);
  host.runLoop.runUntilIdle();
  auto processor = PLMbcsProcessor::initWithPlugin(
      std::dynamic_pointer_cast<PLMBarcodeScanner>(host.controller->getCommandInstance("BarcodeScanner")), "x",
      host.controller, std::nullopt);
  auto screen = PLMbcsViewController::initWithProcessor(processor, std::nullopt);
  EXPECT_FALSE(screen->shouldAutorotate());
  EXPECT_EQ(screen->preferredInterfaceOrientationForPresentation(), 1);
  // The supported orientations are a mask of bits, while the preferred one is a plain number:
  // portrait is 1 in the latter and 1 << 1 = 2 in the former.
  EXPECT_EQ(screen->supportedInterfaceOrientations(), 1 << 1);
  EXPECT_TRUE(screen->shouldAutorotateToInterfaceOrientation(3));  // no delegate: yes
  // From here on the screen asks the controller, so the same question about orientation 3 gets the
  // opposite answer.
  screen->setOrientationDelegate(host.controller);
  EXPECT_TRUE(screen->shouldAutorotateToInterfaceOrientation(1));  // the host's default: portrait
  EXPECT_FALSE(screen->shouldAutorotateToInterfaceOrientation(3));
  EXPECT_FALSE(screen->shutterPressed());
  screen->shutterButtonPressed();
  EXPECT_TRUE(screen->shutterPressed());
}

TEST(BarcodeScanner, ConfirmationSoundFromThePackageOrTheTheme) {
  {
    ScannerHost host;
    // The content is no real sound: the fake only records which path was loaded.
    host.package->write("www/PLMBarcodeScanner.bundle/beep.wav", "RIFF");
    host.call("scan", "[]");
    // Checked before any frame was delivered, so the sound is loaded when the scan starts and not
    // when a code is found.
    ASSERT_FALSE(host.sound.loaded.empty());
    EXPECT_EQ(host.sound.loaded.back(), (host.package->root / "www" / "PLMBarcodeScanner.bundle" / "beep.wav").string());
    host.runLoop.runAll();
  }
  {
    ScannerHost host;
    host.call("scan", "[]");
    ASSERT_FALSE(host.sound.loaded.empty());
    // Without a beep.wav in the package the sound of the desktop theme is used instead.
    EXPECT_EQ(host.sound.loaded.back(), "/theme/complete.oga");
    host.runLoop.runAll();
  }
}

// Encode ---------------------------------------------------------------------------------------

// The JPEG at `path`, decoded to greyscale: width, height and pixels.
struct DecodedJpeg {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};
DecodedJpeg readJpeg(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DecodedJpeg out;
  tjhandle handle = tjInitDecompress();
  int subsampling = 0, colourspace = 0;
  // The header gives the size that the pixel buffer needs. If it cannot be read, the pixels stay
  // empty, and the test that checks the size fails there.
  if (tjDecompressHeader3(handle, bytes.data(), bytes.size(), &out.width, &out.height, &subsampling, &colourspace) == 0) {
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    // The row length equals the width, so the rows follow each other without padding, as the
    // barcode reader's view expects when it gets only a width and a height.
    tjDecompress2(handle, bytes.data(), bytes.size(), out.pixels.data(), out.width, 0, out.height, TJPF_GRAY, 0);
  }
  tjDestroy(handle);
  return out;
}

TEST(BarcodeScanner, EncodeWritesA300PixelJpegThatDecodesBack) {
  // The literal is split before "e" because a hex escape takes in every hex digit that follows,
  // and "e" is one. The text mixes characters of one, two and three UTF-8 bytes, so a wrong
  // encoding would not read back the same.
  for (const std::string text : {"abc", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC 1"}) {
    ScannerHost host;
    host.call("encode", Json::array({Json{{"data", text}}}).dump());
    ASSERT_EQ(host.answers().size(), 1u);
    // The name is fixed, so each encoding in a sandbox writes to the same path.
    const std::string path = host.sandbox->temporaryDirectory() + "/tmpqrcode.jpeg";
    EXPECT_EQ(host.answers()[0].status, 1);
    EXPECT_EQ(host.answers()[0].message, (Json{{"format", "QR_CODE"}, {"file", path}}));
    const DecodedJpeg jpeg = readJpeg(path);
    // The size must hold before the reader gets the buffer, because the view below is given 300 by
    // 300 as constants.
    ASSERT_EQ(jpeg.width, 300);
    ASSERT_EQ(jpeg.height, 300);
    const ZXing::Result read =
        ZXing::ReadBarcode(ZXing::ImageView(jpeg.pixels.data(), 300, 300, ZXing::ImageFormat::Lum),
                           ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
    ASSERT_TRUE(read.isValid());
    EXPECT_EQ(read.text(), text);
    // The lowest level of error correction leaves the most room for text.
    EXPECT_EQ(read.ecLevel(), "L");
  }
}

TEST(BarcodeScanner, ASecondEncodingReplacesTheFirst) {
  ScannerHost host;
  host.call("encode", R"([{"data":"first"}])", "E1");
  host.call("encode", R"([{"data":"second"}])", "E2");
  ASSERT_EQ(host.answers().size(), 2u);
  // Both answers name the same file, so the page has to use the first picture before it asks for a
  // second.
  EXPECT_EQ(host.answers()[0].message["file"], host.answers()[1].message["file"]);
  const DecodedJpeg jpeg = readJpeg(host.answers()[1].message["file"].get<std::string>());
  const ZXing::Result read = ZXing::ReadBarcode(ZXing::ImageView(jpeg.pixels.data(), 300, 300, ZXing::ImageFormat::Lum));
  EXPECT_EQ(read.text(), "second");
}

TEST(BarcodeScanner, EncodeArgumentErrors) {
  // The three wordings tell a missing argument, an argument that is not a dictionary, and a
  // dictionary without a text apart.
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "Too few arguments!"},
      {R"(["abc"])", "encode takes a dictionary with the text to encode under \"data\""},
      {"[null]", "encode takes a dictionary with the text to encode under \"data\""},
      {"[{}]", "encode needs the text to encode under \"data\""},
      {R"([{"data":5}])", "encode needs the text to encode under \"data\""},
  };
  for (const auto& [arguments, text] : cases) {
    ScannerHost host;
    host.call("encode", arguments);
    host.runLoop.runAll();
    ASSERT_EQ(host.answers().size(), 1u) << arguments;
    EXPECT_EQ(host.answers()[0].status, 9);
    EXPECT_EQ(host.answers()[0].message, text);
    // A refused call must stop before it writes, so the folder holds no picture that the page
    // could take for a result.
    EXPECT_FALSE(fs::exists(host.sandbox->temporaryDirectory() + "/tmpqrcode.jpeg"));
  }
}

TEST(BarcodeScanner, AFailedWriteIsAnErrorAndKeepsThePreviousPicture) {
  ScannerHost host;
  host.call("encode", R"([{"data":"kept"}])", "E1");
  ASSERT_EQ(host.answers().size(), 1u);
  // Only atomic writes fail from here on, as on a full disk; the first picture was written before
  // that.
  host.files.fail(testing::FileOperation::WriteAtomically, ENOSPC);
  host.call("encode", R"([{"data":"lost"}])", "E2");
  ASSERT_EQ(host.answers().size(), 2u);
  EXPECT_EQ(host.answers()[1].status, 9);
  const std::string message = host.answers()[1].message.get<std::string>();
  // rfind with start 0 can match only at the very beginning, so this checks how the message
  // starts; the system's reason is expected after it.
  EXPECT_EQ(message.rfind("unable to write the QR code image: ", 0), 0u) << message;
  EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
  // Reads the path of the first answer again: the failed write was aimed at the same file and must
  // not have cut it short or emptied it.
  const DecodedJpeg jpeg = readJpeg(host.answers()[0].message["file"].get<std::string>());
  const ZXing::Result read = ZXing::ReadBarcode(ZXing::ImageView(jpeg.pixels.data(), 300, 300, ZXing::ImageFormat::Lum));
  EXPECT_EQ(read.text(), "kept");
}

TEST(BarcodeScanner, AnEmptyTextIsRefusedAsEmpty) {
  ScannerHost host;
  host.call("encode", R"([{"data":""}])");
  host.runLoop.runAll();
  ASSERT_EQ(host.answers().size(), 1u);
  EXPECT_EQ(host.answers()[0].status, 9);
  // An empty text passes the check for a string under "data" and is refused only at the encoding,
  // hence the different wording from the argument errors.
  EXPECT_EQ(host.answers()[0].message, "unable to encode the text as a QR code: the text is empty");
  EXPECT_FALSE(fs::exists(host.sandbox->temporaryDirectory() + "/tmpqrcode.jpeg"));
}

TEST(BarcodeScanner, TextTooLongForAQrCode) {
  ScannerHost host;
  // Lower-case letters go as bytes, of which a QR code holds at most 2953.
  host.call("encode", Json::array({Json{{"data", std::string(3000, 'x')}}}).dump());
  ASSERT_EQ(host.answers().size(), 1u);
  EXPECT_EQ(host.answers()[0].status, 9);
  // 3000 bytes are 47 over the limit. The failure gets its own reason, so that it is not reported
  // as an empty text or a failed write.
  EXPECT_EQ(host.answers()[0].message, "unable to encode the text as a QR code: it is too long");
}

}  // namespace
}  // namespace pelmora
