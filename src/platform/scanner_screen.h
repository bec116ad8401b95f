#pragma once
// The scanner screen: a full-window view over the host's web view that shows a camera preview
// behind an overlay. The overlay is either the built-in one (an aiming reticle and a bottom
// toolbar with a Cancel button and a camera button) or one loaded from an interface file of the
// application package. Escape and the system's back action always cancel.
//
// One screen is shown at a time. Main thread only; the actions are called on the main thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelmora {

class CameraPreview;

// A picture drawn in a square of `size` points with a transparent background: straight lines
// and stroked rectangles, in order.
struct ReticleImage {
  struct Colour {
    double red = 0, green = 0, blue = 0, alpha = 1;
  };
  struct Line {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    Colour colour;
    double width = 1;
  };
  struct Rectangle {
    double x = 0, y = 0, width = 0, height = 0;
    Colour colour;
    double lineWidth = 1;
  };
  double size = 0;
  std::vector<Line> lines;
  std::vector<Rectangle> rectangles;
};

struct ScreenRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// Where the built-in overlay puts the reticle in a root view of `width` × `height`: a centred
// square as large as the shorter side.
inline ScreenRect reticleFrameInBounds(double width, double height) {
  const double side = width < height ? width : height;
  return ScreenRect{(width - side) * 0.5, (height - side) * 0.5, side, side};
}

struct ScannerScreenContent {
  CameraPreview* preview = nullptr;  // REQUIRES: not null
  ReticleImage reticle;              // drawn by the built-in overlay
  // The absolute path of an interface file to load instead of the built-in overlay. It must
  // hold an object with the id "overlayView"; its signal handlers named "cancelButtonPressed",
  // "flipCameraButtonPressed" and "shutterButtonPressed" reach the actions below.
  std::optional<std::string> alternateOverlayFile;
  // The turn, clockwise in degrees, that makes the preview upright.
  int previewRotation = 0;
};

struct ScannerScreenActions {
  std::function<void()> cancel;      // Cancel button, Escape, the back action
  std::function<void()> flipCamera;  // camera button
  std::function<void()> shutter;     // only an alternate overlay offers it
  std::function<void()> appeared;    // the screen is on show
};

enum class OverlayShown {
  BuiltIn,
  Alternate,
  // The alternate file was missing, unreadable or without "overlayView": the built-in
  // toolbar is shown instead, so the scan can still be ended.
  AlternateFailed,
};

class ScannerScreen {
 public:
  virtual ~ScannerScreen() = default;
  // Shows the screen over the host's view; `actions.appeared` follows once it is on show
  // (on a later turn of the main loop). A screen already shown is replaced.
  virtual OverlayShown present(const ScannerScreenContent& content, ScannerScreenActions actions) = 0;
  // Takes the screen down; no action is called after this. Nothing happens when none is shown.
  virtual void dismiss() = 0;
  virtual bool isPresented() const = 0;
};

}  // namespace pelmora
