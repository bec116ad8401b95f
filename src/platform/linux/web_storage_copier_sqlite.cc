/*
 * Replaces a stored file or folder with a copy of another, and tells whether some process has a
 * path open. The replacement builds the copy under a temporary name beside the destination, going
 * down folders recursively: databases are copied through SQLite's backup interface, other regular
 * files byte by byte. Only a finished copy is renamed into place, after the logs of the old
 * destination are gone, since SQLite would apply them to the new database. The open check is
 * separate and is not called by the replacement; it compares the path with the descriptors listed
 * in /proc.
 */
#include "platform/linux/web_storage_copier_sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

namespace pelmora {

namespace fs = std::filesystem;

namespace {

bool isSQLiteDatabase(const fs::path& path) {
  char header[16] = {};
  std::ifstream in(path, std::ios::binary);
  // Sixteen bytes take in the literal's terminating zero, which is part of the header. A file
  // shorter than that, an empty one included, fails the read and counts as a plain file.
  return in.read(header, sizeof header) && std::memcmp(header, "SQLite format 3", 16) == 0;
}

bool isLogOfDatabase(const fs::path& path) {
  const std::string name = path.filename().string();
  // For example, "data.db-wal" is a log only if "data.db" exists beside it; without that neighbour
  // it is treated as an ordinary file. The base need only exist, its header is not checked.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::size_t length = std::strlen(suffix);
    if (name.size() > length && name.compare(name.size() - length, length, suffix) == 0) {
      fs::path base = path;
      base.replace_filename(name.substr(0, name.size() - length));
      if (fs::exists(base)) return true;
    }
  }
  return false;
}

FileStatus fromErrorCode(const std::error_code& error, std::string_view operation, const fs::path& path) {
  return FileStatus::failure(error.value() ? error.value() : EIO, operation, path.string());
}

// A snapshot of the database at `source`, written as one file at `target` (which must not
// exist). The source is opened for reading only through SQLite, so its log is read too and
// nothing of it is changed.
FileStatus snapshotDatabase(const fs::path& source, const fs::path& target) {
  sqlite3* from = nullptr;
  sqlite3* to = nullptr;
  // SQLite can hand back a handle even when opening fails, so whichever handle is set gets closed.
  // The partial target is removed as well.
  auto fail = [&](const char* operation) {
    FileStatus status = FileStatus::failure(EIO, operation, source.string());
    if (from) sqlite3_close(from);
    if (to) sqlite3_close(to);
    std::error_code ignored;
    fs::remove(target, ignored);
    return status;
  };
  if (sqlite3_open_v2(source.c_str(), &from, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return fail("open database");
  sqlite3_busy_timeout(from, 2000);
  if (sqlite3_open_v2(target.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    return fail("create database copy");
  }
  sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
  if (!backup) return fail("start database copy");
  int step = SQLITE_OK;
  do {
    // -1 copies all remaining pages in one step, so success normally comes as SQLITE_DONE. Busy
    // and locked are passing states: the step is tried again after a short sleep.
    step = sqlite3_backup_step(backup, -1);
    if (step == SQLITE_BUSY || step == SQLITE_LOCKED) sqlite3_sleep(20);
  } while (step == SQLITE_OK || step == SQLITE_BUSY || step == SQLITE_LOCKED);
  // The backup must be finished before either connection is closed. The outcome stays in `step`,
  // which is checked afterwards.
  sqlite3_backup_finish(backup);
  if (step != SQLITE_DONE) return fail("copy database");
  // The copy is one file: its own log folded in and gone before it is put in place.
  if (sqlite3_exec(to, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) return fail("settle database copy");
  if (sqlite3_close(to) != SQLITE_OK) {
    // Cleared so that `fail` does not close the same handle a second time.
    to = nullptr;
    return fail("close database copy");
  }
  to = nullptr;
  sqlite3_close(from);
  from = nullptr;
  // Flushed before the rename that publishes it.
  const int descriptor = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor >= 0) {
    ::fsync(descriptor);
    ::close(descriptor);
  }
  return FileStatus::success();
}

FileStatus copyPlainFile(const fs::path& source, const fs::path& target) {
  std::error_code error;
  // With no overwrite option, an existing target is an error.
  fs::copy_file(source, target, fs::copy_options::none, error);
  if (error) return fromErrorCode(error, "copy", source);
  const int descriptor = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor >= 0) {
    ::fsync(descriptor);
    ::close(descriptor);
  }
  return FileStatus::success();
}

// Copies `source` (file or directory) to the new path `target`.
FileStatus copyTree(const fs::path& source, const fs::path& target) {
  std::error_code error;
  // Looks at the entry itself without following a link, so that the type check below sees links as
  // links.
  const fs::file_status status = fs::symlink_status(source, error);
  if (error || !fs::exists(status)) return FileStatus::failure(ENOENT, "copy", source.string());
  // Web storage is folders and regular files; anything else (a pipe would block the copy for
  // ever, a link could lead out of the sandbox) stops the copy.
  if (!fs::is_directory(status) && !fs::is_regular_file(status)) return FileStatus::failure(EINVAL, "copy", source.string());
  if (fs::is_directory(status)) {
    fs::create_directory(target, error);
    if (error) return fromErrorCode(error, "mkdir", target);
    for (fs::directory_iterator it(source, error), end; !error && it != end; it.increment(error)) {
      // The snapshot of the database already contains what its log holds; a copied log would not
      // belong to the new file.
      if (isLogOfDatabase(it->path())) continue;
      // The first failure ends the whole copy. What was written so far stays for replaceItem to
      // remove.
      if (FileStatus status = copyTree(it->path(), target / it->path().filename()); !status) return status;
    }
    return error ? fromErrorCode(error, "list", source) : FileStatus::success();
  }
  return isSQLiteDatabase(source) ? snapshotDatabase(source, target) : copyPlainFile(source, target);
}

// Removes the log files of every database at or below `path` (not the databases).
void removeStaleLogs(const fs::path& path) {
  std::error_code error;
  if (fs::is_directory(path, error)) {
    for (fs::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      if (isLogOfDatabase(it->path())) fs::remove(it->path(), error);
    }
    return;
  }
  // The names are built from the path alone, so logs go even when the database itself is missing.
  // Removing an absent file is no error.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) fs::remove(path.string() + suffix, error);
}

std::string uniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  return std::to_string(::getpid()) + "-" + std::to_string(random()) + "-" + std::to_string(++counter);
}

// Copies left behind by a copy that was killed before its rename.
void removeLeftovers(const fs::path& destination) {
  std::error_code error;
  // For a destination named "site" this is ".site.copy-", and must match the temporary name built
  // in replaceItem.
  const std::string prefix = "." + destination.filename().string() + ".copy-";
  for (fs::directory_iterator it(destination.parent_path(), error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with(prefix)) fs::remove_all(it->path(), error);
  }
}

}  // namespace

FileStatus SQLiteWebStorageCopier::replaceItem(const std::string& sourceText, const std::string& destinationText) {
  const fs::path source(sourceText);
  const fs::path destination(destinationText);
  std::error_code error;
  if (!fs::exists(source, error)) return FileStatus::failure(ENOENT, "copy", sourceText);
  fs::create_directories(destination.parent_path(), error);
  if (error) return fromErrorCode(error, "mkdir", destination.parent_path());
  removeLeftovers(destination);

  // The same parent folder keeps both names on one file system, which rename requires.
  const fs::path temporary = destination.parent_path() / ("." + destination.filename().string() + ".copy-" + uniqueSuffix());
  if (FileStatus status = copyTree(source, temporary); !status) {
    fs::remove_all(temporary, error);
    return status;
  }
  // A log left beside the old destination would be replayed into the new one.
  removeStaleLogs(destination);
  const bool directory = fs::is_directory(temporary, error);
  // A plain rename cannot replace a folder that has entries, so an existing destination is swapped
  // with the copy in one step. A file, or a destination that does not exist yet, takes the plain
  // rename.
  if (directory && fs::exists(destination, error)) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) != 0) {
      // Saved first, because the clean-up may change errno.
      const int errnum = errno;
      fs::remove_all(temporary, error);
      return FileStatus::failure(errnum, "rename", destinationText);
    }
    fs::remove_all(temporary, error);  // now the old destination
  } else if (::rename(temporary.c_str(), destination.c_str()) != 0) {
    const int errnum = errno;
    fs::remove_all(temporary, error);
    return FileStatus::failure(errnum, "rename", destinationText);
  }
  // Flushes the folder entry, so that the rename itself reaches the disk.
  const int folder = ::open(destination.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return FileStatus::success();
}

bool SQLiteWebStorageCopier::isHeldOpen(const std::string& pathText) {
  std::error_code error;
  // Descriptor links in /proc show resolved paths, so the given one is resolved too; its last
  // parts need not exist.
  const fs::path path = fs::weakly_canonical(pathText, error);
  if (error) return false;
  const std::string prefix = path.string();
  auto concerns = [&](const std::string& target) {
    if (target == prefix) return true;
    if (target.size() > prefix.size() && target.compare(0, prefix.size(), prefix) == 0) {
      // With the prefix "/a/db", "/a/db/x" and "/a/db-wal" match but "/a/db2" does not.
      const char next = target[prefix.size()];
      return next == '/' || next == '-';  // below a folder, or the file's log
    }
    return false;
  };
  for (fs::directory_iterator process("/proc", error), end; !error && process != end; process.increment(error)) {
    const std::string name = process->path().filename().string();
    // Only the entries named by digits are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Kept apart from `error`, so that a process that has ended or may not be inspected is skipped
    // without ending the scan. False therefore means that no readable descriptor matched.
    std::error_code listError;
    for (fs::directory_iterator fd(process->path() / "fd", listError), fdEnd; !listError && fd != fdEnd;
         fd.increment(listError)) {
      std::error_code linkError;
      const fs::path target = fs::read_symlink(fd->path(), linkError);
      if (!linkError && concerns(target.string())) return true;
    }
  }
  return false;
}

}  // namespace pelmora
