#pragma once
// The scanner screen of one scan attempt: the camera preview of its processor behind either the
// built-in overlay (the aiming reticle and a toolbar with Cancel and the camera button) or an
// overlay from an interface file of the app package named by the page. It starts decoding once
// it has appeared and forwards the buttons to the processor. It stays in portrait.
//
// The reticle is a 500 × 500 picture: a red 1D guide line from (65, 250) to (435, 250) and a
// green 2D guide square at (60, 60), 380 × 380, both 10 wide at alpha 0.4, line first.
//
// Main thread only.

#include "platform/scanner_screen.h"

#include <memory>
#include <optional>
#include <string>

namespace pelmora {

class PLMbcsProcessor;
class PLMViewController;

class PLMbcsViewController final : public std::enable_shared_from_this<PLMbcsViewController> {
 public:
  static constexpr char kOverlayLoadFailed[] =
      "An error occurred loading the overlay xib.  It appears that the overlayView outlet is not set.";
  static constexpr double kReticleSize = 500;
  static constexpr double kReticleOffset = 60;
  static constexpr double kReticleLineWidth = 10;

  static std::shared_ptr<PLMbcsViewController> initWithProcessor(const std::shared_ptr<PLMbcsProcessor>& processor,
                                                                 const std::optional<std::string>& alternateOverlay);

  // Builds the screen's content and shows it on `screen` (the presentation).
  void presentOn(ScannerScreen& screen);
  // Takes the screen down (the dismissal).
  void dismiss();

  ScannerScreenContent loadView() const;
  void viewDidAppear();
  void startCapturing();
  void cancelButtonPressed();
  void flipCameraButtonPressed();
  void shutterButtonPressed() { shutterPressed_ = true; }

  ReticleImage buildReticleImage() const;
  // The absolute path of the alternate overlay's interface file in the app package ("<name>"
  // or "<name>.ui" under www/); none when the package has no such file.
  std::optional<std::string> buildOverlayViewFromXib() const;

  // Portrait only, whatever the device does.
  bool shouldAutorotate() const { return false; }
  int preferredInterfaceOrientationForPresentation() const;
  int supportedInterfaceOrientations() const;
  bool shouldAutorotateToInterfaceOrientation(int orientation) const;

  void setOrientationDelegate(const std::shared_ptr<PLMViewController>& delegate) { orientationDelegate_ = delegate; }
  bool shutterPressed() const { return shutterPressed_; }
  const std::optional<std::string>& alternateXib() const { return alternateXib_; }
  const std::shared_ptr<PLMbcsProcessor>& processor() const { return processor_; }
  // What the screen showed: the built-in overlay, the alternate one, or the built-in toolbar
  // after the alternate one failed. None until presented.
  std::optional<OverlayShown> overlayShown() const { return overlayShown_; }

 private:
  PLMbcsViewController(const std::shared_ptr<PLMbcsProcessor>& processor, std::optional<std::string> alternateOverlay);

  std::shared_ptr<PLMbcsProcessor> processor_;
  std::optional<std::string> alternateXib_;
  std::weak_ptr<PLMViewController> orientationDelegate_;
  ScannerScreen* screen_ = nullptr;
  std::optional<OverlayShown> overlayShown_;
  bool shutterPressed_ = false;
  // One press ends the attempt; later presses (a second click, Escape after the button) are
  // ignored.
  bool ended_ = false;
};

}  // namespace pelmora
