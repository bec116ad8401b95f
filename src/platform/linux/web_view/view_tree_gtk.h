#pragma once
// The view tree of a WebKitGTK web view (platform/view_tree.h). One widget shows the page,
// scrolls it and receives its input, so the tree models that widget: the web view has one
// subview, the scroll view (the widget as the scroller of the page), and the scroll view has
// one subview, the content view (the widget as the receiver of the page's input).
//
// A long-press recognizer added to either view is a GtkGestureLongPress on the widget in the
// capture phase, so it sees each press before WebKit does. When it fires it claims the press:
// WebKit's own gestures on it are denied (the touch long press that opens WebKit's context menu
// and starts a selection), and the widget gets none of the pointer's motion while the press is
// held, so the page gets no drag selection and no contextmenu. The press's end still reaches the
// page, as one that went nowhere: a touch is cancelled (touchcancel, pointercancel), a mouse
// button is released far outside the page (mouseup and pointerup on the root element, nothing
// left pressed), and the click WebKit gives the common ancestor of such a press and release stops
// in a script of its own world before any of the page's listeners. So no click.
//
// Timing and movement are GTK's: the press lasts the desktop's long-press time
// (gtk-long-press-time, 500 ms by default) times the gesture's delay factor, which is the
// recognizer's minimum press duration over that time, within GTK's bounds for the factor (0.5
// to 2); a press moving past the desktop's drag threshold is no long press.

#include "platform/view_tree.h"

#include <memory>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace pelmora {

// The subviews of the web view shown by `webViewWidget`: the scroll view described above.
std::vector<std::shared_ptr<PlatformView>> webKitWebViewSubviews(GtkWidget* webViewWidget);

// The delay factor GTK is given for `minimumPressDuration` seconds when the desktop's
// long-press time is `longPressMilliseconds`.
double longPressDelayFactor(double minimumPressDuration, int longPressMilliseconds);

}  // namespace pelmora
