#pragma once
// One scan from start to answer: builds the camera session, opens the scanner screen over the
// host's view one second later, decodes the frames on the camera's worker once the screen has
// appeared (both passes of second_pass.h), and answers the page when seven frames in a row have
// read the same text, when the user cancels, when the camera cannot be set up, or when the
// camera's stream stops ("the camera stopped: <cause>"). A camera flip ends the attempt as
// cancelled and starts another on the other camera 0.1 s later, with the same callback.
//
// Threads: everything runs on the main thread but cameraDidOutputFrame, which runs on the
// camera's low-priority worker, one frame at a time. `capturing` is the only state both see;
// a success switches synchronously to the main thread and ends the attempt there, so no second
// success can follow. Ending an attempt releases a worker that waits so, then stops the camera
// session, which waits for the worker's frame: nothing of the attempt runs after it.

#include "platform/camera.h"
#include "platform/platform.h"
#include "plugins/barcode_scanner/second_pass.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <memory>
#include <optional>
#include <string>

namespace pelmora {

class PLMBarcodeScanner;
class PLMViewController;
class PLMbcsViewController;
class LoadedSound;

class PLMbcsProcessor final : public CameraFrameReceiver, public std::enable_shared_from_this<PLMbcsProcessor> {
 public:
  static constexpr std::size_t kAgreementFrames = 7;
  // The confirmation sound's resource, with one of these types (first found wins).
  static constexpr char kSoundResource[] = "PLMBarcodeScanner.bundle/beep";
  // The desktop theme's sound used when the package ships none.
  static constexpr char kThemeSound[] = "complete";

  // Set-up failure texts, by step.
  static std::string setupErrorText(CameraSetupError error);
  // Scans made from now on decode every frame with both passes whole, however long it takes:
  // for tests whose outcome must not hang on the machine's speed.
  static void liftFrameBudgetForTesting(bool lifted);

  static std::shared_ptr<PLMbcsProcessor> initWithPlugin(const std::shared_ptr<PLMBarcodeScanner>& plugin,
                                                         const std::string& callback,
                                                         const std::shared_ptr<PLMViewController>& parentViewController,
                                                         const std::optional<std::string>& alterateOverlayXib);
  ~PLMbcsProcessor() override;

  // Starts an attempt (main thread).
  void scanBarcode();
  // Builds the camera session of this attempt; none on success, else the failed step's text.
  std::optional<std::string> setUpCaptureSession();
  void openDialog();

  void cameraDidOutputFrame(const CameraFrame& frame) override;
  // The camera's stream ended or failed: the attempt fails with "the camera stopped: <cause>".
  void cameraDidStop(const std::string& cause) override;

  // The agreement window: true once the last seven texts are all equal.
  bool checkResult(const std::string& text);

  void barcodeScanSucceeded(const std::string& text, const std::string& format);
  void barcodeScanFailed(const std::string& message);
  void barcodeScanCancelled();
  void barcodeScanDone();
  void flipCamera();
  // Ends the scan without an answer (main thread): the page that asked is going (a reload, the
  // app's end). The camera is stopped and joined, the screen closed, a pending flip dropped.
  void abandon();

  // Read by the scanner screen.
  CameraPreview* previewLayer() const { return captureSession_ ? captureSession_->preview() : nullptr; }
  int previewRotation() const { return captureSession_ ? captureSession_->device().rotation : 0; }
  std::shared_ptr<PLMViewController> parentViewController() const { return parentViewController_.lock(); }
  const Platform& platform() const { return platform_; }
  bool is1D() const { return is1D_; }
  bool is2D() const { return is2D_; }
  void setCapturing(bool capturing) { capturing_.store(capturing); }
  bool capturing() const { return capturing_.load(); }
  bool isFrontCamera() const { return isFrontCamera_; }
  bool isFlipped() const { return isFlipped_; }
  const std::deque<std::string>& results() const { return results_; }
  const std::shared_ptr<PLMbcsViewController>& viewController() const { return viewController_; }
  const std::string& callback() const { return callback_; }

 private:
  PLMbcsProcessor(const std::shared_ptr<PLMBarcodeScanner>& plugin, std::string callback,
                  const std::shared_ptr<PLMViewController>& parentViewController,
                  std::optional<std::string> alternateXib, const Platform& platform);
  void loadConfirmationSound();
  // The success on the main thread, once the frame worker has handed it over.
  void answerSuccess(const std::string& text, const std::string& format);

  // The frame worker's wait for the main thread to take a success.
  struct Handoff {
    std::mutex lock;
    std::condition_variable settled;
    bool done = false;
    void settle();
    void wait();
  };

  std::shared_ptr<PLMBarcodeScanner> plugin_;
  std::string callback_;
  std::weak_ptr<PLMViewController> parentViewController_;
  std::shared_ptr<PLMbcsViewController> viewController_;
  std::unique_ptr<CameraSession> captureSession_;
  std::optional<std::string> alternateXib_;
  std::deque<std::string> results_;  // frame worker only
  FrameDecoder decoder_;             // frame worker only
  std::mutex handoffLock_;
  std::shared_ptr<Handoff> handoff_;  // while the frame worker waits for the main thread
  const bool is1D_ = true;
  const bool is2D_ = true;
  std::atomic<bool> capturing_{false};
  std::atomic<int> frameRotation_{0};  // the camera's mounting rotation, for the frame worker
  bool isFrontCamera_ = false;
  bool isFlipped_ = false;
  // Between a started attempt and its end: a second cancel (a double press, Escape after the
  // button) finds none and answers nothing.
  bool attemptActive_ = false;
  bool abandoned_ = false;
  Platform platform_;
  std::unique_ptr<LoadedSound> sound_;
  // Holds the processor while an attempt runs: the plugin keeps no reference to it.
  std::shared_ptr<PLMbcsProcessor> self_;
};

}  // namespace pelmora
