#pragma once
// The scanner screen on GTK 3: a GtkOverlay laid over the host's web view (as an overlay of the
// host's own GtkOverlay), holding the camera preview widget and, above it, either the built-in
// overlay (the reticle drawn with cairo, a bottom GtkToolbar with Cancel and the camera button)
// or the widget "overlayView" of a GtkBuilder file. Only the three handler names of the
// scanner's actions are connected from such a file; any other handler name is refused, so a
// file cannot reach into the program's own symbols.
//
// While the screen is shown, Escape, the Back key and the mouse's back button cancel.

#include "platform/scanner_screen.h"

#include <gtk/gtk.h>

namespace pelmora {

class GtkScannerScreen final : public ScannerScreen {
 public:
  // `hostOverlay`: the GtkOverlay whose main child is the web view. Not owned.
  explicit GtkScannerScreen(GtkWidget* hostOverlay);
  ~GtkScannerScreen() override;

  OverlayShown present(const ScannerScreenContent& content, ScannerScreenActions actions) override;
  void dismiss() override;
  bool isPresented() const override { return root_ != nullptr; }

  // The built-in toolbar's buttons (null when not shown), for driving the screen like a user.
  GtkWidget* cancelButton() const { return cancelButton_; }
  GtkWidget* cameraButton() const { return cameraButton_; }
  GtkWidget* root() const { return root_; }
  // The alternate overlay's file, while it is shown (null otherwise).
  GtkBuilder* builder() const { return builder_; }

  // Handlers, reached from GTK's signals.
  void runAction(const std::function<void()>& action);
  bool handleKey(unsigned keyval);
  bool handleButton(unsigned button);
  void drawReticle(cairo_t* cr, int width, int height);
  void announceAppeared();
  const ScannerScreenActions& actions() const { return actions_; }

 private:
  GtkWidget* buildToolbar();

  GtkWidget* hostOverlay_;
  GtkWidget* root_ = nullptr;
  GtkWidget* preview_ = nullptr;
  GtkWidget* cancelButton_ = nullptr;
  GtkWidget* cameraButton_ = nullptr;
  GtkBuilder* builder_ = nullptr;
  ReticleImage reticle_;
  ScannerScreenActions actions_;
  gulong keyHandler_ = 0;
  gulong buttonHandler_ = 0;
  guint appearSource_ = 0;
};

}  // namespace pelmora
