// What the host shows over the page, in the real web view: an app's, not a browser's. WebKit's
// page menu (back, forward, reload) never opens, a text field keeps its editing items, and the
// Web Inspector brings WebKit's whole menu back; alert, confirm and prompt are dialogs of the
// window, sized to it and titled with its name; the photo chooser fits the window; automation
// is off unless the program turns it on.

#include "harness.h"
#include "pointer_input.h"
#include "platform/linux/web_view/automation_webkitgtk.h"
#include "platform/linux/photos/photo_library_xdg.h"
#include "platform/linux/web_view/web_view_ui_webkitgtk.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace pelmora::e2e {
namespace {

// Acts as the user on a live host, with xdotool clicks and GTK responses, then checks both sides:
// the widgets GTK shows and the value the page gets back. The fixture gives each of its tests a
// fresh, titled and started app; the chooser test needs only a bare window, and the automation
// test starts hosts of its own around the switch it checks. Menus and dialogs appear some time
// after the call that causes them, so steps wait on a condition with a time limit before they
// look.
constexpr char kAppName[] = "Notes Test";

using MenuActions = std::vector<WebKitContextMenuAction>;

// Runs after the host's handler, only when that one lets the menu open: records what the menu
// would show and keeps it from opening.
gboolean recordMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  MenuActions actions;
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    // A separator carries no action, so it is left out and the list holds only what can be chosen.
    if (!webkit_context_menu_item_is_separator(entry)) actions.push_back(webkit_context_menu_item_get_stock_action(entry));
  }
  // One list per menu that got this far: the outer vector's size counts the menus, and an empty
  // one means the host stopped them all.
  static_cast<std::vector<MenuActions>*>(data)->push_back(actions);
  return TRUE;
}

bool contains(const MenuActions& actions, WebKitContextMenuAction action) {
  return std::find(actions.begin(), actions.end(), action) != actions.end();
}

// A visible toplevel `kind` of dialog over `window`.
GtkWidget* dialogOver(GtkWidget* window, GType kind) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    // The type check accepts subclasses, so GTK_TYPE_DIALOG also finds a message dialog. Being
    // mapped rules out a dialog that is built but not yet on screen, and the transient parent
    // rules out dialogs of other windows.
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, kind) && gtk_widget_get_mapped(widget) &&
        gtk_window_get_transient_for(GTK_WINDOW(widget)) == GTK_WINDOW(window)) {
      found = widget;
    }
  }
  // Only the list is the caller's to free; the windows in it are borrowed, so the widget returned
  // is too.
  g_list_free(windows);
  return found;
}

// Searches depth first, since a dialog's entry sits some boxes below it, and stops at the first
// hit. Returns null when the tree has no entry.
GtkWidget* findEntry(GtkWidget* widget) {
  if (GTK_IS_ENTRY(widget)) return widget;
  GtkWidget* found = nullptr;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child && !found; child = child->next) found = findEntry(GTK_WIDGET(child->data));
    g_list_free(children);
  }
  return found;
}

struct Size {
  int width = 0;
  int height = 0;
};

Size windowSize(GtkWidget* window) {
  Size size;
  gtk_window_get_size(GTK_WINDOW(window), &size.width, &size.height);
  return size;
}

// Resizes `window` and waits until it has the size.
void resize(GtkWidget* window, int width, int height) {
  gtk_window_resize(GTK_WINDOW(window), width, height);
  // gtk_window_resize only asks for a size, which arrives with a later event, so the wait looks at
  // the allocation the window really got.
  runUntil([&] { return gtk_widget_get_allocated_width(window) == width && gtk_widget_get_allocated_height(window) == height; }, 5);
}

class AppUiE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_unique<E2EApp>();
    gtk_window_set_title(GTK_WINDOW(host->window()), kAppName);
    // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs on a host that did
    // not start.
    ASSERT_TRUE(host->start());
  }

  WebKitWebView* view() { return host->webView().webKitWebView(); }

  std::unique_ptr<E2EApp> host;
};

TEST_F(AppUiE2E, WebKitsPageMenuNeverOpensAndTextFieldsKeepTheirEditingItems) {
  // Fixed positions make the click points certain: the words cover y 0 to 100 and the field y 150
  // to 190, so (150, 50) and (150, 170) fall in the middle of each.
  host->evaluate(R"(
    document.body.insertAdjacentHTML('beforeend',
      '<p id="words" style="position:fixed;left:0;top:0;width:300px;height:100px;margin:0;font-size:24px;' +
      'background:#eee">Some words of the page</p>' +
      '<input id="field" value="typed text" style="position:fixed;left:0;top:150px;width:300px;height:40px">');
    window.pageMenus = 0;
    document.addEventListener('contextmenu', () => pageMenus++);
    'ready')");
  runFor(0.3);
  std::vector<MenuActions> shown;
  g_signal_connect_after(view(), "context-menu", G_CALLBACK(recordMenu), &shown);
  auto rightClick = [&](int x, int y, int pageMenus) {
    const auto [screenX, screenY] = screenPoint(host->webView().widget(), x, y);
    ASSERT_TRUE(xdotool({"mousemove", screenX, screenY, "click", "3"}));
    // The count is a running total over the test. Seeing it rise proves that the click reached the
    // page, so an empty list afterwards means a menu held back and not a lost click.
    ASSERT_TRUE(host->waitFor("pageMenus >= " + std::to_string(pageMenus), 10)) << "the page gets its contextmenu";
    runFor(0.3);
  };

  rightClick(150, 50, 1);
  EXPECT_TRUE(shown.empty()) << "no menu on the page's words (WebKit's would hold back, forward, stop, reload)";

  rightClick(150, 170, 2);
  // The click on the words added nothing, so the field's menu is shown[0] and the inspector's,
  // further down, is shown[1].
  ASSERT_EQ(shown.size(), 1u) << "a text field has its menu";
  EXPECT_TRUE(contains(shown[0], WEBKIT_CONTEXT_MENU_ACTION_PASTE));
  EXPECT_TRUE(contains(shown[0], WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL));
  for (WebKitContextMenuAction browserAction :
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}) {
    EXPECT_FALSE(contains(shown[0], browserAction)) << browserAction;
  }

  // --inspect: WebKit's developer extras.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view()), TRUE);
  rightClick(150, 50, 3);
  ASSERT_EQ(shown.size(), 2u) << "with the inspector on, WebKit's menu opens on the words";
  EXPECT_TRUE(contains(shown[1], WEBKIT_CONTEXT_MENU_ACTION_RELOAD));
  EXPECT_TRUE(contains(shown[1], WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT));
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view()), FALSE);
}

TEST_F(AppUiE2E, PageDialogsAreTheWindowsSizedToItAndTitledWithTheAppsName) {
  struct Case {
    std::string call;          // what the page runs
    Size window;
    std::optional<std::string> typed;  // for a prompt
    // Sent to the dialog in place of a button press; GTK_RESPONSE_DELETE_EVENT is what GTK gives
    // when the user closes the dialog's window.
    gint response;
    const char* answer;        // JSON of what the page's call returned
  };
  // A JavaScript expression that the page expands to 16 + 400 * 18 = 7216 characters, far more
  // than a 640 pixel high window can show at once.
  const std::string longText = "'A long message: ' + 'every word counts '.repeat(400)";
  const std::vector<Case> cases = {
      {"alert('Saved: file:///home/ada/notes/www/a/very/long/path/to/the/page/that/saved/it.html')", {360, 640},
       std::nullopt, GTK_RESPONSE_OK, "null"},
      {"confirm('Delete the note?')", {360, 640}, std::nullopt, GTK_RESPONSE_OK, "true"},
      {"confirm('Delete the note?')", {360, 640}, std::nullopt, GTK_RESPONSE_DELETE_EVENT, "false"},
      {"prompt('Name of the note', 'note-1.txt')", {360, 640}, "Groceries", GTK_RESPONSE_OK, "\"Groceries\""},
      {"prompt('Name of the note', 'note-1.txt')", {360, 640}, std::nullopt, GTK_RESPONSE_CANCEL, "null"},
      {"alert(" + longText + ")", {360, 640}, std::nullopt, GTK_RESPONSE_OK, "null"},
      {"confirm('Delete the note?')", {1280, 800}, std::nullopt, GTK_RESPONSE_OK, "true"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.call.substr(0, 40) + " at " + std::to_string(item.window.width));
    resize(host->window(), item.window.width, item.window.height);
    // The page waits in its dialog until it is answered, so the call starts from a timer.
    host->evaluate("window.answer = undefined; setTimeout(() => { const value = " + item.call +
                   "; answer = JSON.stringify(value === undefined ? null : value); }, 0); 'started'");
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = dialogOver(host->window(), GTK_TYPE_DIALOG)) != nullptr; }, 10))
        << "the page's dialog is a dialog of the window";
    runFor(0.2);  // laid out
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), kAppName);
    const Size size = windowSize(dialog);
    EXPECT_EQ(size.width, pageDialogWidth(item.window.width));
    // At 360 wide the limit is 360 - 32 = 328; at 1280 it is 420, as 1248 is above the cap.
    EXPECT_LE(size.width, std::min(item.window.width - 32, 420));
    EXPECT_LE(size.height, item.window.height) << "a long message scrolls within the window";
    if (item.typed) {
      GtkWidget* entry = findEntry(dialog);
      ASSERT_NE(entry, nullptr);
      EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "note-1.txt") << "the prompt's default text";
      gtk_entry_set_text(GTK_ENTRY(entry), item.typed->c_str());
    }
    // Answering the dialog lets the page's blocked call return, and only then can its timer store
    // the answer.
    gtk_dialog_response(GTK_DIALOG(dialog), item.response);
    // The page stores null for alert's undefined: JSON.stringify(undefined) is undefined again,
    // and this wait would run out.
    ASSERT_TRUE(host->waitFor("answer !== undefined", 10));
    EXPECT_EQ(host->evaluate("answer"), item.answer);
  }
}

// GTK's chooser sits over the window, whatever size GTK remembers for its choosers (the test
// machines have no file chooser portal).
TEST(PhotoChooserE2E, FitsTheWindowAndLeavesGtksSavedSizeAsItWas) {
  for (const Size window : {Size{360, 720}, Size{1280, 800}}) {
    SCOPED_TRACE(std::to_string(window.width) + "x" + std::to_string(window.height));
    GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(parent), window.width, window.height);
    gtk_widget_show(parent);
    resize(parent, window.width, window.height);
    GSettings* chooserSettings = g_settings_new("org.gtk.Settings.FileChooser");
    // Read before the chooser opens and again after it is answered, so that a size written at any
    // moment in between shows up as a difference.
    GVariant* savedBefore = g_settings_get_value(chooserSettings, "window-size");

    XdgPhotoLibrary library({}, parent);
    // Kept apart from the asset, which is empty both before any answer and after a cancel; the
    // flag tells the two cases apart.
    bool answered = false;
    std::optional<PhotoAsset> asset;
    library.pickAsset([&](PhotoLibrary::Lookup lookup) {
      answered = true;
      asset = lookup.asset;
    });
    GtkWidget* chooser = nullptr;
    ASSERT_TRUE(runUntil([&] { return (chooser = dialogOver(parent, GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }, 10));
    runFor(0.3);
    const Size size = windowSize(chooser);
    EXPECT_LE(size.width, window.width);
    EXPECT_LE(size.height, window.height);
    // A lower bound, 180 for the 360 window and 640 for the 1280 one, so that a chooser shrunk to
    // almost nothing does not pass.
    EXPECT_GE(size.width, window.width / 2) << "and uses the room it has";
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(runUntil([&] { return answered; }, 5));
    EXPECT_FALSE(asset) << "cancelled: nothing chosen";

    GVariant* savedAfter = g_settings_get_value(chooserSettings, "window-size");
    EXPECT_TRUE(g_variant_equal(savedBefore, savedAfter)) << "other programs' choosers keep their size";
    g_variant_unref(savedBefore);
    g_variant_unref(savedAfter);
    g_object_unref(chooserSettings);
    gtk_widget_destroy(parent);
  }
}

TEST(AutomationE2E, OffUnlessTheProgramTurnsItOn) {
  {
    // The first host lives in a block of its own, so it is gone before automation is turned on.
    E2EApp host;
    ASSERT_TRUE(host.start());
    WebKitWebView* view = host.webView().webKitWebView();
    EXPECT_FALSE(webkit_web_view_is_controlled_by_automation(view));
    EXPECT_FALSE(webkit_web_context_is_automation_allowed(webkit_web_view_get_context(view)));
  }
  // Must come before the next host is made: WebKit fixes whether a view is controlled by
  // automation when the view is constructed.
  enableAutomation(AutomationOptions{"pelmora", "4.0.1", nullptr});
  {
    E2EApp host;
    ASSERT_TRUE(host.start());
    WebKitWebView* view = host.webView().webKitWebView();
    EXPECT_TRUE(webkit_web_view_is_controlled_by_automation(view));
    EXPECT_TRUE(webkit_web_context_is_automation_allowed(webkit_web_view_get_context(view)));
  }
  // The setting outlasts both hosts, so it is put back for tests that run later in the same
  // process.
  resetAutomationForTesting();
}

}  // namespace
}  // namespace pelmora::e2e
