/*
 * Trims WebKit's context menu to its editing items and shows the page's script dialogs as GTK
 * dialogs of the window. applyAppUserInterface connects both handlers to a view, and each
 * handler's return value tells WebKit whether the event was dealt with here or is left to WebKit.
 * A script dialog outlives its signal handler: a PendingPageDialog, owned by the GTK dialog, keeps
 * the script's dialog referenced. The response handler first stores the answer and then destroys
 * the GTK dialog, which closes the script's dialog and lets the page run on.
 */
#include "platform/linux/web_view/web_view_ui_webkitgtk.h"

#include "platform/linux/glib_guard.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <vector>

namespace pelmora {

namespace {

// The context menu --------------------------------------------------------------------------

bool isEditingAction(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    // Whatever is not listed counts as a browser item, including custom items and actions that a
    // newer WebKit may add, so a new editing action has to be listed above to stay in the menu.
    default:
      return false;
  }
}

// Drops the separators that no longer separate anything: first, last, or next to another.
void tidySeparators(WebKitContextMenu* menu) {
  // Items are collected first and removed after the walk, because removing one would change the
  // list being walked.
  std::vector<WebKitContextMenuItem*> loose;
  bool previousWasSeparator = true;  // a separator first separates nothing
  WebKitContextMenuItem* lastSeparator = nullptr;
  for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
    const bool separator = webkit_context_menu_item_is_separator(item);
    if (separator && previousWasSeparator) loose.push_back(item);
    lastSeparator = separator ? item : nullptr;
    previousWasSeparator = separator;
  }
  if (lastSeparator && std::find(loose.begin(), loose.end(), lastSeparator) == loose.end()) loose.push_back(lastSeparator);
  for (WebKitContextMenuItem* item : loose) webkit_context_menu_remove(menu, item);
}

gboolean contextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // The developer asked for WebKit's tools: its whole menu, "Inspect Element" with it.
  if (webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view))) return FALSE;
  // Starts as true so that filtering cut short by an exception opens no menu, rather than one with
  // browser items still in it.
  bool empty = true;
  guarded("The context menu", [&] {
    std::vector<WebKitContextMenuItem*> browserItems;
    for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
      // Separators are passed over here: which of them are still needed can be told only once the
      // browser items are gone.
      if (!webkit_context_menu_item_is_separator(item) && !isEditingAction(webkit_context_menu_item_get_stock_action(item))) {
        browserItems.push_back(item);
      }
    }
    for (WebKitContextMenuItem* item : browserItems) webkit_context_menu_remove(menu, item);
    tidySeparators(menu);
    empty = webkit_context_menu_get_n_items(menu) == 0;
  });
  return empty;  // true: handled, no menu opens
}

// The page's dialogs -------------------------------------------------------------------------

constexpr int kDialogMaxWidth = 420;
constexpr int kDialogMargin = 16;  // between the dialog and the window's edges, on each side
constexpr int kDialogPadding = 12;  // around the dialog's message

// One dialog on screen for the page. The page's script waits until it is closed; an answer not
// given is a Cancel.
struct PendingPageDialog {
  WebKitScriptDialog* script = nullptr;  // a reference
  GtkWidget* entry = nullptr;            // prompt's

  // Closing is what lets the waiting script continue, so an answer must be set on the dialog
  // before this runs. The close needs the reference, so the unref comes second.
  ~PendingPageDialog() {
    webkit_script_dialog_close(script);
    webkit_script_dialog_unref(script);
  }
};

// `pending` belongs to the dialog and goes with it, so neither may be used after the destroy at
// the end. That destroy stands outside the guarded part, so the script is released even if storing
// the answer throws.
void pageDialogResponse(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingPageDialog*>(data);
  guarded("A page dialog", [&] {
    // Escape and the window's close button arrive as GTK_RESPONSE_DELETE_EVENT, not OK, and so
    // count as Cancel.
    const bool accepted = response == GTK_RESPONSE_OK;
    switch (webkit_script_dialog_get_dialog_type(pending->script)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(pending->script, accepted);
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // Without a text the page's prompt() answers null, as for Cancel.
        if (accepted) webkit_script_dialog_prompt_set_text(pending->script, gtk_entry_get_text(GTK_ENTRY(pending->entry)));
        break;
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        break;
    }
  });
  gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `pending`, which closes the page's dialog
}

gboolean scriptDialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer) {
  // WebDriver answers WebKit's own dialogs (accept, dismiss, send text); it cannot see these.
  if (webkit_web_view_is_controlled_by_automation(view)) return FALSE;
  // For a view that is in no window, GTK returns the topmost ancestor or the view itself, hence
  // the checks below. Without a real window there is no parent for the dialog, and WebKit shows
  // its own.
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!window || !gtk_widget_is_toplevel(window) || !GTK_IS_WINDOW(window)) return FALSE;

  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
  const char* title = gtk_window_get_title(GTK_WINDOW(window));
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), title ? title : "");
  gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(window));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(dialog), TRUE);

  const int windowWidth = gtk_widget_get_allocated_width(window);
  const int windowHeight = gtk_widget_get_allocated_height(window);
  // Before the window is laid out its width may not be known; pageDialogWidth has a fallback for
  // that.
  const int width = pageDialogWidth(windowWidth);
  gtk_window_set_default_size(GTK_WINDOW(dialog), width, -1);

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_box_set_spacing(GTK_BOX(content), 12);
  gtk_container_set_border_width(GTK_CONTAINER(content), kDialogPadding);

  const char* message = webkit_script_dialog_get_message(script);
  GtkWidget* label = gtk_label_new(message ? message : "");
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);  // a long URL breaks too
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_yalign(GTK_LABEL(label), 0);
  // The padding lies on both sides: a 420 pixel dialog leaves 396 for the text. The floor of 80
  // matters only in tiny windows: one 90 pixels wide would leave 66.
  const int textWidth = std::max(80, width - 2 * kDialogPadding);
  gtk_widget_set_size_request(label, textWidth, -1);
  // A message taller than the window allows scrolls; the buttons stay in view.
  const int maxTextHeight = std::max(96, windowHeight * 3 / 5);
  int textHeight = 0;
  gtk_widget_show(label);  // GTK measures only what is shown
  // The height of wrapped text depends on its width, so it is measured at the width the label will
  // get.
  gtk_widget_get_preferred_height_for_width(label, textWidth, nullptr, &textHeight);
  // In a window 800 pixels high the limit is 480; at 150 the three fifths would be 90, so the
  // floor of 96 applies. A window without a height yet gives no limit to go by, and the label is
  // packed directly.
  if (windowHeight > 0 && textHeight > maxTextHeight) {
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    // A scrolled window asks for little height by itself; the minimum makes it take the whole
    // height allowed.
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller), maxTextHeight);
    gtk_container_add(GTK_CONTAINER(scroller), label);
    gtk_box_pack_start(GTK_BOX(content), scroller, TRUE, TRUE, 0);
  } else {
    gtk_box_pack_start(GTK_BOX(content), label, TRUE, TRUE, 0);
  }

  // The dialog is answered after this handler has returned, so it needs a reference of its own,
  // which ~PendingPageDialog gives back.
  webkit_script_dialog_ref(script);
  auto* pending = new PendingPageDialog{script};
  // The GTK dialog owns `pending` from here on. However the dialog goes, by a response, with its
  // parent window or with the web view, `pending` is deleted and the script stops waiting.
  g_object_set_data_full(G_OBJECT(dialog), "pelmora-page-dialog", pending,
                         [](gpointer data) { delete static_cast<PendingPageDialog*>(data); });
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    pending->entry = gtk_entry_new();
    const char* text = webkit_script_dialog_prompt_get_default_text(script);
    gtk_entry_set_text(GTK_ENTRY(pending->entry), text ? text : "");
    // Enter in the field triggers the default response, which is set to OK below.
    gtk_entry_set_activates_default(GTK_ENTRY(pending->entry), TRUE);
    gtk_box_pack_start(GTK_BOX(content), pending->entry, FALSE, FALSE, 0);
  }
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_Stay", GTK_RESPONSE_CANCEL);
      // Leave carries the OK response because pageDialogResponse confirms only on OK; Stay and
      // closing the dialog both keep the page.
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_Leave", GTK_RESPONSE_OK);
      break;
    // Confirm and prompt share these buttons.
    default:
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
      break;
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  g_signal_connect(dialog, "response", G_CALLBACK(pageDialogResponse), pending);
  // The page goes with its web view; so does its dialog.
  g_signal_connect_object(view, "destroy", G_CALLBACK(gtk_widget_destroy), dialog, G_CONNECT_SWAPPED);
  gtk_widget_show_all(dialog);
  // The prompt's field takes the focus so the user can type at once; the other dialogs have no
  // entry.
  if (pending->entry) gtk_widget_grab_focus(pending->entry);
  gtk_window_present(GTK_WINDOW(dialog));
  // The event is handled, though the answer is still to come; the page's script waits until
  // `pending` is deleted.
  return TRUE;
}

}  // namespace

int pageDialogWidth(int windowWidth) {
  if (windowWidth <= 0) return kDialogMaxWidth;  // not laid out yet
  // A window of 400 gives 368, one of 1000 gives 420, one of 170 gives 160 rather than 138, and
  // one of 120 gives its full 120. The lower bound is at most 160, so it never passes the upper
  // one, which std::clamp requires.
  return std::clamp(windowWidth - 2 * kDialogMargin, std::min(windowWidth, 160), kDialogMaxWidth);
}

void applyAppUserInterface(WebKitWebView* view) {
  // Call this once per view: a second call would connect both handlers again. They take no data
  // and work from the view they are given.
  g_signal_connect(view, "context-menu", G_CALLBACK(contextMenu), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(scriptDialog), nullptr);
}

}  // namespace pelmora
