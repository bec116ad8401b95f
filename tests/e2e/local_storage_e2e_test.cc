// Web storage backup and restore in the real web view: in "local" mode a value the page has
// just written reaches the backup when the app resigns active, survives the loss of the live
// data, and is back when the app starts again; in "cloud" mode it lives in the library.

#include "fakes/fake_application.h"
#include "harness.h"
#include "platform/linux/files/web_storage_copier_sqlite.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace pelmora::e2e {
namespace {

namespace fs = std::filesystem;

std::string configFor(const std::string& mode) {
  return "<widget id=\"org.pelmora.e2e\">"
         "<feature name=\"Echo\"><param name=\"ios-package\" value=\"PLMTestEcho\"/></feature>"
         "<feature name=\"localstorage\"><param name=\"ios-package\" value=\"PLMLocalStorage\"/></feature>"
         "<preference name=\"BackupWebStorage\" value=\"" +
         mode + "\"/></widget>";
}

// One start of the app over a home that outlives it.
struct StorageRun {
  StorageRun(const std::string& mode, const fs::path& home) : host(AppOptions(configFor(mode)).withHome(home)) {
    host.platform.webStorageCopier = &copier;
    host.platform.application = &application;
  }
  SQLiteWebStorageCopier copier;
  testing::FakeApplication application;
  E2EApp host;
};

class LocalStorageE2E : public ::testing::Test {
 protected:
  testing::TempFolder folder{"pelmora-web-storage"};
  // Where the runs' sandbox is, for looking at it between them.
  SandboxDirectories sandbox{folder.path().string() + "/home", ""};
};

TEST_F(LocalStorageE2E, LocalModeBacksUpOnResignActiveAndRestoresAfterTheLiveDataIsLost) {
  const fs::path backup = fs::path(sandbox.documentsDirectory()) / "Backups" / "localstorage.appdata.db";
  const fs::path live = fs::path(sandbox.cachesDirectory()) / "file__0.localstorage";
  {
    StorageRun run("local", folder.path());
    ASSERT_TRUE(run.host.start());
    ASSERT_TRUE(run.host.controller->pluginObjects().contains("PLMLocalStorage")) << "a start-up plugin in local mode";
    ASSERT_EQ(run.host.evaluate("localStorage.setItem('k', 'written just before'); 'set'"), "set");
    // At once: the backup must see a value the page wrote a moment ago.
    NotificationCenter::defaultCenter().post(kApplicationWillResignActiveNotification, nullptr);
    ASSERT_TRUE(runUntil([&] { return fs::exists(backup); }, 20)) << "a backup is made";
    EXPECT_TRUE(fs::exists(live)) << "the web view keeps its data in the caches";
    EXPECT_FALSE(fs::exists(fs::path(sandbox.libraryDirectory()) / "WebKit/LocalStorage/file__0.localstorage"));
  }
  runFor(0.5);
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(live.string() + suffix);

  StorageRun again("local", folder.path());
  ASSERT_TRUE(again.host.start());
  EXPECT_TRUE(again.host.log.contains("Restored: localStorage database"));
  EXPECT_EQ(again.host.evaluate("String(localStorage.getItem('k'))"), "written just before");
}

TEST_F(LocalStorageE2E, CloudModeKeepsTheValueInTheLibraryWithoutBackups) {
  {
    StorageRun run("cloud", folder.path());
    ASSERT_TRUE(run.host.start());
    EXPECT_FALSE(run.host.controller->pluginObjects().contains("PLMLocalStorage"));
    ASSERT_EQ(run.host.evaluate("localStorage.setItem('k', 'in the library'); 'set'"), "set");
    runFor(1.0);  // WebKit's commit
  }
  runFor(0.5);
  EXPECT_TRUE(fs::exists(fs::path(sandbox.libraryDirectory()) / "WebKit/LocalStorage/file__0.localstorage"));
  EXPECT_FALSE(fs::exists(fs::path(sandbox.cachesDirectory()) / "file__0.localstorage"));
  EXPECT_FALSE(fs::exists(fs::path(sandbox.documentsDirectory()) / "Backups" / "localstorage.appdata.db"));

  StorageRun again("cloud", folder.path());
  ASSERT_TRUE(again.host.start());
  EXPECT_EQ(again.host.evaluate("String(localStorage.getItem('k'))"), "in the library");
}

}  // namespace
}  // namespace pelmora::e2e
