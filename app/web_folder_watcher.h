#pragma once
// `pelmora dev` without --url: watches the app package's www/ folder, its subfolders included,
// and calls back once a burst of changes has settled, so that the page is reloaded once per
// save however many files the save (an editor, a bundler's output) touches.
//
// GIO's file monitors (inotify on Linux) watch one folder each; folders made later are watched
// as they appear. Hidden files and editors' backup files (".name", "name~", "*.swp") do not
// count. At most kMaxWatchedFolders folders are watched (each costs an inotify watch); past
// that, the log says which folders go unwatched. Main thread only.

#include <functional>
#include <map>
#include <string>

typedef struct _GFileMonitor GFileMonitor;
typedef struct _GFile GFile;

namespace pelmora {

class WebFolderWatcher {
 public:
  static constexpr int kMaxWatchedFolders = 1024;
  static constexpr unsigned kSettleMilliseconds = 250;

  // Starts watching `folder` (an existing folder); `changed` runs on the main loop after the
  // changes of one burst, kSettleMilliseconds after the last of them.
  WebFolderWatcher(const std::string& folder, std::function<void()> changed);
  ~WebFolderWatcher();

  WebFolderWatcher(const WebFolderWatcher&) = delete;
  WebFolderWatcher& operator=(const WebFolderWatcher&) = delete;

  // How many folders are watched now.
  int watchedFolderCount() const { return static_cast<int>(monitors_.size()); }

  // Whether a change of the file `name` (a file name, no folder) counts.
  static bool countsAsChange(const std::string& name);

 private:
  struct Signals;
  void watchTree(const std::string& folder);
  void watchFolder(const std::string& folder);
  void unwatchTree(const std::string& folder);
  void changeSeen();

  std::function<void()> changed_;
  std::map<std::string, GFileMonitor*> monitors_;  // by folder path
  bool overLimitLogged_ = false;
  unsigned settleSource_ = 0;
};

}  // namespace pelmora
