#include "platform/linux/web_view/view_tree_gtk.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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

// Where a claimed press is let go, for the page: far outside the widget, above and left of it.
constexpr double kOutsideX = -16384;
constexpr double kOutsideY = -16384;

// WebKit clicks the common ancestor of a press and its release: for a release outside the page,
// its root element. The click of a release at the point above is no one's and stops before any
// of the page's own listeners (this runs first, at document start, in a world of its own).
constexpr char kSwallowOutsideClickScript[] = R"JS((() => {
  const outside = (event) => event.clientX <= -8192 && event.clientY <= -8192 &&
      event.target === document.documentElement;
  for (const type of ['click', 'auxclick']) {
    addEventListener(type, (event) => {
      if (!outside(event)) return;
      event.stopImmediatePropagation();
      event.preventDefault();
    }, true);
  }
})();)JS";
constexpr char kGestureWorldName[] = "pelmora-gestures";

// While a claimed press is held the widget's motion goes nowhere: WebKit saw the press begin
// and nothing more. Its end still reaches the page, so that the page's gesture ends (no pressed
// button, no pointer held down), but as one that went nowhere: a touch is cancelled (touchcancel,
// pointercancel), and a mouse button is released outside the widget, which is no click.
gboolean endClaimedPointer(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* attachment = static_cast<LongPressAttachment*>(data);
  if (!attachment->claimed) return FALSE;
  switch (event->type) {
    case GDK_BUTTON_RELEASE:
      event->button.x_root += kOutsideX - event->button.x;
      event->button.y_root += kOutsideY - event->button.y;
      event->button.x = kOutsideX;
      event->button.y = kOutsideY;
      break;
    case GDK_TOUCH_END:
      event->type = GDK_TOUCH_CANCEL;  // the same event structure
      break;
    case GDK_TOUCH_CANCEL:
      break;
    default:
      return TRUE;
  }
  attachment->claimed = false;
  attachment->recognizer->recognized(GestureRecognizerState::Ended);
  return FALSE;
}

void swallowOutsideClicks(GtkWidget* widget) {
  if (!WEBKIT_IS_WEB_VIEW(widget) || g_object_get_data(G_OBJECT(widget), "pelmora-outside-clicks")) return;
  g_object_set_data(G_OBJECT(widget), "pelmora-outside-clicks", GINT_TO_POINTER(1));
  WebKitUserScript* script =
      webkit_user_script_new_for_world(kSwallowOutsideClickScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kGestureWorldName, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(widget)), script);
  webkit_user_script_unref(script);
}

void attachLongPress(GtkWidget* widget, std::shared_ptr<LongPressGestureRecognizer> recognizer) {
  swallowOutsideClicks(widget);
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
    g_signal_connect(widget, signal, G_CALLBACK(endClaimedPointer), attachment);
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
