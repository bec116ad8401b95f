#pragma once
// What a WebKitGTK web view of the host shows of its own over the page: an app's, not a browser's.
//
// The context menu: the page's own `contextmenu` handling comes first, as WebKit gives it (a page
// that prevents the default shows no menu). Of WebKit's menu only the editing items stay: cut,
// copy, paste, delete, select all, input methods, emoji and spelling, which a text field or a
// selection offers. Browser items (back, forward, stop, reload, open or download a link or an
// image, media controls) never show, and a menu left with no item does not open. With the Web
// Inspector on (developer extras, `--inspect`), WebKit's whole menu shows, "Inspect Element" with it.
//
// alert, confirm, prompt and the leave-page question: a modal dialog of the window, titled with
// the window's title (the app's name) and sized to the window: as wide as it less a margin, at
// most 420 pixels; a long message scrolls within the window's height. Escape or closing it
// answers as Cancel would. A web view controlled by automation keeps WebKit's own dialogs, which
// WebDriver's alert commands answer.
//
// Main thread.

#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;

namespace pelmora {

// Connects the above to a new web view.
void applyAppUserInterface(WebKitWebView* view);

// The width a page's dialog gets in a window `windowWidth` pixels wide.
int pageDialogWidth(int windowWidth);

}  // namespace pelmora
