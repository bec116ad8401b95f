/*
 * Drives a scan as one or more attempts, each with its own camera session and scanner screen.
 * scanBarcode sets both up, the frame worker then decodes frames until enough texts agree, and
 * success, failure, cancel and abandon all tear the attempt down through barcodeScanDone before
 * any answer goes to the page. The object keeps itself alive through self_ during an attempt, so
 * the ending methods take a reference of their own first and drop self_ last. A flip keeps self_
 * and runs scanBarcode again on the same object.
 */
#include "plugins/barcode_scanner/bcs_processor.h"

#include "base/log.h"
#include "host/view_controller.h"
#include "pelmora/command_delegate.h"
#include "platform/run_loop.h"
#include "platform/system_sound.h"
#include "plugins/barcode_scanner/barcode_scanner.h"
#include "plugins/barcode_scanner/bcs_view_controller.h"
#include "plugins/barcode_scanner/frame_decoding.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pelmora {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kOpenDialogDelay{1000};
constexpr milliseconds kFlipRestartDelay{100};
constexpr const char* kSoundTypes[] = {"oga", "ogg", "wav", "flac"};

std::atomic<bool> frameBudgetLifted{false};

}  // namespace

// The flag changes under the lock so that a waiter cannot miss the wake-up between testing it and
// going to sleep. Settling twice does no harm, which matters because both barcodeScanDone and the
// posted task may do it.
void PLMbcsProcessor::Handoff::settle() {
  {
    std::lock_guard<std::mutex> guard(lock);
    done = true;
  }
  settled.notify_all();
}

void PLMbcsProcessor::Handoff::wait() {
  std::unique_lock<std::mutex> guard(lock);
  // The predicate lets a wait that begins after settle return at once, and sends a spurious
  // wake-up back to sleep.
  settled.wait(guard, [&] { return done; });
}

std::string PLMbcsProcessor::setupErrorText(CameraSetupError error) {
  switch (error) {
    case CameraSetupError::NoDevice:
      return "unable to obtain video capture device";
    case CameraSetupError::NoDeviceInput:
      return "unable to obtain video capture device input";
    case CameraSetupError::NoOutput:
      return "unable to obtain video capture output";
    case CameraSetupError::NoHighQuality:
      return "unable to preset high quality video capture";
    case CameraSetupError::CannotAddInput:
      return "unable to add video capture device input to session";
    case CameraSetupError::CannotAddOutput:
      return "unable to add video capture output to session";
  }
  // Reached only by a value outside the listed enumerators; it gets the same text as a missing
  // device.
  return "unable to obtain video capture device";
}

void PLMbcsProcessor::liftFrameBudgetForTesting(bool lifted) { frameBudgetLifted.store(lifted); }

std::shared_ptr<PLMbcsProcessor> PLMbcsProcessor::initWithPlugin(
    const std::shared_ptr<PLMBarcodeScanner>& plugin, const std::string& callback,
    const std::shared_ptr<PLMViewController>& parentViewController,
    const std::optional<std::string>& alterateOverlayXib) {
  auto delegate = plugin ? plugin->commandDelegate() : nullptr;
  if (!delegate) return nullptr;
  std::shared_ptr<PLMbcsProcessor> processor(
      new PLMbcsProcessor(plugin, callback, parentViewController, alterateOverlayXib, delegate->platform()));
  processor->loadConfirmationSound();
  return processor;
}

PLMbcsProcessor::PLMbcsProcessor(const std::shared_ptr<PLMBarcodeScanner>& plugin, std::string callback,
                                 const std::shared_ptr<PLMViewController>& parentViewController,
                                 std::optional<std::string> alternateXib, const Platform& platform)
    : plugin_(plugin),
      callback_(std::move(callback)),
      parentViewController_(parentViewController),
      alternateXib_(std::move(alternateXib)),
      decoder_(frameBudgetLifted.load() ? FrameDecoder::unlimited() : FrameDecoder()),
      platform_(platform) {}

PLMbcsProcessor::~PLMbcsProcessor() = default;

// Asks for the packaged sound one type at a time and stops at the first hit: with only a wav file
// in the package, oga and ogg miss and flac is never tried. The theme's sound comes last. If
// nothing is found, sound_ stays null and a success is simply silent.
void PLMbcsProcessor::loadConfirmationSound() {
  if (!platform_.systemSound) return;
  auto delegate = plugin_->commandDelegate();
  std::optional<std::string> path;
  for (const char* type : kSoundTypes) {
    if (delegate) path = delegate->pathForResource(std::string(kSoundResource) + "." + type);
    if (path) break;
  }
  if (!path) path = platform_.systemSound->themeSoundPath(kThemeSound);
  if (path) sound_ = platform_.systemSound->load(*path);
}

void PLMbcsProcessor::scanBarcode() {
  if (abandoned_) return;  // a flip's restart after the page went
  // A failure here comes before self_ and the screen are set, so barcodeScanFailed finds little to
  // tear down and goes on to answer the page.
  if (auto error = setUpCaptureSession()) {
    barcodeScanFailed(*error);
    return;
  }
  self_ = shared_from_this();
  attemptActive_ = true;
  viewController_ = PLMbcsViewController::initWithProcessor(shared_from_this(), alternateXib_);
  viewController_->setOrientationDelegate(plugin_->viewController());
  std::weak_ptr<PLMbcsProcessor> weak = shared_from_this();
  // The delayed task holds the screen itself, so its address cannot be reused meanwhile and the
  // comparison below cannot take a later attempt's screen for this one.
  const std::shared_ptr<PLMbcsViewController> screen = viewController_;
  platform_.runLoop->post(
      [weak, screen] {
        auto self = weak.lock();
        // A flip or a cancel may have ended this attempt before its screen was due.
        if (self && self->viewController_ == screen) self->openDialog();
      },
      kOpenDialogDelay);
}

std::optional<std::string> PLMbcsProcessor::setUpCaptureSession() {
  captureSession_.reset();
  Camera* camera = platform_.camera;
  if (!camera) return setupErrorText(CameraSetupError::NoDevice);
  std::optional<CameraDevice> device;
  // The front camera has to be searched for by position; with none in the list, device stays empty
  // and the attempt fails as if there were no camera.
  if (isFrontCamera_) {
    for (const CameraDevice& candidate : camera->devices()) {
      if (candidate.position == CameraPosition::Front) device = candidate;  // the last one walked
    }
  } else {
    device = camera->defaultDevice();
  }
  if (!device) return setupErrorText(CameraSetupError::NoDevice);
  CameraResult<CameraSession> opened = camera->openSession(*device, shared_from_this());
  // A session that is missing without an error is reported as a failed device input.
  if (opened.error || !opened.value) return setupErrorText(opened.error.value_or(CameraSetupError::NoDeviceInput));
  captureSession_ = std::move(opened.value);
  frameRotation_.store(device->rotation);
  std::weak_ptr<PLMbcsProcessor> weak = shared_from_this();
  CameraSession* session = captureSession_.get();
  // Starting is posted so that it runs after scanBarcode has marked the attempt active and built
  // its screen. The attempt may have ended by then and its session been destroyed, so the raw
  // pointer is compared with the current session before it is used.
  platform_.runLoop->post([weak, session] {
    auto self = weak.lock();
    if (!self || self->captureSession_.get() != session) return;
    if (!session->start()) {
      logf("The camera {} did not start.", session->device().name);
      self->barcodeScanFailed("unable to start video capture");
    }
  });
  return std::nullopt;
}

void PLMbcsProcessor::openDialog() {
  if (viewController_ && platform_.scannerScreen) viewController_->presentOn(*platform_.scannerScreen);
}

void PLMbcsProcessor::cameraDidOutputFrame(const CameraFrame& frame) {
  // Frames that arrive before the screen has appeared, or after the attempt has ended, are dropped
  // undecoded.
  if (!capturing_.load()) return;
  std::optional<DecodedSymbol> symbol = decoder_.decode(frame, frameRotation_.load());
  // A frame without a symbol leaves the agreement window as it was, so the window counts only
  // frames that read something.
  if (!symbol) return;
  if (checkResult(symbol->text)) barcodeScanSucceeded(symbol->text, symbol->format);
}

void PLMbcsProcessor::cameraDidStop(const std::string& cause) {
  // barcodeScanDone clears attemptActive_ before it stops the session, so a stop caused by the
  // scan's own ending is not answered as a failure.
  if (!attemptActive_ || abandoned_) return;
  barcodeScanFailed("the camera stopped: " + cause);
}

// Keeps a sliding window of the latest texts, so one misread delays success until it has slid out.
// After A, A, A, B and six more A the window is B and six A, which fails; the next A pushes B out
// and the result is true.
bool PLMbcsProcessor::checkResult(const std::string& text) {
  results_.push_back(text);
  if (results_.size() > kAgreementFrames) results_.pop_front();
  if (results_.size() < kAgreementFrames) return false;
  for (const std::string& read : results_) {
    if (read != results_.front()) return false;
  }
  return true;
}

void PLMbcsProcessor::barcodeScanSucceeded(const std::string& text, const std::string& format) {
  // On the main thread the success is taken directly, because waiting there for a task posted to
  // the same thread would never end.
  if (platform_.runLoop->isMainThread()) {
    answerSuccess(text, format);
    return;
  }
  // The worker waits here until the attempt has ended on the main thread, so a frame that is
  // already being decoded finds `capturing` false and cannot answer a second time. An attempt
  // that ends otherwise meanwhile (a cancel, the page going) releases the wait itself.
  auto handoff = std::make_shared<Handoff>();
  {
    std::lock_guard<std::mutex> guard(handoffLock_);
    // Tested under the lock that barcodeScanDone holds while it clears the flag. Either the
    // attempt is already over and the worker leaves, or the handoff is stored in time for
    // barcodeScanDone to settle it; without the shared lock the worker could wait on a handoff
    // nobody releases.
    if (!capturing_.load()) return;
    handoff_ = handoff;
  }
  std::weak_ptr<PLMbcsProcessor> weak = weak_from_this();
  platform_.runLoop->post([weak, handoff, text, format] {
    if (auto self = weak.lock()) self->answerSuccess(text, format);
    // Settled even when the processor is gone or the success came too late, so the worker is
    // released in each case.
    handoff->settle();
  });
  handoff->wait();
  std::lock_guard<std::mutex> guard(handoffLock_);
  if (handoff_ == handoff) handoff_.reset();
}

void PLMbcsProcessor::answerSuccess(const std::string& text, const std::string& format) {
  // A cancel, failure or abandon that ran before this task has cleared the flag, and the late
  // success is dropped.
  if (!capturing_.load()) return;
  // Resetting self_ may drop the last other reference, so this one keeps the object alive until
  // the method returns.
  auto keep = shared_from_this();
  barcodeScanDone();
  if (sound_) sound_->play();
  plugin_->returnSuccess(text, format, false, false, callback_);
  self_.reset();
}

void PLMbcsProcessor::barcodeScanFailed(const std::string& message) {
  auto keep = shared_from_this();
  barcodeScanDone();
  plugin_->returnError(message, callback_);
  self_.reset();
}

void PLMbcsProcessor::barcodeScanCancelled() {
  if (!attemptActive_) return;
  auto keep = shared_from_this();
  barcodeScanDone();
  plugin_->returnSuccess("", "", true, isFlipped_, callback_);
  // After a flip self_ stays, since the same processor runs the next attempt; clearing the flag
  // lets that attempt be flipped or cancelled in its own right.
  if (isFlipped_) {
    isFlipped_ = false;
  } else {
    self_.reset();
  }
}

// Ends whatever the attempt has built, in a fixed order: flags down, waiting worker released,
// session stopped, screen closed. Stopping the session first would deadlock, as the stop waits for
// a worker that waits for this thread. The null tests let it run with nothing set up, or a second
// time.
void PLMbcsProcessor::barcodeScanDone() {
  attemptActive_ = false;
  {
    std::lock_guard<std::mutex> guard(handoffLock_);
    capturing_.store(false);
    // A frame worker waiting to hand a success over waits no more: the session's stop below
    // waits for that worker.
    if (handoff_) handoff_->settle();
    handoff_.reset();
  }
  if (captureSession_) captureSession_->stop();
  if (viewController_) viewController_->dismiss();
  viewController_.reset();
  // The session goes with the attempt: it holds this processor as its frame receiver.
  captureSession_.reset();
}

void PLMbcsProcessor::abandon() {
  auto keep = shared_from_this();
  // A flip may have left two tasks in the queue: this flag makes the posted scanBarcode return at
  // once, and the cleared attemptActive_ does the same for the posted cancel.
  abandoned_ = true;
  isFlipped_ = false;
  barcodeScanDone();
  self_.reset();
}

void PLMbcsProcessor::flipCamera() {
  // A second flip before the first one's cancellation has run is ignored; it would switch the
  // camera back and queue a second restart.
  if (!attemptActive_ || isFlipped_) return;
  isFlipped_ = true;
  isFrontCamera_ = !isFrontCamera_;
  auto self = shared_from_this();
  // The cancellation is queued without delay and the restart after it, so the old session is gone
  // before the other camera is opened. Both tasks hold the processor.
  platform_.runLoop->post([self] { self->barcodeScanCancelled(); });
  platform_.runLoop->post([self] { self->scanBarcode(); }, kFlipRestartDelay);
}

}  // namespace pelmora
