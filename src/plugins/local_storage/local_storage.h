#pragma once
// Web storage backup and restore: the page's localStorage and IndexedDB, which the web view
// keeps as SQLite files in the app's sandbox, under the app's "BackupWebStorage" mode:
//   "cloud" (the default)  the web view keeps its data in Library/WebKit/LocalStorage, which
//                          the device's backup includes; leftovers of "local" mode move there;
//   "local"                the web view keeps it in Library/Caches, and PLMLocalStorage copies
//                          it to Documents/Backups when the app resigns active or terminates,
//                          and back when a page starts loading and the backup is newer.
//
// The three items and what they are on WebKitGTK (T: where the web view keeps its data,
// B: where the copy goes; see createBackupInfo):
//   "localStorage database"  T/file__0.localstorage   WebKitGTK's localStorage of file pages
//   "websql main database"   T/Databases.db           WebKitGTK has no web SQL: never written
//   "websql databases"       T/IndexedDB              WebKitGTK's IndexedDB folder, in its place
//
// Copies go through the platform's WebStorageCopier: a database is copied as a consistent
// snapshot (its write-ahead log included), checked with PRAGMA quick_check, and put in place in
// one rename, so a copy killed half-way leaves the earlier copy whole, and a copy that is no
// database (an empty or a random file as a backup) replaces nothing: the live store stays and
// the log says why. A restore writes only files the web view does not hold open. Times compare
// an item's file and its "-wal" log together: SQLite writes there.
//
// Every item lives below the app's home and is reached there by descriptor with no link
// followed (platform/confined_path.h, LinkRule::Refuse): a linked Backups folder, or a link
// anywhere on the way, is refused rather than written or read through.
//
// Names: the class operations named with two leading underscores elsewhere are named here
// without them (C++ reserves such names).

#include "pelmora/plugin.h"
#include "platform/confined_path.h"
#include "platform/platform.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelmora {

class FileManager;

class PLMBackupInfo {
 public:
  std::string original;  // where the web view keeps the item
  std::string backup;    // where its copy is kept
  std::string label;     // the item's name in messages
  // The folder both lie below (the app's home), reached with links refused; "" for paths
  // taken as they are.
  std::string root;

  ItemPath originalItem() const { return itemAt(original); }
  ItemPath backupItem() const { return itemAt(backup); }

  // a is newer than b (modification times, each file's "-wal" log counted with it).
  static bool fileIsNewerThanFile(FileManager& files, const ItemPath& a, const ItemPath& b);
  // The same for items: directories compare file by file below a.
  static bool itemIsNewerThanItem(FileManager& files, const ItemPath& a, const ItemPath& b);
  bool shouldBackup(FileManager& files) const { return itemIsNewerThanItem(files, originalItem(), backupItem()); }
  bool shouldRestore(FileManager& files) const { return itemIsNewerThanItem(files, backupItem(), originalItem()); }

 private:
  ItemPath itemAt(const std::string& path) const {
    return root.empty() ? ItemPath(path) : ItemPath::below(root, path, LinkRule::Refuse);
  }
};

class PLMLocalStorage : public PLMPlugin, public std::enable_shared_from_this<PLMLocalStorage> {
 public:
  // The wait before a backup reads the web view's files: WebKitGTK gathers localStorage
  // writes in a transaction that it commits 500 ms after the first of them.
  static constexpr int kWebStorageCommitDelayMilliseconds = 1000;
  static constexpr char kErrorDomain[] = "kPLMLocalStorageErrorDomain";

  explicit PLMLocalStorage(const std::shared_ptr<PLMWebViewEngineProtocol>& engine);
  ~PLMLocalStorage() override;

  // At start-up, before the web view exists: repairs stored paths, migrates the other mode's
  // data into this mode's place, sets "WebKitStoreWebDataForBackup", and (in "local" mode)
  // restores newer backups while no web view holds the files.
  static void fixupDatabaseLocationsWithBackupType(const std::string& backupType, const Platform& platform);
  static bool verifyAndFixDatabaseLocations(const Platform& platform);
  // Replaces in `dictionary` each stored web data path outside `home` by home/Library/Caches
  // (home/Library/WebKit when that is missing). True when something changed.
  static bool verifyAndFixDatabaseLocationsWithAppPlistDict(Json& dictionary, const std::string& home,
                                                            FileManager& files);
  static void restoreLegacyDatabaseLocationsWithBackupType(const std::string& backupType, const Platform& platform);

  static std::vector<PLMBackupInfo> createBackupInfo(const std::string& targetDir, const std::string& backupDir,
                                                     bool targetDirNests, bool backupDirNests, bool rename);
  static std::vector<PLMBackupInfo> createBackupInfoWithCloudBackup(bool cloud, const Platform& platform);
  static bool addSkipBackupAttributeToItemAtURL(FileManager& files, const ItemPath& path, bool skip);
  // The safe copy of web storage (CopyContent::Databases); on failure `error` holds the reason
  // and `to` is as it was.
  static bool copyFrom(const Platform& platform, const ItemPath& from, const ItemPath& to, std::string& error);

  void pluginInitialize() override;
  void onAppTerminate() override;
  void onReset() override;

  // Page actions without arguments; also run with no command.
  void backup(const PLMInvokedUrlCommand* command);
  void restore(const PLMInvokedUrlCommand* command);
  void backupAction(const PLMInvokedUrlCommand& command) { backup(&command); }
  void restoreAction(const PLMInvokedUrlCommand& command) { restore(&command); }
  void onResignActive();

  const std::vector<PLMBackupInfo>& backupInfo() const { return backupInfo_; }

 private:
  const Platform* platform() const;

  std::vector<PLMBackupInfo> backupInfo_;
};

}  // namespace pelmora
