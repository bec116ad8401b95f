#include "platform/linux/view_tree_gtk.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <string>

namespace pelmora {

namespace {

// One recognizer on one widget; freed with the widget.
struct LongPressAttachment {
  std::shared_ptr<LongPressGestureRecognizer> recognizer;
  GtkGesture* gesture = nullptr;
  bool claimed = false;  // recognised and not yet let go

  ~LongPressAttachment() {
    if (gesture) g_object_unref(gesture);
  }
};

void pressed(GtkGestureLongPress* gesture, gdouble, gdouble, gpointer data) {
  auto* attachment = static_cast<LongPressAttachment*>(data);
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
  attachment->claimed = true;
  attachment->recognizer->recognized(GestureRecognizerState::Began);
}

// The widget's motion and release while a claimed press is held go nowhere: WebKit saw the
// press begin, and a release would end it as a click.
gboolean swallowClaimedPointer(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* attachment = static_cast<LongPressAttachment*>(data);
  if (!attachment->claimed) return FALSE;
  if (event->type == GDK_BUTTON_RELEASE || event->type == GDK_TOUCH_END || event->type == GDK_TOUCH_CANCEL) {
    attachment->claimed = false;
    attachment->recognizer->recognized(GestureRecognizerState::Ended);
  }
  return TRUE;
}

void attachLongPress(GtkWidget* widget, std::shared_ptr<LongPressGestureRecognizer> recognizer) {
  auto* attachment = new LongPressAttachment{std::move(recognizer)};
  int longPressMilliseconds = 500;
  g_object_get(gtk_widget_get_settings(widget), "gtk-long-press-time", &longPressMilliseconds, nullptr);
  attachment->gesture = gtk_gesture_long_press_new(widget);
  g_object_set(attachment->gesture, "delay-factor",
               longPressDelayFactor(attachment->recognizer->minimumPressDuration(), longPressMilliseconds), nullptr);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(attachment->gesture), GTK_PHASE_CAPTURE);
  g_signal_connect(attachment->gesture, "pressed", G_CALLBACK(pressed), attachment);
  // Connected handlers run before the widget's own (the signals run last).
  for (const char* signal : {"button-release-event", "motion-notify-event", "touch-event"}) {
    g_signal_connect(widget, signal, G_CALLBACK(swallowClaimedPointer), attachment);
  }
  static int attachments = 0;
  const std::string key = "pelmora-long-press-" + std::to_string(++attachments);
  g_object_set_data_full(G_OBJECT(widget), key.c_str(), attachment,
                         [](gpointer data) { delete static_cast<LongPressAttachment*>(data); });
}

// The widget in one of its two roles (see the header comment).
class WebViewWidgetView final : public PlatformView {
 public:
  WebViewWidgetView(GtkWidget* widget, bool asScrollView) : widget_(widget), asScrollView_(asScrollView) {}

  std::vector<std::shared_ptr<PlatformView>> subviews() const override {
    if (!asScrollView_) return {};
    return {std::make_shared<WebViewWidgetView>(widget_, false)};
  }
  bool isScrollView() const override { return asScrollView_; }
  void addGestureRecognizer(std::shared_ptr<LongPressGestureRecognizer> recognizer) override {
    if (widget_ && recognizer) attachLongPress(widget_, std::move(recognizer));
  }

 private:
  GtkWidget* widget_;
  bool asScrollView_;
};

}  // namespace

double longPressDelayFactor(double minimumPressDuration, int longPressMilliseconds) {
  if (longPressMilliseconds <= 0) return 1.0;
  return std::clamp(minimumPressDuration * 1000.0 / longPressMilliseconds, 0.5, 2.0);
}

std::vector<std::shared_ptr<PlatformView>> webKitWebViewSubviews(GtkWidget* webViewWidget) {
  if (!webViewWidget) return {};
  return {std::make_shared<WebViewWidgetView>(webViewWidget, true)};
}

}  // namespace pelmora
