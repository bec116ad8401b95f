#include "platform/linux/photos/file_chooser_gtk.h"

#include "base/log.h"
#include "platform/linux/glib_guard.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace pelmora {

namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kPortalFileChooser[] = "org.freedesktop.portal.FileChooser";
constexpr char kChooserSettingsSchema[] = "org.gtk.Settings.FileChooser";
constexpr int kDBusTimeoutMilliseconds = 1000;
// Below this width a window is a phone's: the chooser takes all of it.
constexpr int kCompactWidth = 600;

bool inFlatpak() { return g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS); }

// Whether a running portal offers the file chooser. Asks the running one only, so that
// nothing is started; asked once.
bool portalRunning() {
  static const bool running = [] {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      g_clear_error(&error);
      return false;
    }
    bool found = false;
    GVariant* owner = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kDBusTimeoutMilliseconds,
        nullptr, &error);
    gboolean hasOwner = FALSE;
    if (owner) {
      g_variant_get(owner, "(b)", &hasOwner);
      g_variant_unref(owner);
    }
    g_clear_error(&error);
    if (hasOwner) {
      // A portal without a file chooser backend would answer every pick with a cancel.
      GVariant* version = g_dbus_connection_call_sync(
          bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
          g_variant_new("(ss)", kPortalFileChooser, "version"), G_VARIANT_TYPE("(v)"),
          G_DBUS_CALL_FLAGS_NO_AUTO_START, kDBusTimeoutMilliseconds, nullptr, &error);
      found = version != nullptr;
      if (version) g_variant_unref(version);
      g_clear_error(&error);
    }
    g_object_unref(bus);
    return found;
  }();
  return running;
}

bool portalAsked() {
  const char* use = std::getenv("GTK_USE_PORTAL");
  return use && use[0] == '1';
}

// GTK's choosers share their size and place among all programs, and each saves its own when it
// closes. A phone-sized chooser is this one's business only: what was there before is put back.
class ChooserGeometryKeeper {
 public:
  ChooserGeometryKeeper() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kChooserSettingsSchema, TRUE) : nullptr;
    if (!schema) return;
    g_settings_schema_unref(schema);
    settings_ = g_settings_new(kChooserSettingsSchema);
    for (const char* key : {"window-size", "window-position"}) saved_.emplace_back(key, g_settings_get_value(settings_, key));
  }
  ~ChooserGeometryKeeper() {
    putBack();
    for (auto& [key, value] : saved_) g_variant_unref(value);
    if (!settings_) return;
    g_object_unref(settings_);
  }
  // After GTK saved the chooser's (as it unmaps it); again is harmless.
  void putBack() {
    for (auto& [key, value] : saved_) {
      GVariant* now = g_settings_get_value(settings_, key);
      if (!g_variant_equal(now, value)) g_settings_set_value(settings_, key, value);
      g_variant_unref(now);
    }
    if (settings_) g_settings_sync();  // the program may end right after
  }
  ChooserGeometryKeeper(const ChooserGeometryKeeper&) = delete;
  ChooserGeometryKeeper& operator=(const ChooserGeometryKeeper&) = delete;

 private:
  GSettings* settings_ = nullptr;
  std::vector<std::pair<const char*, GVariant*>> saved_;
};

struct ChooserRequest {
  FileChooserCompletion completion;
  ChooserSize size;
  std::unique_ptr<ChooserGeometryKeeper> geometry;
  std::optional<std::string> chosen;
};

// A phone's width has no room for the places sidebar nor for the size and type columns of the
// file list, and the search and location fields need not ask for 40 characters: the path bar
// and the names with their dates remain. (GTK shows the columns again from its settings as the
// chooser maps; this runs after.)
void makeCompact(GtkWidget* widget) {
  if (GTK_IS_PLACES_SIDEBAR(widget)) {
    gtk_widget_hide(widget);
    gtk_widget_set_no_show_all(widget, TRUE);
    return;
  }
  if (GTK_IS_ENTRY(widget)) gtk_entry_set_width_chars(GTK_ENTRY(widget), 1);
  if (GTK_IS_TREE_VIEW(widget)) {
    const char* size = g_dgettext("gtk30", "Size");
    const char* type = g_dgettext("gtk30", "Type");
    GList* columns = gtk_tree_view_get_columns(GTK_TREE_VIEW(widget));
    for (GList* item = columns; item; item = item->next) {
      const char* title = gtk_tree_view_column_get_title(GTK_TREE_VIEW_COLUMN(item->data));
      if (title && (g_strcmp0(title, size) == 0 || g_strcmp0(title, type) == 0)) {
        gtk_tree_view_column_set_visible(GTK_TREE_VIEW_COLUMN(item->data), FALSE);
      }
    }
    g_list_free(columns);
  }
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget), [](GtkWidget* child, gpointer) { makeCompact(child); }, nullptr);
  }
}

// GTK sizes its dialog again as it is realised and mapped (from the saved size); ours wins.
void fitToWindow(GtkWidget* dialog, gpointer data) {
  const ChooserSize& size = static_cast<ChooserRequest*>(data)->size;
  if (size.compact) makeCompact(dialog);
  gtk_window_resize(GTK_WINDOW(dialog), size.width, size.height);
}

void answer(ChooserRequest* request, std::optional<std::string> path) {
  FileChooserCompletion completion = std::move(request->completion);
  delete request;  // puts GTK's saved chooser geometry back
  guarded("choosing a file", [&] { completion(std::move(path)); });
}

std::optional<std::string> chosenPath(GtkFileChooser* chooser, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  gchar* name = gtk_file_chooser_get_filename(chooser);
  std::optional<std::string> path;
  if (name) path = name;
  g_free(name);
  return path;
}

void addFilter(GtkFileChooser* chooser, const FileChooserRequest& request) {
  if (request.mimeTypes.empty()) return;
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, request.filterName.c_str());
  for (const std::string& type : request.mimeTypes) gtk_file_filter_add_mime_type(filter, type.c_str());
  gtk_file_chooser_add_filter(chooser, filter);
}

void choosePortal(GtkWindow* parent, const FileChooserRequest& request, FileChooserCompletion completion) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  addFilter(GTK_FILE_CHOOSER(chooser), request);
  if (!request.folder.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), request.folder.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  auto* pending = new ChooserRequest{std::move(completion), {}, nullptr, std::nullopt};
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::optional<std::string> path = chosenPath(GTK_FILE_CHOOSER(dialog), response);
                     g_object_unref(dialog);
                     answer(static_cast<ChooserRequest*>(data), std::move(path));
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void chooseInDialog(GtkWindow* parent, const FileChooserRequest& request, FileChooserCompletion completion) {
  int windowWidth = 0, windowHeight = 0;
  if (parent) gtk_window_get_size(parent, &windowWidth, &windowHeight);
  const ChooserSize size = fileChooserSizeForWindow(windowWidth, windowHeight);
  auto* pending =
      new ChooserRequest{std::move(completion), size, std::make_unique<ChooserGeometryKeeper>(), std::nullopt};

  GtkWidget* dialog = gtk_file_chooser_dialog_new(request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  addFilter(chooser, request);
  if (!request.folder.empty()) gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_set_default_size(GTK_WINDOW(dialog), pending->size.width, pending->size.height);
  // GTK keeps a window within its maximum, whatever size it is asked for later.
  GdkGeometry limits{};
  limits.max_width = pending->size.width;
  limits.max_height = pending->size.height;
  gtk_window_set_geometry_hints(GTK_WINDOW(dialog), nullptr, &limits, GDK_HINT_MAX_SIZE);
  if (pending->size.compact) makeCompact(dialog);
  g_signal_connect_after(dialog, "realize", G_CALLBACK(fitToWindow), pending);
  g_signal_connect_after(dialog, "map", G_CALLBACK(fitToWindow), pending);
  g_signal_connect_after(dialog, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                           static_cast<ChooserRequest*>(data)->geometry->putBack();
                         }),
                         pending);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* shown, gint response, gpointer data) {
                     static_cast<ChooserRequest*>(data)->chosen = chosenPath(GTK_FILE_CHOOSER(shown), response);
                     gtk_widget_destroy(GTK_WIDGET(shown));
                   }),
                   pending);
  // Answered once the dialog is gone: after a response, or when its window went first (a cancel).
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer data) {
                     g_signal_handlers_disconnect_by_data(gone, data);
                     auto* request = static_cast<ChooserRequest*>(data);
                     answer(request, std::move(request->chosen));
                   }),
                   pending);
  gtk_widget_show(dialog);
}

}  // namespace

ChooserSize fileChooserSizeForWindow(int windowWidth, int windowHeight) {
  if (windowWidth <= 0 || windowHeight <= 0) return ChooserSize{800, 600, false};
  const bool compact = windowWidth < kCompactWidth;
  const int margin = compact ? 0 : 48;
  return ChooserSize{std::max(1, std::min(windowWidth - 2 * margin, 1000)),
                     std::max(1, std::min(windowHeight - 2 * margin, 800)), compact};
}

bool fileChoosersUsePortal() { return inFlatpak() || (portalAsked() && portalRunning()); }

void preferFileChooserPortal() {
  if (std::getenv("GTK_USE_PORTAL") || inFlatpak()) return;
  if (portalRunning()) ::setenv("GTK_USE_PORTAL", "1", 0);
}

void chooseFileToOpen(GtkWidget* window, const FileChooserRequest& request, FileChooserCompletion completion) {
  GtkWindow* parent = window && GTK_IS_WINDOW(window) ? GTK_WINDOW(window) : nullptr;
  if (fileChoosersUsePortal()) {
    choosePortal(parent, request, std::move(completion));
  } else {
    chooseInDialog(parent, request, std::move(completion));
  }
}

}  // namespace pelmora
