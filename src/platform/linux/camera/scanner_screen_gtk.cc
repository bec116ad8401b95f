/*
 * Builds and tears down the camera scanner screen as a GTK widget tree laid over the host overlay.
 * present() first clears any earlier screen, then stacks the preview and either the built-in or
 * the file's controls under root_, hooks the window's key and button signals, and queues the
 * notice that the screen has appeared. The static callbacks turn GTK's user data back into the
 * screen, and user input ends in runAction(), which does nothing once root_ is null. dismiss()
 * undoes all of it and may be called repeatedly. Weak pointers keep hostOverlay_, root_ and
 * preview_ from dangling when GTK destroys those widgets first.
 */
#include "platform/linux/camera/scanner_screen_gtk.h"

#include "base/log.h"
#include "platform/linux/camera/camera_gstreamer.h"
#include "platform/linux/glib_guard.h"

#include <gdk/gdkkeysyms.h>

#include <cstring>

namespace pelmora {
namespace {

// connectBuilderSignal picks callbacks by index into this array, so the order here must match its
// three comparisons.
constexpr const char* kHandlerNames[] = {"cancelButtonPressed", "flipCameraButtonPressed", "shutterButtonPressed"};
constexpr unsigned kBackMouseButton = 8;

// The click handlers serve both the built-in toolbar and an alternate overlay file. They take the
// emitting widget first and the screen last, the order of a connection that is not swapped.
void onCancelClicked(GtkWidget*, gpointer screen) {
  auto* self = static_cast<GtkScannerScreen*>(screen);
  self->runAction(self->actions().cancel);
}
void onCameraClicked(GtkWidget*, gpointer screen) {
  auto* self = static_cast<GtkScannerScreen*>(screen);
  self->runAction(self->actions().flipCamera);
}
// Reached only from an alternate overlay, since the built-in toolbar has no shutter button.
void onShutterClicked(GtkWidget*, gpointer screen) {
  auto* self = static_cast<GtkScannerScreen*>(screen);
  self->runAction(self->actions().shutter);
}

// Returning TRUE ends GTK's handling of the event. The handler sits on the window and runs before
// the window's default one, so a key the screen uses does not reach the focused widget.
gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer screen) {
  return static_cast<GtkScannerScreen*>(screen)->handleKey(event->keyval) ? TRUE : FALSE;
}
gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer screen) {
  return static_cast<GtkScannerScreen*>(screen)->handleButton(event->button) ? TRUE : FALSE;
}
gboolean onDrawReticle(GtkWidget* widget, cairo_t* cr, gpointer screen) {
  static_cast<GtkScannerScreen*>(screen)->drawReticle(cr, gtk_widget_get_allocated_width(widget),
                                                      gtk_widget_get_allocated_height(widget));
  // FALSE lets the rest of the widget's drawing go on.
  return FALSE;
}

// Connects a builder file's handlers: only the scanner's three names, to this screen.
void connectBuilderSignal(GtkBuilder*, GObject* object, const gchar* signal, const gchar* handler, GObject*,
                          GConnectFlags flags, gpointer screen) {
  GCallback callback = nullptr;
  if (std::strcmp(handler, kHandlerNames[0]) == 0) callback = G_CALLBACK(onCancelClicked);
  if (std::strcmp(handler, kHandlerNames[1]) == 0) callback = G_CALLBACK(onCameraClicked);
  if (std::strcmp(handler, kHandlerNames[2]) == 0) callback = G_CALLBACK(onShutterClicked);
  // An unknown name costs only its own signal: the rest of the overlay stays connected and usable.
  if (!callback) {
    logf("The scanner overlay names the handler \"{}\", which is not one of the scanner's; it is not connected.",
         handler);
    return;
  }
  // GtkBuilder asks for a swapped connection when the file names an object for the signal.
  // Swapped, the callback would get the screen first and the widget as its user data, and would
  // cast the widget to a GtkScannerScreen, so that flag is masked out.
  g_signal_connect_data(object, signal, callback, screen, nullptr,
                        static_cast<GConnectFlags>(flags & ~G_CONNECT_SWAPPED));
}

// The preview fills the screen (aspect fill): the picture is cropped to the screen's shape.
void onPreviewAllocated(GtkWidget*, GdkRectangle* allocation, gpointer crop) {
  // A zero height would make an invalid fraction below.
  if (allocation->width <= 0 || allocation->height <= 0) return;
  // A fraction property takes two integers here, numerator then denominator: a screen allocated
  // 1080 by 1920 sets 1080/1920, that is 9/16.
  g_object_set(G_OBJECT(crop), "aspect-ratio", allocation->width, allocation->height, nullptr);
}

void setColour(cairo_t* cr, const ReticleImage::Colour& colour) {
  cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, colour.alpha);
}

}  // namespace

// GObject keeps the address of the hostOverlay_ member and writes null there when the overlay
// goes, so the screen must stay at one address for its whole life.
GtkScannerScreen::GtkScannerScreen(GtkWidget* hostOverlay) : hostOverlay_(hostOverlay) {
  // The window may go first (the application quits during a scan).
  if (hostOverlay_) g_object_add_weak_pointer(G_OBJECT(hostOverlay_), reinterpret_cast<gpointer*>(&hostOverlay_));
}

// dismiss() still needs hostOverlay_ to find the window, so it comes first. The weak pointer is
// then withdrawn, or GObject would later write into a destroyed screen.
GtkScannerScreen::~GtkScannerScreen() {
  dismiss();
  if (hostOverlay_) g_object_remove_weak_pointer(G_OBJECT(hostOverlay_), reinterpret_cast<gpointer*>(&hostOverlay_));
}

// Common gate for the actions: a late signal after dismiss() finds root_ null, and an action the
// caller left empty is skipped.
void GtkScannerScreen::runAction(const std::function<void()>& action) {
  if (!root_ || !action) return;
  guarded("a scanner screen action", [&] { action(); });
}

// Returns true for the cancel keys even when no cancel action is set, so they never fall through
// to the web view while the screen is up.
bool GtkScannerScreen::handleKey(unsigned keyval) {
  if (!root_) return false;
  if (keyval == GDK_KEY_Escape || keyval == GDK_KEY_Back) {
    runAction(actions_.cancel);
    return true;
  }
  return false;
}

bool GtkScannerScreen::handleButton(unsigned button) {
  if (!root_ || button != kBackMouseButton) return false;
  runAction(actions_.cancel);
  return true;
}

// The reticle's coordinates run from 0 to reticle_.size and are mapped onto the frame by
// translation and scale. With size 100 and a frame 300 wide the scale is 3: a line ending at x 100
// lands at frame.x + 300, and a line width of 2 is drawn 6 wide. A size of zero would divide by
// zero, hence the early return.
void GtkScannerScreen::drawReticle(cairo_t* cr, int width, int height) {
  if (reticle_.size <= 0) return;
  const ScreenRect frame = reticleFrameInBounds(width, height);
  cairo_save(cr);
  cairo_translate(cr, frame.x, frame.y);
  cairo_scale(cr, frame.width / reticle_.size, frame.height / reticle_.size);
  for (const auto& line : reticle_.lines) {
    setColour(cr, line.colour);
    cairo_set_line_width(cr, line.width);
    cairo_move_to(cr, line.x0, line.y0);
    cairo_line_to(cr, line.x1, line.y1);
    cairo_stroke(cr);
  }
  for (const auto& rectangle : reticle_.rectangles) {
    setColour(cr, rectangle.colour);
    cairo_set_line_width(cr, rectangle.lineWidth);
    cairo_rectangle(cr, rectangle.x, rectangle.y, rectangle.width, rectangle.height);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

GtkWidget* GtkScannerScreen::buildToolbar() {
  GtkWidget* toolbar = gtk_toolbar_new();
  gtk_toolbar_set_style(GTK_TOOLBAR(toolbar), GTK_TOOLBAR_BOTH_HORIZ);
  // Invisible expanding separators share the spare width equally. In a toolbar 400 wide with two
  // buttons of 80, each of the two gets 120, ignoring padding: Cancel sits in the middle and
  // Camera at the far end.
  auto addSpace = [&] {
    GtkToolItem* space = gtk_separator_tool_item_new();
    gtk_separator_tool_item_set_draw(GTK_SEPARATOR_TOOL_ITEM(space), FALSE);
    gtk_tool_item_set_expand(space, TRUE);
    gtk_toolbar_insert(GTK_TOOLBAR(toolbar), space, -1);
  };
  addSpace();
  GtkToolItem* cancel = gtk_tool_button_new(nullptr, "Cancel");
  // In the BOTH_HORIZ style GTK shows a label beside the icon only for items marked important.
  gtk_tool_item_set_is_important(cancel, TRUE);
  gtk_widget_set_name(GTK_WIDGET(cancel), "cancelButton");
  g_signal_connect(cancel, "clicked", G_CALLBACK(onCancelClicked), this);
  gtk_toolbar_insert(GTK_TOOLBAR(toolbar), cancel, -1);
  addSpace();
  GtkToolItem* camera = gtk_tool_button_new(nullptr, "Camera");
  gtk_tool_button_set_icon_name(GTK_TOOL_BUTTON(camera), "camera-switch-symbolic");
  gtk_tool_item_set_is_important(camera, TRUE);
  gtk_widget_set_name(GTK_WIDGET(camera), "cameraButton");
  g_signal_connect(camera, "clicked", G_CALLBACK(onCameraClicked), this);
  gtk_toolbar_insert(GTK_TOOLBAR(toolbar), camera, -1);
  // Borrowed pointers: the buttons belong to the toolbar, and dismiss() clears both when the tree
  // is destroyed.
  cancelButton_ = GTK_WIDGET(cancel);
  cameraButton_ = GTK_WIDGET(camera);
  gtk_widget_set_halign(toolbar, GTK_ALIGN_FILL);
  gtk_widget_set_valign(toolbar, GTK_ALIGN_END);
  return toolbar;
}

// Returns which overlay the user got: BuiltIn, Alternate, or AlternateFailed when a file was asked
// for but gave no usable widget.
OverlayShown GtkScannerScreen::present(const ScannerScreenContent& content, ScannerScreenActions actions) {
  // Must come before the new state is stored, because dismiss() resets actions_.
  dismiss();
  actions_ = std::move(actions);
  reticle_ = content.reticle;
  OverlayShown shown = OverlayShown::BuiltIn;

  if (!hostOverlay_ || !GTK_IS_OVERLAY(hostOverlay_)) {
    logLine("ERROR: The scanner screen has no overlay over the web view to show in.");
  }
  root_ = gtk_overlay_new();
  gtk_widget_set_name(root_, "scannerScreen");
  // If the host window destroys the tree, root_ turns null by itself and isPresented() becomes
  // false.
  g_object_add_weak_pointer(G_OBJECT(root_), reinterpret_cast<gpointer*>(&root_));
  GtkWidget* preview = content.preview ? content.preview->widget : nullptr;
  if (preview) {
    // The preview may wait in its session's own holder; it moves here, and back out on dismiss.
    if (GtkWidget* parent = gtk_widget_get_parent(preview)) {
      // Removing the widget drops the old container's reference, which may be the last one; this
      // extra reference carries the preview across the move.
      g_object_ref(preview);
      gtk_container_remove(GTK_CONTAINER(parent), preview);
      gtk_container_add(GTK_CONTAINER(root_), preview);
      g_object_unref(preview);
    } else {
      gtk_container_add(GTK_CONTAINER(root_), preview);
    }
    preview_ = preview;
    g_object_add_weak_pointer(G_OBJECT(preview_), reinterpret_cast<gpointer*>(&preview_));
    // The handler is tied to fillCrop's lifetime, so it is dropped if the crop element goes before
    // the screen does.
    if (content.preview->fillCrop) {
      g_signal_connect_object(root_, "size-allocate", G_CALLBACK(onPreviewAllocated), content.preview->fillCrop,
                              static_cast<GConnectFlags>(0));
    }
    gtk_widget_set_hexpand(preview, TRUE);
    gtk_widget_set_vexpand(preview, TRUE);
  } else {
    // Without a preview an empty drawing area takes the main child's place, and the overlays still
    // have something to lie on.
    gtk_container_add(GTK_CONTAINER(root_), gtk_drawing_area_new());
  }

  GtkWidget* alternate = nullptr;
  if (content.alternateOverlayFile) {
    builder_ = gtk_builder_new();
    GError* error = nullptr;
    if (!content.alternateOverlayFile->empty() &&
        gtk_builder_add_from_file(builder_, content.alternateOverlayFile->c_str(), &error)) {
      GObject* object = gtk_builder_get_object(builder_, "overlayView");
      // The widget is about to become a child of root_, so it must have no parent yet, and it
      // cannot be a window. Signals are connected only once the widget has passed these checks.
      if (object && GTK_IS_WIDGET(object) && !gtk_widget_get_parent(GTK_WIDGET(object)) &&
          !GTK_IS_WINDOW(object)) {
        alternate = GTK_WIDGET(object);
        gtk_builder_connect_signals_full(builder_, connectBuilderSignal, this);
      }
    }
    if (error) {
      logf("The scanner overlay {} could not be read: {}", *content.alternateOverlayFile, error->message);
      g_error_free(error);
    }
    shown = alternate ? OverlayShown::Alternate : OverlayShown::AlternateFailed;
  }

  if (alternate) {
    gtk_overlay_add_overlay(GTK_OVERLAY(root_), alternate);
  } else {
    // A failed alternate gets the toolbar without the reticle, so the user can still cancel.
    if (shown == OverlayShown::BuiltIn) {
      GtkWidget* reticle = gtk_drawing_area_new();
      gtk_widget_set_name(reticle, "reticle");
      g_signal_connect(reticle, "draw", G_CALLBACK(onDrawReticle), this);
      gtk_overlay_add_overlay(GTK_OVERLAY(root_), reticle);
      // The reticle covers the preview, so input has to pass through it to what lies below.
      gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(root_), reticle, TRUE);
    }
    gtk_overlay_add_overlay(GTK_OVERLAY(root_), buildToolbar());
  }

  if (hostOverlay_ && GTK_IS_OVERLAY(hostOverlay_)) {
    gtk_overlay_add_overlay(GTK_OVERLAY(hostOverlay_), root_);
  } else {
    g_object_ref_sink(root_);  // nowhere to show it, but it is still this screen's
  }
  gtk_widget_show_all(root_);

  GtkWidget* window = gtk_widget_get_toplevel(hostOverlay_);
  if (GTK_IS_WINDOW(window)) {
    gtk_widget_add_events(window, GDK_KEY_PRESS_MASK | GDK_BUTTON_PRESS_MASK);
    keyHandler_ = g_signal_connect(window, "key-press-event", G_CALLBACK(onKeyPress), this);
    buttonHandler_ = g_signal_connect(window, "button-press-event", G_CALLBACK(onButtonPress), this);
  }
  // The screen counts as on show once GTK has drawn a turn with it.
  appearSource_ = g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer screen) -> gboolean {
        auto* self = static_cast<GtkScannerScreen*>(screen);
        // Returning G_SOURCE_REMOVE ends this source, so its id is cleared before the action runs;
        // a later dismiss() then does not try to remove it again.
        self->appearSource_ = 0;
        self->announceAppeared();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  return shown;
}

void GtkScannerScreen::announceAppeared() { runAction(actions_.appeared); }

void GtkScannerScreen::dismiss() {
  // A pending idle call holds a plain pointer to this screen and must not outlive the
  // presentation.
  if (appearSource_) g_source_remove(appearSource_);
  appearSource_ = 0;
  GtkWidget* window = hostOverlay_ ? gtk_widget_get_toplevel(hostOverlay_) : nullptr;
  if (window && keyHandler_) g_signal_handler_disconnect(window, keyHandler_);
  if (window && buttonHandler_) g_signal_handler_disconnect(window, buttonHandler_);
  keyHandler_ = buttonHandler_ = 0;
  // The preview is taken out before root_ is destroyed, because destroying a container destroys
  // its children too.
  if (GtkWidget* preview = preview_) {
    // The preview belongs to its camera session, which outlives the screen by a moment.
    g_object_remove_weak_pointer(G_OBJECT(preview), reinterpret_cast<gpointer*>(&preview_));
    preview_ = nullptr;
    if (GtkWidget* parent = gtk_widget_get_parent(preview)) gtk_container_remove(GTK_CONTAINER(parent), preview);
  }
  if (GtkWidget* root = root_) {
    g_object_remove_weak_pointer(G_OBJECT(root), reinterpret_cast<gpointer*>(&root_));
    // Cleared before the destruction, so signals emitted while the tree comes down find no screen
    // and run no action.
    root_ = nullptr;
    gtk_widget_destroy(root);
  }
  cancelButton_ = cameraButton_ = nullptr;
  // The builder holds references to the objects it made, so it is released after the tree that
  // used them.
  if (builder_) g_object_unref(builder_);
  builder_ = nullptr;
  actions_ = ScannerScreenActions{};
}

}  // namespace pelmora
