/*
 * Turns file system events beneath a folder into one delayed callback per burst. watchTree gives
 * each folder it finds its own GIO monitor, and these report to Signals::changed, which keeps the
 * monitor map in step with folders that appear, move or vanish. Changes whose names count restart
 * a timer through changeSeen, and Signals::settled runs the callback when that timer expires. The
 * monitors and the timer hold a plain pointer to the watcher, so the destructor detaches them all.
 */
#include "web_folder_watcher.h"

#include "base/log.h"
#include "platform/linux/glib_guard.h"

#include <gio/gio.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace pelmora {

struct WebFolderWatcher::Signals {
  static void changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
    auto* self = static_cast<WebFolderWatcher*>(data);
    if (event == G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED || event == G_FILE_MONITOR_EVENT_PRE_UNMOUNT ||
        event == G_FILE_MONITOR_EVENT_UNMOUNTED) {
      return;
    }
    // A moved or renamed entry counts by its new name (the other file) as well as its old one.
    bool counts = false;
    for (GFile* entry : {file, other}) {
      if (!entry) continue;
      char* path = g_file_get_path(entry);
      if (!path) continue;
      const std::filesystem::path entryPath(path);
      g_free(path);
      if (countsAsChange(entryPath.filename().string())) counts = true;
      std::error_code error;
      // Monitors are keyed by path, so a rename from img to pics drops img with everything below
      // it, then watches pics afresh as the other entry.
      const bool gone = event == G_FILE_MONITOR_EVENT_DELETED || event == G_FILE_MONITOR_EVENT_MOVED_OUT ||
                        (entry == file && event == G_FILE_MONITOR_EVENT_RENAMED);
      if (gone) {
        self->unwatchTree(entryPath.string());
      } else if (std::filesystem::is_directory(std::filesystem::symlink_status(entryPath, error))) {
        self->watchTree(entryPath.string());  // a folder made, moved in or renamed: watch it too
      }
    }
    if (counts) self->changeSeen();
  }

  static gboolean settled(gpointer data) {
    auto* self = static_cast<WebFolderWatcher*>(data);
    // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; a later
    // g_source_remove must not be given a stale id.
    self->settleSource_ = 0;
    guarded("The www/ watcher", [&] { self->changed_(); });
    return G_SOURCE_REMOVE;
  }
};

WebFolderWatcher::WebFolderWatcher(const std::string& folder, std::function<void()> changed)
    : changed_(std::move(changed)) {
  watchTree(folder);
}

WebFolderWatcher::~WebFolderWatcher() {
  if (settleSource_ != 0) g_source_remove(settleSource_);
  for (auto& [path, monitor] : monitors_) {
    // Disconnected before the unref, since a monitor that is still referenced elsewhere would
    // otherwise keep calling into a destroyed watcher.
    g_signal_handlers_disconnect_by_data(monitor, this);
    g_file_monitor_cancel(monitor);
    g_object_unref(monitor);
  }
}

bool WebFolderWatcher::countsAsChange(const std::string& name) {
  // The empty test comes first because front() and back() need a character.
  if (name.empty() || name.front() == '.' || name.back() == '~') return false;
  for (const char* suffix : {".swp", ".swx", ".tmp"}) {
    if (name.ends_with(suffix)) return false;
  }
  return true;
}

void WebFolderWatcher::watchTree(const std::string& folder) {
  namespace fs = std::filesystem;
  // Breadth first, without following links: a link to a folder outside www/ is not the app's.
  std::vector<std::string> pending{folder};
  // By index, and with current as a copy, because push_back in the body may reallocate pending.
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const std::string current = pending[i];
    if (monitors_.contains(current)) continue;
    // Watched before it is listed: a subfolder made in between is then reported, listed or both,
    // and the contains test above absorbs the double.
    watchFolder(current);
    std::error_code error;
    for (fs::directory_iterator it(current, error), end; !error && it != end; it.increment(error)) {
      std::error_code typeError;
      if (it->symlink_status(typeError).type() == fs::file_type::directory &&
          countsAsChange(it->path().filename().string())) {
        pending.push_back(it->path().string());
      }
    }
  }
}

void WebFolderWatcher::watchFolder(const std::string& folder) {
  if (static_cast<int>(monitors_.size()) >= kMaxWatchedFolders) {
    if (!overLimitLogged_) {
      logf("WARNING: www/ has more than {} folders; changes in {} and the folders after it do not reload the page.",
           kMaxWatchedFolders, folder);
      overLimitLogged_ = true;
    }
    return;
  }
  GFile* file = g_file_new_for_path(folder.c_str());
  GError* error = nullptr;
  // G_FILE_MONITOR_WATCH_MOVES is what makes GIO send the renamed and moved events that
  // Signals::changed handles.
  GFileMonitor* monitor = g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
  g_object_unref(file);
  if (!monitor) {
    logf("WARNING: Cannot watch {} for changes: {}", folder, error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return;
  }
  g_signal_connect(monitor, "changed", G_CALLBACK(Signals::changed), this);
  // The map now owns the monitor's reference. The path must not be in it yet, as emplace would not
  // replace the entry; watchTree checks that.
  monitors_.emplace(folder, monitor);
}

void WebFolderWatcher::unwatchTree(const std::string& folder) {
  // The slash keeps siblings apart: unwatching img matches img/icons but not img2.
  const std::string below = folder + "/";
  for (auto it = monitors_.begin(); it != monitors_.end();) {
    if (it->first == folder || it->first.starts_with(below)) {
      g_signal_handlers_disconnect_by_data(it->second, this);
      g_file_monitor_cancel(it->second);
      g_object_unref(it->second);
      it = monitors_.erase(it);
    } else {
      ++it;
    }
  }
}

void WebFolderWatcher::changeSeen() {
  // Each change starts the wait again: changes at 0, 100 and 200 ms lead to one callback at about
  // 450 ms.
  if (settleSource_ != 0) g_source_remove(settleSource_);
  settleSource_ = g_timeout_add(kSettleMilliseconds, Signals::settled, this);
}

}  // namespace pelmora
