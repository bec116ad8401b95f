/*
 * Copies the page's web storage between the web view's folder and a backup folder, going by which
 * side is newer. The start-up hook comes first: it settles the mode, repairs stored paths, moves
 * data left by the other mode and, in local mode, restores before a web view opens the files.
 * After that a plugin instance keeps its item pairs in backupInfo_, which backup walks from
 * original to copy and restore walks the other way. Page actions, app notifications, termination
 * and page resets all end in those two methods, and every copy goes through copyFrom.
 */
#include "plugins/local_storage/local_storage.h"

#include "base/log.h"
#include "host/view_controller.h"
#include "host/web_data_locations.h"
#include "pelmora/command_delegate.h"
#include "pelmora/notification_center.h"
#include "pelmora/plugin_result.h"
#include "pelmora/preferences.h"
#include "platform/application.h"
#include "platform/file_manager.h"
#include "platform/sandbox_directories.h"
#include "platform/user_defaults.h"
#include "platform/web_storage_copier.h"

#include <chrono>
#include <thread>

namespace pelmora {

PLM_REGISTER_PLUGIN_CLASS(PLMLocalStorage);

namespace {

constexpr char kLocalStoragePathKey[] = "WebKitLocalStorageDatabasePathPreferenceKey";
constexpr char kWebDatabaseDirectoryKey[] = "WebDatabaseDirectory";

// A failed attribute lookup and a missing time both give nullopt, which the comparisons below
// treat as an item that is not there.
std::optional<double> modificationTime(FileManager& files, const ItemPath& path) {
  auto attributes = files.attributesOfItem(path);
  return attributes.ok() ? attributes.value->modificationTime : std::nullopt;
}

std::string joined(const std::string& directory, const std::string& name) {
  // Lets filesBelow begin with an empty relative path and list the directory itself.
  if (name.empty()) return directory;
  return directory.empty() || directory.back() == '/' ? directory + name : directory + "/" + name;
}

// The same item's path with more after it (a name below it, or its log's suffix).
ItemPath extended(const ItemPath& item, const std::string& more, bool asName) {
  // Starting from a copy keeps the item's root and link rule; only the path text changes.
  ItemPath path = item;
  path.path = asName ? joined(item.path, more) : item.path + more;
  return path;
}

// A database's time is the later of its file's and its log's: SQLite writes the log first.
std::optional<double> itemTime(FileManager& files, const ItemPath& path) {
  std::optional<double> own = modificationTime(files, path);
  if (!own) return std::nullopt;
  // With the file at time 100 and its log at 140 the result is 140. A log without its database
  // file does not count, because the missing file has already returned nullopt.
  if (std::optional<double> log = modificationTime(files, extended(path, "-wal", false)); log && *log > *own) return log;
  return own;
}

// Every relative path of a regular file below `directory`.
void filesBelow(FileManager& files, const ItemPath& directory, const std::string& relative,
                std::vector<std::string>& found) {
  // A directory that cannot be listed adds nothing to the result, so its files cannot make an item
  // look newer.
  auto entries = files.contentsOfDirectory(extended(directory, relative, true));
  if (!entries.ok()) return;
  for (const std::string& name : *entries.value) {
    const std::string path = relative.empty() ? name : relative + "/" + name;
    // Paths are collected relative to the top directory, such as "a/b.db", so that the caller can
    // look up the same path below the other item. Entries that are neither a directory nor a
    // regular file are left out.
    const ItemKind kind = files.itemKind(extended(directory, path, true));
    if (kind == ItemKind::Directory) {
      filesBelow(files, directory, path, found);
    } else if (kind == ItemKind::File) {
      found.push_back(path);
    }
  }
}

}  // namespace

// PLMBackupInfo ------------------------------------------------------------------------------

bool PLMBackupInfo::fileIsNewerThanFile(FileManager& files, const ItemPath& a, const ItemPath& b) {
  const std::optional<double> aDate = itemTime(files, a);
  const std::optional<double> bDate = itemTime(files, b);
  // A file that exists only as a is newer, and one that exists only as b is not. Equal times give
  // false in both directions, so such a pair is neither backed up nor restored.
  if (!aDate && !bDate) return false;
  if (!bDate) return true;
  return aDate && *aDate > *bDate;
}

bool PLMBackupInfo::itemIsNewerThanItem(FileManager& files, const ItemPath& a, const ItemPath& b) {
  const ItemKind aKind = files.itemKind(a);
  if (aKind == ItemKind::None) return false;
  // A folder's own time does not change when a file inside it is rewritten, so the files are
  // compared instead. One newer file, or one that b lacks, makes the whole item newer. Files found
  // only in b have no effect, since only a is walked. When b is missing or is no directory, the
  // two items' own times decide.
  if (aKind == ItemKind::Directory && files.itemKind(b) == ItemKind::Directory) {
    std::vector<std::string> below;
    filesBelow(files, a, "", below);
    for (const std::string& path : below) {
      if (fileIsNewerThanFile(files, extended(a, path, true), extended(b, path, true))) return true;
    }
    return false;
  }
  return fileIsNewerThanFile(files, a, b);
}

// Class operations ---------------------------------------------------------------------------

std::vector<PLMBackupInfo> PLMLocalStorage::createBackupInfo(const std::string& targetDir, const std::string& backupDir,
                                                             bool targetDirNests, bool backupDirNests, bool rename) {
  const std::string nested = "WebKit/LocalStorage";
  // With targetDir "/h/Library" and nesting on, the first original is
  // "/h/Library/WebKit/LocalStorage/file__0.localstorage". Renaming changes only the names on the
  // backup side.
  const std::string target = targetDirNests ? joined(targetDir, nested) : targetDir;
  const std::string backup = backupDirNests ? joined(backupDir, nested) : backupDir;
  return {
      {joined(target, "file__0.localstorage"),
       joined(backup, rename ? "localstorage.appdata.db" : "file__0.localstorage"), "localStorage database"},
      {joined(target, "Databases.db"), joined(backup, rename ? "websqlmain.appdata.db" : "Databases.db"),
       "websql main database"},
      {joined(target, "IndexedDB"), joined(backup, rename ? "websqldbs.appdata.db" : "IndexedDB"), "websql databases"},
  };
}

bool PLMLocalStorage::addSkipBackupAttributeToItemAtURL(FileManager& files, const ItemPath& path, bool skip) {
  FileStatus status = files.setExcludedFromBackup(path, skip);
  if (status) return true;
  const std::size_t slash = path.path.find_last_of('/');
  logf("Error excluding {} from backup {}", slash == std::string::npos ? path.path : path.path.substr(slash + 1),
       status.description());
  return false;
}

namespace {

// The items below the app's home, where they are reached with links refused.
std::vector<PLMBackupInfo> belowHome(std::vector<PLMBackupInfo> items, const Platform& platform) {
  // createBackupInfo leaves root empty, which would make itemAt take the paths as they are, so
  // lists from it have to pass through here before their items are used.
  for (PLMBackupInfo& item : items) item.root = platform.sandbox->homeDirectory();
  return items;
}

ItemPath inHome(const Platform& platform, const std::string& path) {
  return ItemPath::below(platform.sandbox->homeDirectory(), path, LinkRule::Refuse);
}

}  // namespace

std::vector<PLMBackupInfo> PLMLocalStorage::createBackupInfoWithCloudBackup(bool cloud, const Platform& platform) {
  // Without a sandbox the list is empty, and the loops over it do nothing.
  if (!platform.sandbox) return {};
  const std::string backups = joined(platform.sandbox->documentsDirectory(), "Backups");
  if (platform.fileManager) {
    // A Backups that is a link (to a folder outside, say) is refused here, and by every copy.
    if (FileStatus made = platform.fileManager->createDirectory(inHome(platform, backups), IntermediateDirectories::Create);
        !made) {
      logf("Error in PLMLocalStorage: the backup folder cannot be used: {}", made.description());
    }
    // The attribute is written in both modes: local mode excludes the folder from the device's
    // backup, and cloud mode clears an exclusion that local mode set earlier.
    addSkipBackupAttributeToItemAtURL(*platform.fileManager, inHome(platform, backups), !cloud);
  }
  // Pairs, for example, IndexedDB in the caches folder with websqldbs.appdata.db in Backups. The
  // renamed files must keep matching the names that the cloud branch of the legacy migration looks
  // for.
  return belowHome(createBackupInfo(platform.sandbox->cachesDirectory(), backups, false, false, true), platform);
}

bool PLMLocalStorage::copyFrom(const Platform& platform, const ItemPath& from, const ItemPath& to,
                               std::string& error) {
  // Checked before the copier is called, so a missing source ends here with its path in the
  // message and the destination untouched.
  if (!platform.fileManager || platform.fileManager->itemKind(from) == ItemKind::None) {
    error = from.path + " file does not exist.";
    return false;
  }
  if (!platform.webStorageCopier) {
    error = "No web storage copier is available.";
    return false;
  }
  FileStatus status = platform.webStorageCopier->replaceItem(from, to, CopyContent::Databases);
  if (!status) error = status.description();
  return status.ok();
}

bool PLMLocalStorage::verifyAndFixDatabaseLocationsWithAppPlistDict(Json& dictionary, const std::string& home,
                                                                    FileManager& files) {
  if (!dictionary.is_object()) return false;
  bool changed = false;
  for (const char* key : {kLocalStoragePathKey, kWebDatabaseDirectoryKey}) {
    auto found = dictionary.find(key);
    if (found == dictionary.end() || !found->is_string()) continue;
    // With home "/h", a stored "/h/Library/Caches" stays, while "/old/Library/Caches" becomes
    // "/h/Library/Caches", or "/h/Library/WebKit" when the caches folder is missing.
    if (found->get<std::string>().starts_with(home)) continue;
    std::string replacement = joined(home, "Library/Caches");
    if (files.itemKind(replacement) == ItemKind::None) replacement = joined(home, "Library/WebKit");
    *found = replacement;
    changed = true;
  }
  return changed;
}

bool PLMLocalStorage::verifyAndFixDatabaseLocations(const Platform& platform) {
  if (!platform.sandbox || !platform.userDefaults || !platform.fileManager) return false;
  // The app's preferences are its user defaults; the two keys are looked at as one dictionary.
  Json dictionary = Json::object();
  // Only keys that have a value enter the dictionary, so the write below cannot create one that
  // was absent.
  for (const char* key : {kLocalStoragePathKey, kWebDatabaseDirectoryKey}) {
    if (auto value = platform.userDefaults->objectForKey(key)) dictionary[key] = *value;
  }
  if (!verifyAndFixDatabaseLocationsWithAppPlistDict(dictionary, platform.sandbox->homeDirectory(),
                                                     *platform.fileManager)) {
    return false;
  }
  for (const auto& [key, value] : dictionary.items()) platform.userDefaults->setObject(value, key);
  const bool written = platform.userDefaults->synchronize();
  logf("Fix applied for database locations?: {}", written ? "YES" : "NO");
  // True means that a path was replaced, even if synchronize reported a failure; that outcome is
  // only logged.
  return true;
}

void PLMLocalStorage::restoreLegacyDatabaseLocationsWithBackupType(const std::string& backupType,
                                                                   const Platform& platform) {
  if (!platform.sandbox || !platform.fileManager) return;
  FileManager& files = *platform.fileManager;
  const std::string library = platform.sandbox->libraryDirectory();
  const std::string caches = platform.sandbox->cachesDirectory();
  const std::string backups = joined(platform.sandbox->documentsDirectory(), "Backups");
  std::vector<PLMBackupInfo> items;
  if (backupType == "cloud") {
    // Cloud mode has two possible sources for the same destination: the renamed copies in Backups
    // and the live files in the caches folder. Backups come first, and each caches item is then
    // compared with whatever the first pass left in place.
    items = createBackupInfo(library, backups, true, false, true);
    for (auto& item : createBackupInfo(library, caches, true, false, false)) items.push_back(std::move(item));
  } else {
    // The way back for the other modes: data in Library/WebKit/LocalStorage moves to the caches
    // folder under unchanged names.
    items = createBackupInfo(caches, library, false, true, false);
  }
  for (const PLMBackupInfo& item : belowHome(std::move(items), platform)) {
    if (files.itemKind(item.backupItem()) == ItemKind::None) continue;
    // Evaluated as the loop reaches each item, so it sees the results of earlier copies. An old
    // item that is not newer skips the copy and is still removed below; only a failed copy keeps
    // it.
    if (item.shouldRestore(files)) {
      logf("Restoring old webstorage backup. From: '{}' To: '{}'.", item.backup, item.original);
      std::string error;
      if (!copyFrom(platform, item.backupItem(), item.originalItem(), error)) {
        // Until a copy of it has succeeded, the old location is all there is of that data.
        logf("Keeping old webstorage backup '{}': {}", item.backup, error);
        continue;
      }
    }
    logf("Removing old webstorage backup: '{}'.", item.backup);
    files.removeItem(item.backupItem());
    // SQLite keeps these files beside the database, so removing the item alone would leave them
    // behind, where a later database of the same name could meet a foreign log. They need not
    // exist, and the results are not looked at.
    for (const char* log : {"-wal", "-shm"}) files.removeItem(extended(item.backupItem(), log, false));
  }
  if (platform.userDefaults) {
    // Stored on every run, whether or not anything was moved. Any mode other than "cloud" stores
    // false.
    platform.userDefaults->setObject(Json(backupType == "cloud"), kWebKitStoreWebDataForBackupKey);
    platform.userDefaults->synchronize();
  }
}

void PLMLocalStorage::fixupDatabaseLocationsWithBackupType(const std::string& backupType, const Platform& platform) {
  verifyAndFixDatabaseLocations(platform);
  restoreLegacyDatabaseLocationsWithBackupType(backupType, platform);
  // No web view holds the files yet: the one moment a restore cannot meet an open database.
  if (backupType == "local" && platform.fileManager) {
    // Runs after the migration, so a backup is compared with the data just moved into place and
    // replaces it only when newer. A mode that is neither "cloud" nor "local" gets the migration
    // above but not this restore.
    for (const PLMBackupInfo& item : createBackupInfoWithCloudBackup(false, platform)) {
      if (!item.shouldRestore(*platform.fileManager)) continue;
      std::string error;
      if (copyFrom(platform, item.backupItem(), item.originalItem(), error)) {
        logf("Restored: {}", item.label);
      } else {
        logf("Error in PLMLocalStorage ({}) restore: {}", item.label, error);
      }
    }
  }
}

// The plugin ---------------------------------------------------------------------------------

PLMLocalStorage::PLMLocalStorage(const std::shared_ptr<PLMWebViewEngineProtocol>& engine) : PLMPlugin(engine) {
  registerAction("backup", &PLMLocalStorage::backupAction);
  registerAction("restore", &PLMLocalStorage::restoreAction);
}

// The observer's callback captures a raw this, so it has to be gone before the object is.
PLMLocalStorage::~PLMLocalStorage() { NotificationCenter::defaultCenter().removeObserver(this); }

// Null once there is no command delegate; callers check this before they touch any file.
const Platform* PLMLocalStorage::platform() const {
  auto delegate = commandDelegate();
  return delegate ? &delegate->platform() : nullptr;
}

void PLMLocalStorage::pluginInitialize() {
  // Registered before the checks below. If one of them returns early, backupInfo_ stays empty and
  // a later backup copies nothing.
  NotificationCenter::defaultCenter().addObserver(this, kApplicationWillResignActiveNotification, nullptr,
                                                  [this](const PLMNotification&) { onResignActive(); });
  auto delegate = commandDelegate();
  const Platform* environment = platform();
  if (!delegate || !environment) return;
  bool cloud = false;
  if (auto value = pelmoraSettingForKey(*delegate->settings(), "backupwebstorage"); value && value->is_string()) {
    cloud = value->get<std::string>() == "cloud";
  }
  // Besides building the list, this creates the Backups folder and sets its backup exclusion for
  // the mode.
  backupInfo_ = createBackupInfoWithCloudBackup(cloud, *environment);
}

void PLMLocalStorage::backup(const PLMInvokedUrlCommand* command) {
  const Platform* environment = platform();
  if (!environment || !environment->fileManager) return;
  auto delegate = commandDelegate();
  for (const PLMBackupInfo& item : backupInfo_) {
    // Items are judged and copied one by one, so a failure in one does not stop the rest.
    if (!item.shouldBackup(*environment->fileManager)) continue;
    std::string error;
    const bool copied = copyFrom(*environment, item.originalItem(), item.backupItem(), error);
    // Without a command, as on resigning active or terminating, the outcome is neither logged nor
    // sent.
    if (!command) continue;
    const std::string message = copied ? "Backed up: " + item.label
                                       : "Error in PLMLocalStorage (" + item.label + ") backup: " + error;
    logLine(message);
    if (delegate) {
      delegate->sendPluginResult(PLMPluginResult::resultWithStatusMessageAsString(
                                     copied ? PLMCommandStatus::OK : PLMCommandStatus::Error, message),
                                 command->callbackId());
    }
  }
}

void PLMLocalStorage::restore(const PLMInvokedUrlCommand* command) {
  const Platform* environment = platform();
  if (!environment || !environment->fileManager) return;
  auto delegate = commandDelegate();
  for (const PLMBackupInfo& item : backupInfo_) {
    if (!item.shouldRestore(*environment->fileManager)) continue;
    std::string error;
    bool copied = false;
    // Written under an open database, a restore is lost or corrupts it: it waits for a moment
    // when the web view has let go (the next start at the latest).
    if (environment->webStorageCopier && environment->webStorageCopier->isHeldOpen(item.original)) {
      // copied stays false, so a postponed item is reported with error status and this text as the
      // reason.
      error = item.original + " is in use by the web view; it is restored when the web view lets go of it.";
    } else {
      copied = copyFrom(*environment, item.backupItem(), item.originalItem(), error);
    }
    const std::string message = copied ? "Restored: " + item.label
                                       : "Error in PLMLocalStorage (" + item.label + ") restore: " + error;
    logLine(message);
    if (delegate) {
      // Unlike backup, a restore without a command still logs and sends its result, just with no
      // callback id.
      delegate->sendPluginResult(PLMPluginResult::resultWithStatusMessageAsString(
                                     copied ? PLMCommandStatus::OK : PLMCommandStatus::Error, message),
                                 command ? command->callbackId() : std::nullopt);
    }
  }
}

void PLMLocalStorage::onResignActive() {
  auto delegate = commandDelegate();
  auto controller = viewController();
  const Platform* environment = platform();
  if (!delegate || !environment) return;
  bool exitsOnSuspend = false;
  if (controller) {
    if (const auto& value = controller->packageInfo().exitsOnSuspend; value) {
      // true and any nonzero number count as yes; false, 0 and other types such as the string
      // "true" count as no.
      exitsOnSuspend = value->is_boolean() ? value->get<bool>() : value->is_number() && value->get<double>() != 0;
    }
  }
  const bool multitasking = environment->application && environment->application->deviceSupportsMultitasking();
  // What the page wrote last is in the web view's database only once WebKit has committed it.
  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(kWebStorageCommitDelayMilliseconds)); };
  if (exitsOnSuspend) {
    // Waits and copies on the calling thread, so the backup is finished before this handler
    // returns and the app can exit.
    settle();
    backup(nullptr);
  } else if (multitasking) {
    // The weak pointer keeps the queued task from extending the plugin's life during the wait. If
    // the plugin is gone when the wait ends, no backup is made.
    std::weak_ptr<PLMLocalStorage> weakSelf = weak_from_this();
    delegate->runInBackground([weakSelf, settle] {
      settle();
      // Held for the whole backup: the host may let the plugin go meanwhile, on its thread.
      if (std::shared_ptr<PLMLocalStorage> self = weakSelf.lock()) self->backup(nullptr);
    });
  }
}

void PLMLocalStorage::onAppTerminate() {
  // The program ends right after this: the backup is made here, not on a background queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(kWebStorageCommitDelayMilliseconds));
  // Works through the list on this thread and returns only when the last item has been handled.
  backup(nullptr);
}

// Runs without a command; an item the web view still holds open is left for a later restore.
void PLMLocalStorage::onReset() { restore(nullptr); }

// The start-up hook ------------------------------------------------------------------------

namespace {

// For every app, whether or not it maps this service: where the web view keeps the page's web
// storage follows the app's "BackupWebStorage" either way. Settles the mode ("cloud" unless the
// app says otherwise) for the plugin to read, fixes the stored data up for it before any web
// view holds the files, and in "local" mode has the app's LocalStorage service, when it maps
// one, made as the app starts, so that it backs up and restores.
void prepareWebStorage(PLMStartupHookContext& context) {
  std::string backupType = "cloud";
  // A value that is not a string is treated like a missing one and leaves the mode at "cloud".
  if (auto value = pelmoraSettingForKey(context.settings, "BackupWebStorage"); value && value->is_string()) {
    backupType = value->get<std::string>();
  }
  // Written back even when it was the default, so that later readers of the setting find a string.
  setPelmoraSetting(context.settings, Json(backupType), "BackupWebStorage");
  PLMLocalStorage::fixupDatabaseLocationsWithBackupType(backupType, context.platform);
  // Runs after the fix-up, so the stored data is already in place when the plugin is created.
  if (backupType == "local" && context.services.contains("localstorage")) {
    context.startupPluginNames.push_back("localstorage");
  }
}

}  // namespace

PLM_REGISTER_STARTUP_HOOK(PLMLocalStorage, PLMStartupHookScope::EveryApp, prepareWebStorage);

}  // namespace pelmora
