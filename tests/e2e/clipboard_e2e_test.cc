// The clipboard when the app returns to the foreground, on a real display: the host's
// write-back of the pasteboard's text must leave the clipboard's owner and its rich content
// alone on Linux.

#include "pelmora/notification_center.h"
#include "platform/linux/application/application_gtk.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>
#include <string>

namespace pelmora {

// Forwards to the backend's own setBackground, so that the test can play a trip to the background
// and back without a real window losing focus.
class GtkApplicationBackendTestAccess {
 public:
  static void setBackground(GtkApplicationBackend& backend, bool background) { backend.setBackground(background); }
};

namespace {

// GTK calls this whenever a reader asks for the content, with the wanted target in `selection`.
// Only two targets are offered, so whatever is not text/html is a request for plain text.
void provide(GtkClipboard*, GtkSelectionData* selection, guint, gpointer) {
  static const char kHtml[] = "<b>rich</b>";
  if (gtk_selection_data_get_target(selection) == gdk_atom_intern_static_string("text/html")) {
    // The 8 is the bits per unit; the length leaves out the terminating NUL.
    gtk_selection_data_set(selection, gdk_atom_intern_static_string("text/html"), 8,
                           reinterpret_cast<const guchar*>(kHtml), static_cast<gint>(std::strlen(kHtml)));
  } else {
    gtk_selection_data_set_text(selection, "rich", -1);
  }
}

TEST(ClipboardE2E, ReturningToTheForegroundLeavesTheClipboardsRichContentAlone) {
  GtkApplicationBackend backend("org.pelmora.e2e.clipboard", false, {});
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/html"), 0, 0}, {const_cast<gchar*>("UTF8_STRING"), 0, 1}};
  ASSERT_TRUE(gtk_clipboard_set_with_data(clipboard, targets, 2, provide, nullptr, nullptr));
  ASSERT_TRUE(gtk_clipboard_wait_is_target_available(clipboard, gdk_atom_intern_static_string("text/html")));

  // What the host view controller does when the app will enter the foreground.
  int writeBacks = 0;
  int observer = 0;
  // The callback holds `backend` and `writeBacks` by reference, so it is removed before they go
  // out of scope. The address of `observer` serves only as the key for that.
  NotificationCenter::defaultCenter().addObserver(&observer, kApplicationWillEnterForegroundNotification, nullptr,
                                                  [&](const PLMNotification&) {
                                                    if (auto text = backend.pasteboardString()) {
                                                      backend.setPasteboardString(*text, "public.text");
                                                      ++writeBacks;
                                                    }
                                                  });
  // Background comes first, so that the second call is a real change back to the foreground.
  GtkApplicationBackendTestAccess::setBackground(backend, true);
  GtkApplicationBackendTestAccess::setBackground(backend, false);
  NotificationCenter::defaultCenter().removeObserver(&observer);

  // pasteboardString() has to answer none inside the observer, although it gives "rich" again
  // below.
  EXPECT_EQ(writeBacks, 0);
  EXPECT_TRUE(gtk_clipboard_wait_is_target_available(clipboard, gdk_atom_intern_static_string("text/html")))
      << "the rich content is still offered";
  // GTK hands over a newly allocated string, which the caller frees.
  gchar* text = gtk_clipboard_wait_for_text(clipboard);
  EXPECT_STREQ(text, "rich");
  g_free(text);
  EXPECT_EQ(backend.pasteboardString(), std::optional<std::string>("rich")) << "the pasteboard reads as before";
  gtk_clipboard_clear(clipboard);
}

}  // namespace
}  // namespace pelmora
