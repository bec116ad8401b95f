/*
 * Checks how web storage is backed up, restored and moved between the places used by the "cloud"
 * and "local" modes, on real files in a temporary sandbox. Tests write files with chosen ages, run
 * a fix-up, a plugin command or a notification, and then read back which content survived. Age
 * decides which copy wins, so modification times are set explicitly after each write. The
 * LocalStorageFiles fixture owns the sandbox, file manager, copier and defaults, and shares them
 * with a StorageHost where a running plugin is needed. Its copier does real copies but can be told
 * to fail, to treat files as held, or to run code during a copy.
 */
#include "plugins/local_storage/local_storage.h"

#include "fakes/fake_application.h"
#include "fakes/fake_user_defaults.h"
#include "fakes/failing_web_storage_copier.h"
#include "fakes/temp_folder.h"
#include "fakes/test_host.h"
#include "host/web_data_locations.h"
#include "platform/linux/files/file_manager_posix.h"
#include "platform/linux/files/web_storage_copier_sqlite.h"
#include "platform/sandbox_directories.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

namespace pelmora {
namespace {

namespace fs = std::filesystem;

// What a file holds: the value stored in a database (as the web view stores localStorage),
// else the file's bytes.
std::string read(const fs::path& path) {
  // A file that can't be opened leaves the string empty, so a missing file reads as "".
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The length 16 is given because the header ends in a zero byte, which a plain C string
  // constructor would drop.
  if (!bytes.starts_with(std::string("SQLite format 3\0", 16))) return bytes;
  sqlite3* db = nullptr;
  std::string value;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // The callback appends the value of each row, so several rows would come back joined; a NULL
    // column adds nothing. Returning 0 lets the query go on, as any other value would abort it.
    sqlite3_exec(
        db, "SELECT value FROM ItemTable",
        [](void* out, int, char** columns, char**) {
          *static_cast<std::string*>(out) += columns[0] ? columns[0] : "";
          return 0;
        },
        &value, nullptr);
  }
  // Runs even when the open failed, because SQLite usually hands out a handle in that case too,
  // and closing a null handle does nothing.
  sqlite3_close(db);
  return value;
}

void age(const fs::path& path, int seconds) {
  // A larger number of seconds means an older file: 100 loses against 50.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

// Writes `content` at `path` with a modification time `age` seconds in the past.
void writeAged(const fs::path& path, const std::string& content, int seconds) {
  fs::create_directories(path.parent_path());
  // The temporary stream is flushed and closed at the end of this statement. Were it still open
  // when age() runs, the later flush would set the modification time back to now.
  std::ofstream(path, std::ios::binary) << content;
  age(path, seconds);
}

// The same as a database holding `value`, as the web view's localStorage file is.
void writeDatabaseAged(const fs::path& path, const std::string& value, int seconds) {
  fs::create_directories(path.parent_path());
  // Starts from no file, since CREATE TABLE would fail on a database left by an earlier call for
  // the same path.
  fs::remove(path);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The value is put between the SQL quotes as it stands, so it has to come without a single
  // quote.
  const std::string sql = "CREATE TABLE ItemTable (key TEXT, value TEXT); INSERT INTO ItemTable VALUES ('k', '" + value + "');";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  // Closed before the time is set, so that no later write by SQLite can change it.
  sqlite3_close(db);
  age(path, seconds);
}

TEST(BackupInfo, TheThreeItemsInOrderForEachLayout) {
  struct Case {
    bool targetNests, backupNests, rename;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  // The first two flags insert WebKit/LocalStorage below the target or below the backup folder.
  // The third gives the backups their own names: file__0.localstorage becomes
  // localstorage.appdata.db, and the IndexedDB folder becomes websqldbs.appdata.db.
  const std::vector<Case> cases = {
      {false, false, true,
       {{"/T/file__0.localstorage", "/B/localstorage.appdata.db"},
        {"/T/Databases.db", "/B/websqlmain.appdata.db"},
        {"/T/IndexedDB", "/B/websqldbs.appdata.db"}}},
      {true, false, false,
       {{"/T/WebKit/LocalStorage/file__0.localstorage", "/B/file__0.localstorage"},
        {"/T/WebKit/LocalStorage/Databases.db", "/B/Databases.db"},
        {"/T/WebKit/LocalStorage/IndexedDB", "/B/IndexedDB"}}},
      {false, true, false,
       {{"/T/file__0.localstorage", "/B/WebKit/LocalStorage/file__0.localstorage"},
        {"/T/Databases.db", "/B/WebKit/LocalStorage/Databases.db"},
        {"/T/IndexedDB", "/B/WebKit/LocalStorage/IndexedDB"}}},
  };
  for (const Case& c : cases) {
    auto items = PLMLocalStorage::createBackupInfo("/T", "/B", c.targetNests, c.backupNests, c.rename);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].label, "localStorage database");
    EXPECT_EQ(items[1].label, "websql main database");
    EXPECT_EQ(items[2].label, "websql databases");
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(items[i].original, c.expected[i].first);
      EXPECT_EQ(items[i].backup, c.expected[i].second);
    }
  }
}

TEST(BackupInfo, TheItemsLieWhereTheWebViewKeepsItsDataInEachMode) {
  SandboxDirectories sandbox("/home/app", "/bundle");
  for (bool cloud : {true, false}) {
    WebsiteDataLocations locations = webDataLocations(sandbox, cloud);
    // Cloud mode nests its data below the library, local mode keeps it directly in the caches, so
    // the same flag picks the folder and the nesting. If these paths drifted from
    // webDataLocations(), the plugin would back up files the web view doesn't use.
    const std::string target = cloud ? sandbox.libraryDirectory() : sandbox.cachesDirectory();
    auto items = PLMLocalStorage::createBackupInfo(target, "/B", cloud, false, false);
    EXPECT_EQ(items[0].original, locations.localStorageDirectory + "/file__0.localstorage") << cloud;
    EXPECT_EQ(items[2].original, locations.indexedDBDirectory) << cloud;
  }
}

class LocalStorageFiles : public ::testing::Test {
 protected:
  // Only the folder is ready at this point among the things the paths need: it is declared before
  // sandbox, just as realCopier is declared before the copier that wraps it. The platform holds
  // bare pointers to these members and so must not be used beyond the fixture.
  LocalStorageFiles() : sandbox(folder.path().string() + "/home", folder.path().string() + "/bundle") {
    sandbox.ensureCreated();
    platform.sandbox = &sandbox;
    platform.fileManager = &files;
    platform.webStorageCopier = &copier;
    platform.userDefaults = &defaults;
  }
  fs::path library() const { return sandbox.libraryDirectory(); }
  fs::path caches() const { return sandbox.cachesDirectory(); }
  fs::path backups() const { return fs::path(sandbox.documentsDirectory()) / "Backups"; }

  testing::TempFolder folder{"pelmora-local-storage"};
  SandboxDirectories sandbox;
  FileManagerPosix files;
  SQLiteWebStorageCopier realCopier;
  testing::FailingWebStorageCopier copier{realCopier};
  testing::FakeUserDefaults defaults;
  testing::LogCapture log;
  Platform platform;
};

TEST_F(LocalStorageFiles, NewerCountsTheWriteAheadLogAndAnyFileBelowAFolder) {
  const fs::path a = folder.path() / "a.db";
  const fs::path b = folder.path() / "b.db";
  writeAged(a, "a", 100);
  writeAged(b, "b", 50);
  EXPECT_FALSE(PLMBackupInfo::fileIsNewerThanFile(files, a, b));
  EXPECT_TRUE(PLMBackupInfo::fileIsNewerThanFile(files, b, a));
  // An existing file counts as newer than a missing one, so a first backup is due. A missing file
  // is newer than nothing, not even than another missing one, so there is never an attempt to copy
  // it.
  EXPECT_TRUE(PLMBackupInfo::fileIsNewerThanFile(files, a, folder.path() / "missing"));
  EXPECT_FALSE(PLMBackupInfo::fileIsNewerThanFile(files, folder.path() / "missing", a));
  EXPECT_FALSE(PLMBackupInfo::fileIsNewerThanFile(files, folder.path() / "missing", folder.path() / "gone"));
  // a.db itself is still 100 seconds old against 50 for b.db. The log beside it is 10 seconds old,
  // and that alone turns the answer round.
  writeAged(a.string() + "-wal", "recent writes", 10);
  EXPECT_TRUE(PLMBackupInfo::fileIsNewerThanFile(files, a, b)) << "its log holds the latest writes";

  writeAged(folder.path() / "x/one", "1", 100);
  writeAged(folder.path() / "x/deep/two", "2", 100);
  writeAged(folder.path() / "y/one", "1", 50);
  writeAged(folder.path() / "y/deep/two", "2", 50);
  EXPECT_FALSE(PLMBackupInfo::itemIsNewerThanItem(files, folder.path() / "x", folder.path() / "y"));
  // One file two levels down is enough: x/one stays at 100 seconds, but x/deep/two at 10 is
  // younger than the 50 of everything in y.
  writeAged(folder.path() / "x/deep/two", "2", 10);
  EXPECT_TRUE(PLMBackupInfo::itemIsNewerThanItem(files, folder.path() / "x", folder.path() / "y"));
  EXPECT_FALSE(PLMBackupInfo::itemIsNewerThanItem(files, folder.path() / "nothing", folder.path() / "y"));
}

TEST_F(LocalStorageFiles, CloudFixUpMovesNewerLocalModeDataIntoTheLibraryAndDeletesTheRest) {
  const fs::path live = library() / "WebKit/LocalStorage/file__0.localstorage";
  // Two pairs with opposite outcomes follow. The backup of 50 seconds beats the live store of 100
  // and is copied over it; the cached main database of 200 seconds loses to the library's 100 and
  // is just removed. Both leftovers are gone afterwards.
  writeDatabaseAged(live, "cloud data", 100);
  writeDatabaseAged(backups() / "localstorage.appdata.db", "newer backup", 50);
  writeDatabaseAged(caches() / "Databases.db", "older cache", 200);
  writeDatabaseAged(library() / "WebKit/LocalStorage/Databases.db", "cloud main", 100);

  PLMLocalStorage::fixupDatabaseLocationsWithBackupType("cloud", platform);
  EXPECT_EQ(read(live), "newer backup");
  EXPECT_EQ(read(library() / "WebKit/LocalStorage/Databases.db"), "cloud main") << "an older leftover is not copied";
  EXPECT_FALSE(fs::exists(backups() / "localstorage.appdata.db"));
  EXPECT_FALSE(fs::exists(caches() / "Databases.db"));
  EXPECT_TRUE(log.contains("Removing old webstorage backup: '" + (caches() / "Databases.db").string() + "'."));
  EXPECT_EQ(defaults.objectForKey(kWebKitStoreWebDataForBackupKey), Json(true));
}

TEST_F(LocalStorageFiles, LocalFixUpMovesCloudDataToTheCachesAndRestoresNewerBackups) {
  writeDatabaseAged(library() / "WebKit/LocalStorage/file__0.localstorage", "cloud data", 100);
  // Unlike the first item this one is a whole folder, and its file holds plain bytes, so it also
  // shows that nested files travel with the folder.
  writeAged(library() / "WebKit/LocalStorage/IndexedDB/v1/file__0/db", "indexed", 100);
  PLMLocalStorage::fixupDatabaseLocationsWithBackupType("local", platform);
  EXPECT_EQ(read(caches() / "file__0.localstorage"), "cloud data");
  EXPECT_EQ(read(caches() / "IndexedDB/v1/file__0/db"), "indexed");
  EXPECT_FALSE(fs::exists(library() / "WebKit/LocalStorage/file__0.localstorage"));
  EXPECT_EQ(defaults.objectForKey(kWebKitStoreWebDataForBackupKey), Json(false));

  // Second stage: the moved store is rewritten as 100 seconds old and given a backup of 10
  // seconds, so the next fix-up has to restore the backup.
  writeDatabaseAged(caches() / "file__0.localstorage", "live", 100);
  writeDatabaseAged(backups() / "localstorage.appdata.db", "backup", 10);
  PLMLocalStorage::fixupDatabaseLocationsWithBackupType("local", platform);
  EXPECT_EQ(read(caches() / "file__0.localstorage"), "backup") << "restored before the web view exists";
  EXPECT_TRUE(log.contains("Restored: localStorage database"));
}

TEST_F(LocalStorageFiles, PathRepairReplacesPathsOutsideTheHome) {
  const std::string home = sandbox.homeDirectory();
  Json dictionary = {{"WebKitLocalStorageDatabasePathPreferenceKey", "/old/device/home/Library/Caches"},
                     {"WebDatabaseDirectory", home + "/Library/Caches"},
                     {"Other", "/elsewhere"}};
  // The result says whether anything was changed. Only the stale path is rewritten: the one
  // already below the home stays, and so does "Other", whose path is outside the home but whose
  // key isn't one of those repaired. A second run therefore returns false.
  EXPECT_TRUE(PLMLocalStorage::verifyAndFixDatabaseLocationsWithAppPlistDict(dictionary, home, files));
  EXPECT_EQ(dictionary["WebKitLocalStorageDatabasePathPreferenceKey"], home + "/Library/Caches");
  EXPECT_EQ(dictionary["Other"], "/elsewhere");
  EXPECT_FALSE(PLMLocalStorage::verifyAndFixDatabaseLocationsWithAppPlistDict(dictionary, home, files));

  // With the caches folder gone the replacement is Library/WebKit instead. It stays gone for the
  // check on the user defaults below, which expects the same path.
  fs::remove_all(caches());
  Json without = {{"WebDatabaseDirectory", "/old"}};
  EXPECT_TRUE(PLMLocalStorage::verifyAndFixDatabaseLocationsWithAppPlistDict(without, home, files));
  EXPECT_EQ(without["WebDatabaseDirectory"], home + "/Library/WebKit");

  defaults.setObject(Json("/old/home/Library/Caches"), "WebDatabaseDirectory");
  EXPECT_TRUE(PLMLocalStorage::verifyAndFixDatabaseLocations(platform));
  EXPECT_EQ(defaults.objectForKey("WebDatabaseDirectory"), Json(home + "/Library/WebKit"));
  EXPECT_TRUE(log.contains("Fix applied for database locations?: YES"));
}

// The plugin in a host over the sandbox, with "local" mode.
struct StorageHost : testing::TestHost {
  explicit StorageHost(Platform& files) {
    // Takes over the fixture's files and defaults but keeps the rest of TestHost's platform, such
    // as its queues. The controller is created afresh afterwards so that it sees these entries,
    // and so it needs its engine, setting and service mapping again.
    platform.sandbox = files.sandbox;
    platform.fileManager = files.fileManager;
    platform.webStorageCopier = files.webStorageCopier;
    platform.userDefaults = files.userDefaults;
    platform.application = &application;
    controller = PLMViewController::create(platform, PLMViewController::Options{package->path(), {}, std::nullopt});
    controller->setWebViewEngine(engine);
    setPelmoraSetting(*controller->settings(), Json("local"), "BackupWebStorage");
    mapService("localstorage", "PLMLocalStorage");
  }
  // application is a member of this struct and is destroyed before the members of TestHost, the
  // controller among them. Letting the controller go first keeps it from outliving the application
  // its platform points to.
  ~StorageHost() { controller.reset(); }
  std::shared_ptr<PLMLocalStorage> plugin() {
    return std::dynamic_pointer_cast<PLMLocalStorage>(controller->getCommandInstance("localstorage"));
  }
  std::vector<std::string> call(const std::string& action) {
    // Earlier answers stay in the list, so the old size is remembered and just the callbacks added
    // by this call are returned.
    const std::size_t before = callbacks().size();
    queue().enqueueCommandBatch(R"([["LS1","localstorage",")" + action + R"(",[]]])");
    queue().executePending();
    // Answers may arrive through the run loop, so it is drained before the callbacks are read.
    runLoop.runUntilIdle();
    auto all = callbacks();
    return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
  }
  testing::FakeApplication application;
};

TEST_F(LocalStorageFiles, BackupActionReportsEachItemAndAFailedCopyKeepsTheOldBackup) {
  StorageHost host(platform);
  ASSERT_TRUE(host.plugin());
  // No item exists yet, and a backup with nothing to do gives no answer at all, not an empty
  // success.
  EXPECT_TRUE(host.call("backup").empty()) << "nothing to back up yet";

  writeDatabaseAged(caches() / "file__0.localstorage", "live", 10);
  auto answers = host.call("backup");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answers[0].find("nativeCallback('LS1',1,\"Backed up: localStorage database\""), std::string::npos)
      << answers[0];
  EXPECT_EQ(read(backups() / "localstorage.appdata.db"), "live");

  // Age 0 makes the live store newer than the backup just made, so a copy is due and runs into the
  // error set on the next line.
  writeDatabaseAged(caches() / "file__0.localstorage", "newer", 0);
  copier.failWith = ENOSPC;
  answers = host.call("backup");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answers[0].find("nativeCallback('LS1',9,\"Error in PLMLocalStorage (localStorage database) backup: "),
            std::string::npos)
      << answers[0];
  EXPECT_EQ(read(backups() / "localstorage.appdata.db"), "live") << "the earlier backup is whole";
}

TEST_F(LocalStorageFiles, RestoreOnPageStartSkipsFilesTheWebViewHolds) {
  StorageHost host(platform);
  auto plugin = host.plugin();
  // Written after the plugin exists, so nothing it does while being created can explain the
  // result. By age alone the backup of 10 seconds should win over the live store of 100.
  writeDatabaseAged(caches() / "file__0.localstorage", "live", 100);
  writeDatabaseAged(backups() / "localstorage.appdata.db", "backup", 10);
  // A held path stands for a file the web view has open. Replacing it is refused before any
  // copying, hence the zero copies below, and once the hold is lifted the same call restores the
  // backup.
  copier.held.insert((caches() / "file__0.localstorage").string());
  plugin->onReset();
  EXPECT_EQ(read(caches() / "file__0.localstorage"), "live");
  EXPECT_EQ(copier.copies, 0);
  copier.held.clear();
  plugin->onReset();
  EXPECT_EQ(read(caches() / "file__0.localstorage"), "backup");
  EXPECT_TRUE(host.log.contains("Restored: localStorage database"));
}

TEST_F(LocalStorageFiles, ResignActiveBacksUpInTheBackgroundAfterWebKitsCommit) {
  StorageHost host(platform);
  auto plugin = host.plugin();
  writeDatabaseAged(caches() / "file__0.localstorage", "live", 10);
  NotificationCenter::defaultCenter().post(kApplicationWillResignActiveNotification, nullptr);
  EXPECT_FALSE(fs::exists(backups() / "localstorage.appdata.db")) << "handed to the background queue";
  // Until this runs, the post has only queued the work, which the check above relies on.
  host.background.runAllOnWorker();
  EXPECT_EQ(read(backups() / "localstorage.appdata.db"), "live");
}

TEST_F(LocalStorageFiles, BackupsFolderIsKeptOutOfTheDevicesBackupInLocalMode) {
  StorageHost host(platform);
  host.plugin();
  auto excluded = files.isExcludedFromBackup(backups().string());
  // The exclusion mark is kept in extended attributes, which some file systems lack. There the
  // test is skipped, as a failed read says nothing about the plugin.
  if (!excluded.ok()) GTEST_SKIP() << "no extended attributes here";
  EXPECT_TRUE(*excluded.value);
}

// A "Backups" folder that is a link (to a folder outside the sandbox) is refused: nothing is
// written through it, nothing read through it is restored, and the answer says why.
TEST_F(LocalStorageFiles, ALinkedBackupsFolderIsRefusedNotFollowed) {
  const fs::path outside = folder.path() / "outside";
  fs::create_directories(outside);
  // The real folder may already exist, and a link can't be created at a path that is taken.
  fs::remove_all(backups());
  fs::create_directory_symlink(outside, backups());
  writeDatabaseAged(caches() / "file__0.localstorage", "live", 100);
  StorageHost host(platform);
  const std::vector<std::string> answers = host.call("backup");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answers[0].find("Error in PLMLocalStorage (localStorage database) backup: "), std::string::npos) << answers[0];
  EXPECT_TRUE(fs::is_empty(outside)) << "written through the link";

  // Placed in the link's target, this database is valid and at 10 seconds newer than the live
  // store, so only the refusal of the link keeps it from being restored, both at start-up and on a
  // page load.
  writeDatabaseAged(outside / "localstorage.appdata.db", "foreign", 10);
  PLMLocalStorage::fixupDatabaseLocationsWithBackupType("local", platform);
  host.plugin()->onReset();
  EXPECT_EQ(read(caches() / "file__0.localstorage"), "live") << "restored through the link";
}

// A backup newer than the live store that is no database (empty, random bytes, a text, a
// damaged database) replaces nothing, at start-up or on a page load, however often: the log
// says why.
TEST_F(LocalStorageFiles, ABackupThatIsNoDatabaseNeverReplacesTheLiveStore) {
  struct Case {
    std::string title;
    std::function<void(const fs::path&)> make;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"empty", [](const fs::path& at) { writeAged(at, "", 10); }, "empty, not an SQLite database"},
      {"random bytes", [](const fs::path& at) {
         std::string bytes(8192, '\0');
         // Computed from the index, so the bytes are the same on each run. Byte 0 comes out as 0,
         // so the file can't begin with the SQLite header.
         for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
         writeAged(at, bytes, 10);
       }, "not an SQLite database"},
      {"damaged", [](const fs::path& at) {
         writeDatabaseAged(at, "damaged", 10);
         sqlite3* db = nullptr;
         sqlite3_open(at.c_str(), &db);
         // Adds 200 blobs of 900 bytes, about 180,000 bytes in all, so the range overwritten below
         // lies well inside the file.
         sqlite3_exec(db, "CREATE TABLE Big (v BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                          "WHERE i < 200) INSERT INTO Big SELECT randomblob(900) FROM n;",
                      nullptr, nullptr, nullptr);
         sqlite3_close(db);
         std::fstream file(at, std::ios::in | std::ios::out | std::ios::binary);
         // Overwrites bytes 12288 up to 28672 and leaves the header alone. The file still looks
         // like a database from its start, so the header test passes and the damage shows up only
         // in SQLite's quick_check. Opening for both reading and writing keeps the rest of the
         // file.
         file.seekp(4096 * 3);
         file << std::string(4096 * 4, '\x5a');
         file.close();
         // The overwriting renewed the modification time, so the age is set again once the file is
         // closed.
         age(at, 10);
       }, "quick_check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Each case counts its own lines, so those of the case before have to go.
    log.clear();
    writeDatabaseAged(caches() / "file__0.localstorage", "live", 100);
    const fs::path backup = backups() / "localstorage.appdata.db";
    c.make(backup);
    // Two starts have to give two refusals: the first must neither replace the live store nor make
    // the second skip the check. The count of 2 below depends on this loop.
    for (int start = 0; start < 2; ++start) PLMLocalStorage::fixupDatabaseLocationsWithBackupType("local", platform);
    EXPECT_EQ(read(caches() / "file__0.localstorage"), "live");
    const std::vector<std::string> lines = log.lines();
    const std::string why = "Error in PLMLocalStorage (localStorage database) restore: check database " + backup.string() + ": ";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                              // The line must name the backup and also give the reason for this
                              // case, so a refusal on other grounds doesn't count.
                              return line.starts_with(why) && line.find(c.reason) != std::string::npos;
                            }),
              2)
        << ::testing::PrintToString(lines);
    EXPECT_FALSE(log.contains("Restored: localStorage database"));
    StorageHost host(platform);
    host.plugin()->onReset();
    EXPECT_EQ(read(caches() / "file__0.localstorage"), "live") << "restored on a page load";
  }
}

// The mode switch's fix-up moves newer data of the other mode's place into this mode's, then
// removes the old place; when the copy fails, the old place is all there is of that data.
TEST_F(LocalStorageFiles, TheModeSwitchKeepsTheOldPlaceWhenItsCopyFails) {
  const fs::path live = library() / "WebKit/LocalStorage/file__0.localstorage";
  writeDatabaseAged(live, "cloud data", 100);
  writeDatabaseAged(backups() / "localstorage.appdata.db", "newer backup", 50);
  // The backup of 50 seconds is newer than the live store of 100, so a copy is tried and fails.
  // Neither file may change, and the log has to tell why the old place was kept.
  copier.failWith = EIO;
  PLMLocalStorage::fixupDatabaseLocationsWithBackupType("cloud", platform);
  EXPECT_EQ(read(live), "cloud data");
  EXPECT_EQ(read(backups() / "localstorage.appdata.db"), "newer backup") << "the only copy was removed";
  EXPECT_TRUE(log.contains("Keeping old webstorage backup '" + (backups() / "localstorage.appdata.db").string() +
                           "': copy " + (backups() / "localstorage.appdata.db").string() + ": " +
                           std::generic_category().message(EIO)));
  // With the error lifted, the same fix-up finishes the move and only then removes the backup, so
  // a failed switch can be made good at a later start.
  copier.failWith = 0;
  PLMLocalStorage::fixupDatabaseLocationsWithBackupType("cloud", platform);
  EXPECT_EQ(read(live), "newer backup");
  EXPECT_FALSE(fs::exists(backups() / "localstorage.appdata.db"));
}

// A backup handed to the background holds the plugin for as long as it runs: the host may let
// the plugin go meanwhile. (It held only a token, and the plugin could go mid-backup.)
TEST_F(LocalStorageFiles, ABackgroundBackupHoldsThePluginUntilItEnds) {
  auto host = std::make_unique<StorageHost>(platform);
  // A weak pointer, so that the test itself doesn't keep the plugin alive and spoil both checks on
  // its lifetime.
  std::weak_ptr<PLMLocalStorage> plugin = host->plugin();
  writeDatabaseAged(caches() / "file__0.localstorage", "live", 10);
  NotificationCenter::defaultCenter().post(kApplicationWillResignActiveNotification, nullptr);
  bool heldDuringTheCopy = false;
  // Runs in the middle of the copy and drops the controller, the plugin's regular owner. If the
  // plugin is still there right afterwards, the queued backup must be holding it.
  copier.duringCopy = [&] {
    host->controller.reset();
    heldDuringTheCopy = !plugin.expired();
  };
  host->background.runAllOnWorker();
  EXPECT_TRUE(heldDuringTheCopy);
  // The hold has to end with the work, or the plugin would stay alive for good.
  EXPECT_TRUE(plugin.expired()) << "let go once the backup ended";
  EXPECT_EQ(read(backups() / "localstorage.appdata.db"), "live");
}

}  // namespace
}  // namespace pelmora
