/*
 * Gathers what the scanner screen shows and turns the screen's events into calls on the processor.
 * presentOn hands over the preview, the reticle and the overlay file together with callbacks; the
 * one for appearance lets the processor start decoding. Cancel and flip are posted to the run
 * loop, and the first of them sets ended_, after which neither button nor a late appearance has
 * any effect.
 */
#include "plugins/barcode_scanner/bcs_view_controller.h"

#include "base/log.h"
#include "bridge/command_delegate_impl.h"
#include "host/view_controller.h"
#include "pelmora/command_delegate.h"
#include "platform/run_loop.h"
#include "plugins/barcode_scanner/barcode_scanner.h"
#include "plugins/barcode_scanner/bcs_processor.h"

namespace pelmora {

std::shared_ptr<PLMbcsViewController> PLMbcsViewController::initWithProcessor(
    const std::shared_ptr<PLMbcsProcessor>& processor, const std::optional<std::string>& alternateOverlay) {
  return std::shared_ptr<PLMbcsViewController>(new PLMbcsViewController(processor, alternateOverlay));
}

PLMbcsViewController::PLMbcsViewController(const std::shared_ptr<PLMbcsProcessor>& processor,
                                           std::optional<std::string> alternateOverlay)
    : processor_(processor), alternateXib_(std::move(alternateOverlay)) {}

ReticleImage PLMbcsViewController::buildReticleImage() const {
  ReticleImage image;
  image.size = kReticleSize;
  // The alpha is the single-precision 0.4 the picture was designed with.
  const double alpha = static_cast<double>(0.4f);
  if (processor_->is1D()) {
    // Half the line width is added so that the line starts at the inner edge of the rectangle's
    // stroke, not on top of it. With, say, a size of 500, an offset of 50 and a width of 10, the
    // line runs from 55 to 445 at height 250, inside a rectangle 400 wide.
    const double inset = kReticleOffset + kReticleLineWidth / 2;
    image.lines.push_back(ReticleImage::Line{inset, kReticleSize / 2, kReticleSize - inset, kReticleSize / 2,
                                             ReticleImage::Colour{1, 0, 0, alpha}, kReticleLineWidth});
  }
  if (processor_->is2D()) {
    image.rectangles.push_back(ReticleImage::Rectangle{kReticleOffset, kReticleOffset,
                                                       kReticleSize - 2 * kReticleOffset,
                                                       kReticleSize - 2 * kReticleOffset,
                                                       ReticleImage::Colour{0, 1, 0, alpha}, kReticleLineWidth});
  }
  return image;
}

// Looks for the name with ".ui" added first and as given second: "scan" is tried as "scan.ui" and
// then "scan", while "scan.ui" misses as "scan.ui.ui" and is found on the second try. None means
// that no name was given, the host or its delegate is gone, or neither file exists.
std::optional<std::string> PLMbcsViewController::buildOverlayViewFromXib() const {
  if (!alternateXib_ || alternateXib_->empty()) return std::nullopt;
  auto host = processor_->parentViewController();
  auto delegate = host ? host->commandDelegate() : nullptr;
  if (!delegate) return std::nullopt;
  // The resource lookup never leaves the web content folder, whatever the page names.
  if (auto path = delegate->pathForResource(*alternateXib_ + ".ui")) return path;
  return delegate->pathForResource(*alternateXib_);
}

ScannerScreenContent PLMbcsViewController::loadView() const {
  ScannerScreenContent content;
  content.preview = processor_->previewLayer();
  content.previewRotation = processor_->previewRotation();
  content.reticle = buildReticleImage();
  if (alternateXib_) {
    // A name whose file is missing still asks for the alternate overlay: the screen reports
    // that it failed and shows the built-in toolbar.
    content.alternateOverlayFile = buildOverlayViewFromXib().value_or(std::string());
  }
  return content;
}

void PLMbcsViewController::presentOn(ScannerScreen& screen) {
  const ScannerScreenContent content = loadView();
  // The preview is null once the processor has no session. Nothing is presented then, and screen_
  // stays null, so dismiss has nothing to close.
  if (!content.preview) return;
  screen_ = &screen;
  // The callbacks hold the controller weakly, so a screen that keeps them neither prolongs its
  // life nor calls into it after it is gone.
  std::weak_ptr<PLMbcsViewController> weak = shared_from_this();
  ScannerScreenActions actions;
  actions.cancel = [weak] {
    if (auto self = weak.lock()) self->cancelButtonPressed();
  };
  actions.flipCamera = [weak] {
    if (auto self = weak.lock()) self->flipCameraButtonPressed();
  };
  actions.shutter = [weak] {
    if (auto self = weak.lock()) self->shutterButtonPressed();
  };
  actions.appeared = [weak] {
    if (auto self = weak.lock()) self->viewDidAppear();
  };
  overlayShown_ = screen.present(content, std::move(actions));
  if (overlayShown_ == OverlayShown::AlternateFailed) logLine(kOverlayLoadFailed);
}

void PLMbcsViewController::dismiss() {
  if (screen_) screen_->dismiss();
  // Forgetting the screen makes a second dismiss do nothing, so it cannot close a screen that a
  // later attempt has presented.
  screen_ = nullptr;
}

void PLMbcsViewController::viewDidAppear() { startCapturing(); }

void PLMbcsViewController::startCapturing() {
  // The screen may report its appearance after a button was pressed; without this test, frames
  // would be decoded while the cancel or flip is still queued.
  if (!ended_) processor_->setCapturing(true);
}

void PLMbcsViewController::cancelButtonPressed() {
  if (ended_) return;
  ended_ = true;
  auto processor = processor_;
  // Cancelling dismisses the screen and releases this controller, so it is posted and not run
  // inside the button's own callback. The task captures a copy of processor_ and never touches
  // this object, which may be gone by then.
  processor->platform().runLoop->post([processor] { processor->barcodeScanCancelled(); });
}

void PLMbcsViewController::flipCameraButtonPressed() {
  if (ended_) return;
  // The flag belongs to this controller alone. The attempt after the flip builds a new one, so its
  // buttons work again.
  ended_ = true;
  auto processor = processor_;
  processor->platform().runLoop->post([processor] { processor->flipCamera(); });
}

int PLMbcsViewController::preferredInterfaceOrientationForPresentation() const {
  return PLMInterfaceOrientationPortrait;
}

// A bit mask, not an orientation number: an orientation of 1 would give the mask 2.
int PLMbcsViewController::supportedInterfaceOrientations() const { return 1 << PLMInterfaceOrientationPortrait; }

bool PLMbcsViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
  // The orientation delegate decides while it exists; once it is gone, every orientation is
  // accepted.
  if (auto delegate = orientationDelegate_.lock()) return delegate->supportsOrientation(orientation);
  return true;
}

}  // namespace pelmora
