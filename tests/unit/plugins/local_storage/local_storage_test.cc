#include "plugins/local_storage/local_storage.h"

#include "fakes/fake_application.h"
#include "fakes/fake_user_defaults.h"
#include "fakes/failing_web_storage_copier.h"
#include "fakes/temp_folder.h"
#include "fakes/test_host.h"
#include "host/web_data_locations.h"
#include "platform/linux/file_manager_posix.h"
#include "platform/linux/web_storage_copier_sqlite.h"
#include "platform/sandbox_directories.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace pelmora {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes `content` at `path` with a modification time `age` seconds in the past.
void writeAged(const fs::path& path, const std::string& content, int age) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
}

TEST(BackupInfo, TheThreeItemsInOrderForEachLayout) {
  struct Case {
    bool targetNests, backupNests, rename;
    std::vector<std::pair<std::string, std::string>> expected;
  };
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
    const std::string target = cloud ? sandbox.libraryDirectory() : sandbox.cachesDirectory();
    auto items = PLMLocalStorage::createBackupInfo(target, "/B", cloud, false, false);
    EXPECT_EQ(items[0].original, locations.localStorageDirectory + "/file__0.localstorage") << cloud;
    EXPECT_EQ(items[2].original, locations.indexedDBDirectory) << cloud;
  }
}

class LocalStorageFiles : public ::testing::Test {
 protected:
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
  EXPECT_TRUE(PLMBackupInfo::fileIsNewerThanFile(files, a, folder.path() / "missing"));
  EXPECT_FALSE(PLMBackupInfo::fileIsNewerThanFile(files, folder.path() / "missing", a));
  EXPECT_FALSE(PLMBackupInfo::fileIsNewerThanFile(files, folder.path() / "missing", folder.path() / "gone"));
  writeAged(a.string() + "-wal", "recent writes", 10);
  EXPECT_TRUE(PLMBackupInfo::fileIsNewerThanFile(files, a, b)) << "its log holds the latest writes";

  writeAged(folder.path() / "x/one", "1", 100);
  writeAged(folder.path() / "x/deep/two", "2", 100);
  writeAged(folder.path() / "y/one", "1", 50);
  writeAged(folder.path() / "y/deep/two", "2", 50);
  EXPECT_FALSE(PLMBackupInfo::itemIsNewerThanItem(files, folder.path() / "x", folder.path() / "y"));
  writeAged(folder.path() / "x/deep/two", "2", 10);
  EXPECT_TRUE(PLMBackupInfo::itemIsNewerThanItem(files, folder.path() / "x", folder.path() / "y"));
  EXPECT_FALSE(PLMBackupInfo::itemIsNewerThanItem(files, folder.path() / "nothing", folder.path() / "y"));
}

TEST_F(LocalStorageFiles, CloudFixUpMovesNewerLocalModeDataIntoTheLibraryAndDeletesTheRest) {
  const fs::path live = library() / "WebKit/LocalStorage/file__0.localstorage";
  writeAged(live, "cloud data", 100);
  writeAged(backups() / "localstorage.appdata.db", "newer backup", 50);
  writeAged(caches() / "Databases.db", "older cache", 200);
  writeAged(library() / "WebKit/LocalStorage/Databases.db", "cloud main", 100);

  PLMLocalStorage::fixupDatabaseLocationsWithBackupType("cloud", platform);
  EXPECT_EQ(read(live), "newer backup");
  EXPECT_EQ(read(library() / "WebKit/LocalStorage/Databases.db"), "cloud main") << "an older leftover is not copied";
  EXPECT_FALSE(fs::exists(backups() / "localstorage.appdata.db"));
  EXPECT_FALSE(fs::exists(caches() / "Databases.db"));
  EXPECT_TRUE(log.contains("Removing old webstorage backup: '" + (caches() / "Databases.db").string() + "'."));
  EXPECT_EQ(defaults.objectForKey(kWebKitStoreWebDataForBackupKey), Json(true));
}

TEST_F(LocalStorageFiles, LocalFixUpMovesCloudDataToTheCachesAndRestoresNewerBackups) {
  writeAged(library() / "WebKit/LocalStorage/file__0.localstorage", "cloud data", 100);
  writeAged(library() / "WebKit/LocalStorage/IndexedDB/v1/file__0/db", "indexed", 100);
  PLMLocalStorage::fixupDatabaseLocationsWithBackupType("local", platform);
  EXPECT_EQ(read(caches() / "file__0.localstorage"), "cloud data");
  EXPECT_EQ(read(caches() / "IndexedDB/v1/file__0/db"), "indexed");
  EXPECT_FALSE(fs::exists(library() / "WebKit/LocalStorage/file__0.localstorage"));
  EXPECT_EQ(defaults.objectForKey(kWebKitStoreWebDataForBackupKey), Json(false));

  writeAged(caches() / "file__0.localstorage", "live", 100);
  writeAged(backups() / "localstorage.appdata.db", "backup", 10);
  PLMLocalStorage::fixupDatabaseLocationsWithBackupType("local", platform);
  EXPECT_EQ(read(caches() / "file__0.localstorage"), "backup") << "restored before the web view exists";
  EXPECT_TRUE(log.contains("Restored: localStorage database"));
}

TEST_F(LocalStorageFiles, PathRepairReplacesPathsOutsideTheHome) {
  const std::string home = sandbox.homeDirectory();
  Json dictionary = {{"WebKitLocalStorageDatabasePathPreferenceKey", "/old/device/home/Library/Caches"},
                     {"WebDatabaseDirectory", home + "/Library/Caches"},
                     {"Other", "/elsewhere"}};
  EXPECT_TRUE(PLMLocalStorage::verifyAndFixDatabaseLocationsWithAppPlistDict(dictionary, home, files));
  EXPECT_EQ(dictionary["WebKitLocalStorageDatabasePathPreferenceKey"], home + "/Library/Caches");
  EXPECT_EQ(dictionary["Other"], "/elsewhere");
  EXPECT_FALSE(PLMLocalStorage::verifyAndFixDatabaseLocationsWithAppPlistDict(dictionary, home, files));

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
  ~StorageHost() { controller.reset(); }
  std::shared_ptr<PLMLocalStorage> plugin() {
    return std::dynamic_pointer_cast<PLMLocalStorage>(controller->getCommandInstance("localstorage"));
  }
  std::vector<std::string> call(const std::string& action) {
    const std::size_t before = callbacks().size();
    queue().enqueueCommandBatch(R"([["LS1","localstorage",")" + action + R"(",[]]])");
    queue().executePending();
    runLoop.runUntilIdle();
    auto all = callbacks();
    return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
  }
  testing::FakeApplication application;
};

TEST_F(LocalStorageFiles, BackupActionReportsEachItemAndAFailedCopyKeepsTheOldBackup) {
  StorageHost host(platform);
  ASSERT_TRUE(host.plugin());
  EXPECT_TRUE(host.call("backup").empty()) << "nothing to back up yet";

  writeAged(caches() / "file__0.localstorage", "live", 10);
  auto answers = host.call("backup");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answers[0].find("nativeCallback('LS1',1,\"Backed up: localStorage database\""), std::string::npos)
      << answers[0];
  EXPECT_EQ(read(backups() / "localstorage.appdata.db"), "live");

  writeAged(caches() / "file__0.localstorage", "newer", 0);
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
  writeAged(caches() / "file__0.localstorage", "live", 100);
  writeAged(backups() / "localstorage.appdata.db", "backup", 10);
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
  writeAged(caches() / "file__0.localstorage", "live", 10);
  NotificationCenter::defaultCenter().post(kApplicationWillResignActiveNotification, nullptr);
  EXPECT_FALSE(fs::exists(backups() / "localstorage.appdata.db")) << "handed to the background queue";
  host.background.runAllOnWorker();
  EXPECT_EQ(read(backups() / "localstorage.appdata.db"), "live");
}

TEST_F(LocalStorageFiles, BackupsFolderIsKeptOutOfTheDevicesBackupInLocalMode) {
  StorageHost host(platform);
  host.plugin();
  auto excluded = files.isExcludedFromBackup(backups().string());
  if (!excluded.ok()) GTEST_SKIP() << "no extended attributes here";
  EXPECT_TRUE(*excluded.value);
}

}  // namespace
}  // namespace pelmora
