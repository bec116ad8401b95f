/*
 * Exercises the copier on real SQLite databases, plain files and folders below a temporary folder
 * that each test gets for itself. The tests build a source and an earlier destination, run the
 * copy, then read the destination back through SQLite or as raw bytes. Besides the copied data
 * they check what a failed or interrupted copy leaves: the earlier destination, its log, and no
 * temporary names. Several tests depend on when a database is closed, because closing changes
 * which of its files hold the data.
 */
#include "platform/linux/files/web_storage_copier_sqlite.h"

#include "fakes/temp_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <filesystem>
#include <fstream>

namespace pelmora {
namespace {

namespace fs = std::filesystem;

// An SQLite database in WAL mode, as WebKit keeps its web storage: the connection stays open,
// so its latest writes sit in the "-wal" file and not yet in the database file.
class OpenDatabase {
 public:
  explicit OpenDatabase(const fs::path& path) {
    sqlite3_open(path.c_str(), &db_);
    // With automatic checkpoints off, everything written after the switch to WAL, the table
    // included, stays in the log while the connection is open.
    exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE IF NOT EXISTS ItemTable (key TEXT, value TEXT);");
  }
  // Closing the last connection moves the log into the database file and deletes the log. A test
  // that needs a leftover log must therefore copy it before this runs.
  ~OpenDatabase() { sqlite3_close(db_); }
  // ASSERT_EQ returns from the enclosing function, so this has to return void. A failed statement
  // marks the test as failed but leaves only exec, and the test goes on.
  void exec(const std::string& sql) { ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK); }

 private:
  sqlite3* db_ = nullptr;
};

// The values of ItemTable in the database at `path`, opened read-only, joined with ",".
std::string valuesIn(const fs::path& path) {
  sqlite3* db = nullptr;
  std::string values;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // The result is not looked at: a file without a readable ItemTable simply gives an empty
    // string, which the comparisons then reject.
    sqlite3_exec(
        db, "SELECT value FROM ItemTable ORDER BY rowid",
        [](void* out, int, char** columns, char**) {
          auto* text = static_cast<std::string*>(out);
          // The comma goes before every value but the first, so rows "a" and "b" give "a,b".
          if (!text->empty()) *text += ",";
          *text += columns[0] ? columns[0] : "";
          return 0;
        },
        &values, nullptr);
  }
  // SQLite usually hands out a connection even when opening fails, so it is closed on both paths;
  // closing null does nothing.
  sqlite3_close(db);
  return values;
}

// A missing file reads as an empty string, so comparing with a non-empty text also proves that the
// file exists.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class WebStorageCopierTest : public ::testing::Test {
 protected:
  testing::TempFolder folder{"pelmora-copier"};
  SQLiteWebStorageCopier copier;
  fs::path at(const std::string& name) const { return folder.path() / name; }
  // The names in `directory` that a copy left behind under a temporary name.
  std::vector<std::string> leftovers(const fs::path& directory) const {
    std::vector<std::string> found;
    // Looks at direct entries only, not into subfolders, and throws when the directory does not
    // exist.
    for (const auto& entry : fs::directory_iterator(directory)) {
      if (entry.path().filename().string().find(".copy-") != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
  }
};

TEST_F(WebStorageCopierTest, ADatabaseInUseIsCopiedWithTheWritesStillInItsLog) {
  // This connection stays open through the whole test. Closing it earlier would empty the log into
  // the database file, and a copier that ignored the log would pass too.
  OpenDatabase live(at("file__0.localstorage"));
  live.exec("INSERT INTO ItemTable VALUES ('k', 'latest')");
  ASSERT_TRUE(fs::exists(at("file__0.localstorage-wal")));
  // The backup folder does not exist yet, so the copy also has to create the destination's parent.
  ASSERT_TRUE(copier.replaceItem(at("file__0.localstorage"), at("backup/localstorage.appdata.db")).ok());
  EXPECT_EQ(valuesIn(at("backup/localstorage.appdata.db")), "latest");
  EXPECT_FALSE(fs::exists(at("backup/localstorage.appdata.db-wal"))) << "the copy is one file";
  EXPECT_TRUE(leftovers(at("backup")).empty());
}

TEST_F(WebStorageCopierTest, TheDestinationsStaleLogIsNotReplayedIntoTheCopy) {
  {
    OpenDatabase old(at("target.db"));
    old.exec("INSERT INTO ItemTable VALUES ('k', 'old')");
    // Leave the old database's log behind, as a killed web view would.
    fs::copy_file(at("target.db-wal"), at("saved-wal"));
  }
  // The end of the block above folded the log into target.db and removed it, so the saved log is
  // put back. If it survived the copy, SQLite could replay the old row over the restored database.
  fs::copy_file(at("saved-wal"), at("target.db-wal"), fs::copy_options::overwrite_existing);
  {
    OpenDatabase backup(at("backup.db"));
    backup.exec("INSERT INTO ItemTable VALUES ('k', 'restored')");
  }
  ASSERT_TRUE(copier.replaceItem(at("backup.db"), at("target.db")).ok());
  EXPECT_EQ(valuesIn(at("target.db")), "restored");
}

TEST_F(WebStorageCopierTest, ADirectoryIsReplacedWholeAndPlainFilesAreCopiedAsTheyAre) {
  fs::create_directories(at("live/v1/file__0"));
  {
    OpenDatabase database(at("live/v1/file__0/IndexedDB.sqlite3"));
    database.exec("INSERT INTO ItemTable VALUES ('k', 'indexed')");
  }
  std::ofstream(at("live/v1/file__0/origin")) << "file://";
  // Gives the destination an entry that the source lacks, so that merging the two folders would
  // show.
  fs::create_directories(at("copy/stale"));
  std::ofstream(at("copy/stale/old")) << "old";

  ASSERT_TRUE(copier.replaceItem(at("live"), at("copy")).ok());
  EXPECT_EQ(valuesIn(at("copy/v1/file__0/IndexedDB.sqlite3")), "indexed");
  EXPECT_EQ(read(at("copy/v1/file__0/origin")), "file://");
  EXPECT_FALSE(fs::exists(at("copy/stale"))) << "nothing of the old copy is kept";
  EXPECT_TRUE(leftovers(folder.path()).empty());
}

TEST_F(WebStorageCopierTest, AFailedCopyLeavesTheEarlierCopyWhole) {
  std::ofstream(at("backup")) << "the earlier backup";
  fs::create_directories(at("source"));
  // The folder holds one file that can be copied beside one that cannot, so a partial copy is
  // possible and must not show.
  std::ofstream(at("source/readable")) << "x";
  ASSERT_EQ(::mkfifo(at("source/not-a-file").c_str(), 0600), 0);  // cannot be copied
  EXPECT_FALSE(copier.replaceItem(at("source"), at("backup")).ok());
  EXPECT_EQ(read(at("backup")), "the earlier backup");
  EXPECT_TRUE(leftovers(folder.path()).empty());

  EXPECT_FALSE(copier.replaceItem(at("missing"), at("backup")).ok());
  EXPECT_EQ(read(at("backup")), "the earlier backup");
}

TEST_F(WebStorageCopierTest, ACopyKilledBeforeItsRenameLeavesOnlyAStrayThatTheNextCopyRemoves) {
  std::ofstream(at("backup.db")) << "the earlier backup";
  // The stray's name is a dot, the destination's name, then ".copy-" and numbers; leftovers finds
  // it by the ".copy-" part.
  std::ofstream(at(".backup.db.copy-123-4-5")) << "half written";  // what a kill leaves
  EXPECT_EQ(read(at("backup.db")), "the earlier backup");
  std::ofstream(at("new")) << "new";
  ASSERT_TRUE(copier.replaceItem(at("new"), at("backup.db")).ok());
  EXPECT_EQ(read(at("backup.db")), "new");
  EXPECT_TRUE(leftovers(folder.path()).empty());
}

TEST_F(WebStorageCopierTest, HeldOpenSeesOpenFilesTheirLogsAndFilesBelowAFolder) {
  fs::create_directories(at("folder/below"));
  std::ofstream(at("folder/below/database")) << "x";
  std::ofstream(at("alone")) << "x";
  EXPECT_FALSE(copier.isHeldOpen(at("folder")));
  EXPECT_FALSE(copier.isHeldOpen(at("alone")));
  // The descriptor belongs to the test's own process, which counts as a holder like another
  // process would.
  const int below = ::open(at("folder/below/database").c_str(), O_RDONLY);
  EXPECT_TRUE(copier.isHeldOpen(at("folder")));
  EXPECT_TRUE(copier.isHeldOpen(at("folder/below/database")));
  EXPECT_FALSE(copier.isHeldOpen(at("fold"))) << "a name that only begins the same is another file";
  ::close(below);
  EXPECT_FALSE(copier.isHeldOpen(at("folder")));
  std::ofstream(at("alone-wal")) << "x";
  const int log = ::open(at("alone-wal").c_str(), O_RDONLY);
  EXPECT_TRUE(copier.isHeldOpen(at("alone"))) << "its log open counts";
  ::close(log);
}

// Renames fail from here on (in a child process of the test): a failure, or a kill, just
// before the copy is put in place.
void failRenames() {
  // The filter loads the system call number and compares it with three rename calls. The jump
  // distances shrink from 3 to 1 so that each match lands on the last instruction: from index 1, 1
  // + 1 + 3 = 5, which fails the call with EIO. Without a match, index 4 allows it.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rename, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  // An unprivileged process may install a filter only after giving up new privileges. The filter
  // cannot be removed again, hence the child process.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    // A code of its own, so that a filter that could not be installed is not mistaken for a result
    // of the copy.
    std::_Exit(90);
  }
}

// The destination's own write-ahead log holds its latest writes until the copy is in place:
// when the copy cannot be put there, the old data is all still there, its log's included.
TEST_F(WebStorageCopierTest, TheDestinationsLogStaysUntilTheCopyIsInPlace) {
  {
    // A live database whose latest write is only in its log, as a killed web view leaves it.
    OpenDatabase live(at("live.db"));
    live.exec("INSERT INTO ItemTable VALUES ('k', 'only in the log')");
    fs::copy_file(at("live.db"), at("saved.db"));
    fs::copy_file(at("live.db-wal"), at("saved.db-wal"));
  }
  // Closing the connection has already moved the write into live.db, so both files are set back to
  // their state before the close.
  fs::copy_file(at("saved.db"), at("live.db"), fs::copy_options::overwrite_existing);
  fs::copy_file(at("saved.db-wal"), at("live.db-wal"), fs::copy_options::overwrite_existing);
  ASSERT_EQ(valuesIn(at("live.db")), "only in the log");
  {
    OpenDatabase backup(at("backup.db"));
    backup.exec("INSERT INTO ItemTable VALUES ('k', 'backup')");
  }
  // In this style the child starts the test program afresh and runs this test up to the statement
  // below, so the filter never reaches the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 91 if the copy claims success without a rename, 92 if the old data is
  // lost, and 0 if the copy fails and the logged write can still be read.
  EXPECT_EXIT(
      {
        failRenames();
        const bool replaced = copier.replaceItem(at("backup.db"), at("live.db")).ok();
        std::_Exit(replaced ? 91 : valuesIn(at("live.db")) == "only in the log" ? 0 : 92);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(valuesIn(at("live.db")), "only in the log");
  ASSERT_TRUE(copier.replaceItem(at("backup.db"), at("live.db")).ok());
  EXPECT_EQ(valuesIn(at("live.db")), "backup");
  EXPECT_TRUE(leftovers(folder.path()).empty());
}

// A snapshot is checked before it may replace anything; web storage takes databases only.
TEST_F(WebStorageCopierTest, OnlyACheckedDatabaseReplacesWebStorage) {
  {
    OpenDatabase live(at("live.db"));
    live.exec("INSERT INTO ItemTable VALUES ('k', 'live')");
  }
  std::ofstream(at("empty.db"));
  std::ofstream(at("text.db")) << "not a database";
  // SQLite opens a file of zero length as an empty database, so opening the source without an
  // error is not enough to accept it.
  for (const char* source : {"empty.db", "text.db", "missing.db"}) {
    SCOPED_TRACE(source);
    EXPECT_FALSE(copier.replaceItem(at(source), at("live.db"), CopyContent::Databases).ok());
    EXPECT_EQ(valuesIn(at("live.db")), "live");
  }
  const FileResult<Bytes> image = SQLiteWebStorageCopier::snapshotDatabase(at("text.db"));
  ASSERT_FALSE(image.ok());
  EXPECT_NE(image.status.description().find("text.db"), std::string::npos) << image.status.description();
  EXPECT_TRUE(SQLiteWebStorageCopier::snapshotDatabase(at("live.db")).ok());
}

}  // namespace
}  // namespace pelmora
