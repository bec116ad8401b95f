/*
 * Turns GApplication and GtkWindow signals into the backend's callbacks and into notifications on
 * the default centre. run hands control to GApplication, which emits activate for a plain launch
 * or open when it is given URLs; both lead to ensureWindow, which builds the window the first time
 * and only raises it later. From then on focus and iconify changes pass through setActive and
 * setBackground, which drop repeats. Background tasks keep their tokens under a lock, while their
 * holds on the application are carried over to the main context.
 */
#include "platform/linux/application/application_gtk.h"

#include "pelmora/notification_center.h"
#include "platform/linux/glib_guard.h"
#include "pelmora/url.h"
#include "base/log.h"
#include "base/thread_sanitizer.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <exception>
#include <string>
#include <vector>
#include <utility>

namespace pelmora {

// Each handler is connected with the backend as its data pointer, so the backend must outlive any
// signal that can still arrive.
struct GtkApplicationSignals {
  static void activate(GtkApplication*, gpointer data) {
    auto* self = static_cast<GtkApplicationBackend*>(data);
    guarded("application start", [&] { self->ensureWindow(); });
  }

  static void open(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
    auto* self = static_cast<GtkApplicationBackend*>(data);
    guarded("opening URLs", [&] {
      // GApplication emits open instead of activate when it has URLs, so the window must be
      // ensured here as well. Doing it first lets didFinishLaunching build the host before
      // openURLs is called.
      self->ensureWindow();
      std::vector<std::string> urls;
      for (gint i = 0; i < count; ++i) {
        gchar* uri = g_file_get_uri(files[i]);
        if (uri) urls.emplace_back(uri);
        g_free(uri);
      }
      if (self->callbacks_.openURLs) self->callbacks_.openURLs(urls);
    });
  }

  static void shutdown(GApplication*, gpointer) {
    guarded("shutdown", [] { NotificationCenter::defaultCenter().post(kApplicationWillTerminateNotification); });
  }

  static void activeChanged(GObject* window, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkApplicationBackend*>(data);
    guarded("focus change", [&] { self->setActive(gtk_window_is_active(GTK_WINDOW(window))); });
  }

  static gboolean windowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<GtkApplicationBackend*>(data);
    guarded("window state change", [&] {
      // The event also reports other changes, such as maximizing, so the mask is checked first:
      // without it, those would be taken for a change of the iconified bit.
      if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
        self->setBackground((event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
      }
    });
    // FALSE lets the event go on to GTK's other handlers.
    return FALSE;
  }

  static void lowMemory(GMemoryMonitor*, GMemoryMonitorWarningLevel, gpointer) {
    guarded("memory warning",
            [] { NotificationCenter::defaultCenter().post(kApplicationDidReceiveMemoryWarningNotification); });
  }
};

GtkApplicationBackend::GtkApplicationBackend(const std::string& applicationId, bool unique, Callbacks callbacks)
    : callbacks_(std::move(callbacks)) {
  GApplicationFlags flags = G_APPLICATION_HANDLES_OPEN;
  if (!unique) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  // GApplication accepts only a well-formed id, so an invalid one is replaced by a fixed id, which
  // then also becomes the program name.
  const char* id = g_application_id_is_valid(applicationId.c_str()) ? applicationId.c_str() : "org.pelmora.App";
  application_ = gtk_application_new(id, flags);
  g_set_prgname(id);
  g_signal_connect(application_, "activate", G_CALLBACK(GtkApplicationSignals::activate), this);
  g_signal_connect(application_, "open", G_CALLBACK(GtkApplicationSignals::open), this);
  g_signal_connect(application_, "shutdown", G_CALLBACK(GtkApplicationSignals::shutdown), this);
  memoryMonitor_ = g_memory_monitor_dup_default();
  if (memoryMonitor_) {
    g_signal_connect(memoryMonitor_, "low-memory-warning", G_CALLBACK(GtkApplicationSignals::lowMemory), this);
  }
}

GtkApplicationBackend::~GtkApplicationBackend() {
  if (memoryMonitor_) {
    // The default monitor is a shared object that can outlive this reference, so the handler
    // holding this pointer is removed before the reference is dropped.
    g_signal_handlers_disconnect_by_data(memoryMonitor_, this);
    g_object_unref(memoryMonitor_);
  }
  g_object_unref(application_);
}

int GtkApplicationBackend::run(const std::vector<std::string>& urls) {
  // GApplication takes the first argument as the program name and the rest as what to open. The
  // strings stay in this vector because argv only points into them. With two URLs the count passed
  // is 3, while argv has 4 entries, the last one null.
  std::vector<std::string> arguments = {"pelmora"};
  arguments.insert(arguments.end(), urls.begin(), urls.end());
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int status = g_application_run(G_APPLICATION(application_), static_cast<int>(arguments.size()), argv.data());
  // A non-zero status given to quit wins: after quit(3) this returns 3, after quit(0) it returns
  // what GApplication reports.
  return exitStatus_ != 0 ? exitStatus_ : status;
}

void GtkApplicationBackend::quit(int status) {
  exitStatus_ = status;
  g_application_quit(G_APPLICATION(application_));
}

namespace {

// Holds or releases the application on the main thread, where GApplication's use count lives.
void changeHold(GtkApplication* application, bool hold) {
  // This reference keeps the application alive until the change has run on the main context; the
  // destroy callback below drops it and frees the pair.
  g_object_ref(application);
  auto* data = new std::pair<GtkApplication*, bool>(application, hold);
  handOffRelease(data);
  // Runs the change at once when the caller may own the default context, as on the main thread,
  // and otherwise queues it there.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer pointer) -> gboolean {
        handOffAcquire(pointer);
        auto* change = static_cast<std::pair<GtkApplication*, bool>*>(pointer);
        if (change->second) {
          g_application_hold(G_APPLICATION(change->first));
        } else {
          g_application_release(G_APPLICATION(change->first));
        }
        return G_SOURCE_REMOVE;
      },
      data,
      [](gpointer pointer) {
        handOffAcquire(pointer);
        auto* change = static_cast<std::pair<GtkApplication*, bool>*>(pointer);
        g_object_unref(change->first);
        delete change;
      });
}

// Each image that gdk-pixbuf decodes becomes one of the window's icons; the others are logged.
void setWindowIcons(GtkWindow* window, const std::vector<std::string>& images) {
  GList* icons = nullptr;
  for (const std::string& image : images) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // What is not a PNG is an SVG, drawn at the size of the largest icons a desktop shows.
    if (image.compare(0, 4, "\x89PNG") != 0) gdk_pixbuf_loader_set_size(loader, 256, 256);
    GError* error = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(image.data()), image.size(), &error);
    // A loader must be closed before its last reference goes, even after a failed write. In that
    // case no error pointer is passed, so that the write's own error is kept for the log.
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    if (written && closed) {
      // The pixbuf belongs to the loader, so the list takes its own reference before the loader is
      // released.
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) icons = g_list_append(icons, g_object_ref(pixbuf));
    } else {
      logf("ERROR: The app's icon could not be read: {}", error ? error->message : "unknown error");
    }
    g_clear_error(&error);
    g_object_unref(loader);
  }
  // With no decoded image the list is left unset, and the themed icon name set by ensureWindow
  // stays in effect.
  if (icons) gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

std::uint64_t GtkApplicationBackend::beginBackgroundTask() {
  std::uint64_t token = 0;
  {
    // The lock covers only the token bookkeeping and is released before changeHold, which may run
    // GApplication code directly.
    std::lock_guard guard(backgroundTasksLock_);
    token = nextBackgroundTask_++;
    backgroundTasks_.insert(token);
  }
  changeHold(application_, true);
  return token;
}

void GtkApplicationBackend::endBackgroundTask(std::uint64_t token) {
  {
    std::lock_guard guard(backgroundTasksLock_);
    // An unknown or already ended token changes nothing, so a hold is released once at most: with
    // tokens 1 and 2 open, ending 1 twice still leaves the hold of 2.
    if (backgroundTasks_.erase(token) == 0) return;
  }
  changeHold(application_, false);
}

void GtkApplicationBackend::ensureWindow() {
  if (window_) {
    gtk_window_present(GTK_WINDOW(window_));
    return;
  }
  // After GTK's start-up, which sets the class from the program name with a capital letter.
  gdk_set_program_class(g_application_get_application_id(G_APPLICATION(application_)));
  // window_ is set before the callback below runs, so window() already works there and a nested
  // ensureWindow raises this window instead of building a second one.
  window_ = gtk_application_window_new(application_);
  gtk_window_set_default_size(GTK_WINDOW(window_), windowOptions_.width, windowOptions_.height);
  if (!windowOptions_.title.empty()) gtk_window_set_title(GTK_WINDOW(window_), windowOptions_.title.c_str());
  // The icon theme's icon named after the application id, as the app's desktop entry names it
  // (Icon=, packaging/pelmora-app.desktop.in); the package's own <icon> images, when it has any,
  // are set after it and win.
  gtk_window_set_icon_name(GTK_WINDOW(window_), g_application_get_application_id(G_APPLICATION(application_)));
  setWindowIcons(GTK_WINDOW(window_), windowOptions_.iconImages);
  // Connected before the window is shown, so that its first focus is already reported, after
  // didFinishLaunching.
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(GtkApplicationSignals::activeChanged), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(GtkApplicationSignals::windowState), this);
  if (callbacks_.didFinishLaunching) callbacks_.didFinishLaunching(window_);
  // Shown after the callback, so the widgets the host added appear together with the window.
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void GtkApplicationBackend::setActive(bool active) {
  // active_ starts as false, so a loss of focus is announced only after a gain, and a repeated
  // state posts nothing.
  if (active == active_) return;
  active_ = active;
  NotificationCenter::defaultCenter().post(active ? kApplicationDidBecomeActiveNotification
                                                  : kApplicationWillResignActiveNotification);
}

void GtkApplicationBackend::setBackground(bool background) {
  if (background == background_) return;
  background_ = background;
  // The host writes the pasteboard's text back to it when the app returns, which another
  // platform's pasteboard needs. Here it would make this app the clipboard's owner (rich
  // content replaced by plain text, gone when the app quits) and wait for the clipboard in a
  // nested main loop: while the return is announced, the pasteboard is left alone.
  announcingForeground_ = !background;
  NotificationCenter::defaultCenter().post(background ? kApplicationDidEnterBackgroundNotification
                                                      : kApplicationWillEnterForegroundNotification);
  announcingForeground_ = false;
}

bool GtkApplicationBackend::openURLExternally(const Url& url) {
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(url.absoluteString().c_str(), nullptr, &error);
  if (!launched) {
    logf("ERROR: No application opened {}: {}", url.absoluteString(), error ? error->message : "unknown error");
    g_clear_error(&error);
  }
  return launched != FALSE;
}

std::optional<std::string> GtkApplicationBackend::pasteboardString() {
  if (announcingForeground_) return std::nullopt;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // The wait calls run the main loop until the clipboard's owner answers, so other events can be
  // handled before this returns.
  if (!clipboard || !gtk_clipboard_wait_is_text_available(clipboard)) return std::nullopt;
  gchar* text = gtk_clipboard_wait_for_text(clipboard);
  if (!text) return std::nullopt;
  std::string copy(text);
  g_free(text);
  return copy;
}

void GtkApplicationBackend::setPasteboardString(const std::string& text, const std::string&) {
  if (announcingForeground_) return;
  // GTK's clipboard has one text target; the type name has no counterpart here.
  if (GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)) {
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
  }
}

void GtkApplicationBackend::setNetworkActivityIndicatorVisible(bool visible) {
  if (window_) {
    GdkWindow* gdkWindow = gtk_widget_get_window(window_);
    // A window that is not realized yet has no GdkWindow, and the request is then dropped rather
    // than remembered.
    if (!gdkWindow) return;
    GdkCursor* cursor = visible ? gdk_cursor_new_from_name(gdk_window_get_display(gdkWindow), "progress") : nullptr;
    // A null cursor goes back to the default one. GDK keeps its own reference, so ours can be
    // released right after.
    gdk_window_set_cursor(gdkWindow, cursor);
    if (cursor) g_object_unref(cursor);
  }
}

}  // namespace pelmora
