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
// snapshot (its write-ahead log included) and put in place in one rename, so a copy killed
// half-way leaves the earlier copy whole. A restore writes only files the web view does not
// hold open. Times compare an item's file and its "-wal" log together: SQLite writes there.
//
// Names: the class operations named with two leading underscores elsewhere are named here
// without them (C++ reserves such names).

#include "pelmora/plugin.h"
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

  // a is newer than b (modification times, each file's "-wal" log counted with it).
  static bool fileIsNewerThanFile(FileManager& files, const std::string& a, const std::string& b);
  // The same for items: directories compare file by file below a.
  static bool itemIsNewerThanItem(FileManager& files, const std::string& a, const std::string& b);
  bool shouldBackup(FileManager& files) const { return itemIsNewerThanItem(files, original, backup); }
  bool shouldRestore(FileManager& files) const { return itemIsNewerThanItem(files, backup, original); }
};

class PLMLocalStorage : public PLMPlugin {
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
  static bool addSkipBackupAttributeToItemAtURL(FileManager& files, const std::string& path, bool skip);
  // The safe copy; on failure `error` holds the reason and `to` is as it was.
  static bool copyFrom(const Platform& platform, const std::string& from, const std::string& to, std::string& error);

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
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);  // background jobs' weak hold
};

}  // namespace pelmora
