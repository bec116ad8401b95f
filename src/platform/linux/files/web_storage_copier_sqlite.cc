#include "platform/linux/files/web_storage_copier_sqlite.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

namespace pelmora {

namespace fs = std::filesystem;

namespace {

constexpr char kLogSuffixes[][9] = {"-wal", "-shm", "-journal"};

FileStatus failed(std::string_view operation, const std::string& path, int errnum = errno) {
  return FileStatus::failure(errnum, operation, path);
}

std::string joined(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// Where an item is: the directory that holds it (a descriptor), its name there, and its path
// as a text (for SQLite, which opens by path, and for messages).
struct Place {
  UniqueFd directory;
  std::string name;
  std::string path;
};

// The item itself (a final link is not followed), its folders reached by descriptor: below the
// root by the item's rule for a confined item, as the system follows them for a host's path.
bool placeOf(const ItemPath& item, Place& place, int& error) {
  error = 0;
  if (item.confined()) {
    const std::optional<std::string> relative = item.relative();
    if (!relative || relative->empty()) {
      error = relative ? EINVAL : EXDEV;
      return false;
    }
    ConfinedDirectory root = ConfinedDirectory::open(item.root, item.links, MissingDirectories::Fail, error);
    if (!root.valid()) return false;
    ConfinedItem found = root.locate(*relative, FinalLink::Keep, error);
    if (error) return false;
    place = Place{std::move(found.directory), std::move(found.name), joined(root.path(), found.relative)};
    return true;
  }
  const fs::path path = fs::path(item.path).lexically_normal();
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") {
    error = EINVAL;
    return false;
  }
  const int fd = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  place = Place{UniqueFd(fd), name, path.string()};
  return true;
}

// The folder that is to hold the destination, made when missing (by the same rules), and the
// destination's name in it.
bool destinationPlaceOf(const ItemPath& item, Place& place, int& error) {
  ItemPath parent = item;
  const fs::path path = fs::path(item.path).lexically_normal();
  parent.path = path.parent_path().string();
  place.name = path.filename().string();
  if (place.name.empty() || place.name == "." || place.name == "..") {
    error = EINVAL;
    return false;
  }
  ConfinedDirectory folder =
      openDirectory(parent, MissingDirectories::Create, item.confined() ? item.links : LinkRule::Refuse, error);
  if (!folder.valid()) return false;
  place.path = joined(folder.path(), place.name);
  place.directory = UniqueFd(::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0));
  if (!place.directory.valid()) {
    error = errno;
    return false;
  }
  return true;
}

bool exists(int directory, const std::string& name) {
  struct stat info {};
  return ::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool hasHeader(int fd) {
  char header[16] = {};
  return ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
         std::memcmp(header, "SQLite format 3", 16) == 0;
}

bool namedAsDatabase(const std::string& name) {
  for (const char* extension : {".db", ".sqlite3", ".sqlite", ".localstorage"}) {
    if (name.ends_with(extension)) return true;
  }
  return false;
}

// A "-wal", "-shm" or "-journal" file beside a database of the same folder.
bool isLogOfDatabase(int directory, const std::string& name) {
  for (const char* suffix : kLogSuffixes) {
    const std::size_t length = std::strlen(suffix);
    if (name.size() > length && name.ends_with(suffix) && exists(directory, name.substr(0, name.size() - length))) {
      return true;
    }
  }
  return false;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// A new file `name` in `directory` holding `bytes`, stored before it is closed.
FileStatus writeNewFile(int directory, const std::string& name, const std::string& shown, const std::uint8_t* bytes,
                        std::size_t size) {
  UniqueFd out(::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out.valid()) return failed("create", shown);
  if (!writeAll(out.get(), bytes, size)) return failed("write", shown);
  if (::fsync(out.get()) != 0) return failed("fsync", shown);
  if (::close(out.release()) != 0) return failed("close", shown);
  return FileStatus::success();
}

FileStatus copyPlainFile(int source, const std::string& sourcePath, int directory, const std::string& name,
                         const std::string& shown) {
  UniqueFd out(::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out.valid()) return failed("create", shown);
  std::vector<std::uint8_t> buffer(64 * 1024);
  while (true) {
    const ssize_t count = ::read(source, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return failed("read", sourcePath);
    if (count == 0) break;
    if (!writeAll(out.get(), buffer.data(), static_cast<std::size_t>(count))) return failed("write", shown);
  }
  if (::fsync(out.get()) != 0) return failed("fsync", shown);
  if (::close(out.release()) != 0) return failed("close", shown);
  return FileStatus::success();
}

// Copies the item `name` of `fromDirectory` (at the text `fromPath`) to the new item `toName` of
// `toDirectory`, by descriptor. Web storage is folders and regular files; anything else (a pipe
// would block the copy for ever, a link could lead out of the sandbox) stops the copy.
FileStatus copyTree(int fromDirectory, const std::string& name, const std::string& fromPath, int toDirectory,
                    const std::string& toName, CopyContent content, bool itemItself) {
  struct stat info {};
  if (::fstatat(fromDirectory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return failed("copy", fromPath);
  if (S_ISDIR(info.st_mode)) {
    if (::mkdirat(toDirectory, toName.c_str(), 0777) != 0) return failed("mkdir", fromPath);
    UniqueFd made(::openat(toDirectory, toName.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const int fd = ::openat(fromDirectory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!made.valid() || !listing) {
      const int error = errno;
      if (fd >= 0 && !listing) ::close(fd);
      return failed("list", fromPath, error);
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(listing)) {
      const std::string child = entry->d_name;
      if (child != "." && child != "..") names.push_back(child);
    }
    FileStatus status;
    for (const std::string& child : names) {
      if (isLogOfDatabase(::dirfd(listing), child)) continue;
      status = copyTree(::dirfd(listing), child, joined(fromPath, child), made.get(), child, content, false);
      if (!status) break;
    }
    ::closedir(listing);
    return status;
  }
  if (!S_ISREG(info.st_mode)) return FileStatus::failure(EINVAL, "copy", fromPath);
  UniqueFd source(::openat(fromDirectory, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!source.valid()) return failed("open", fromPath);
  if (const int error = notRegularFile(source.get(), info)) return FileStatus::failure(error == ENXIO ? EINVAL : error, "copy", fromPath);
  if (hasHeader(source.get())) {
    FileResult<Bytes> image = SQLiteWebStorageCopier::snapshotDatabase(fromPath);
    if (!image.ok()) return image.status;
    return writeNewFile(toDirectory, toName, fromPath, image.value->data(), image.value->size());
  }
  if (content == CopyContent::Databases && (itemItself || namedAsDatabase(name))) {
    return FileStatus::failure(EILSEQ, "check database", fromPath,
                               info.st_size == 0 ? "empty, not an SQLite database" : "not an SQLite database");
  }
  return copyPlainFile(source.get(), fromPath, toDirectory, toName, fromPath);
}

std::string uniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  return std::to_string(::getpid()) + "-" + std::to_string(random()) + "-" + std::to_string(++counter);
}

// Copies left behind by a copy that was killed before its rename, and logs it had set aside.
void removeLeftovers(int directory, const std::string& name) {
  const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!listing) {
    if (fd >= 0) ::close(fd);
    return;
  }
  const std::string prefix = "." + name + ".copy-";
  std::vector<std::string> stale;
  while (dirent* entry = ::readdir(listing)) {
    if (std::string_view(entry->d_name).starts_with(prefix)) stale.emplace_back(entry->d_name);
  }
  for (const std::string& item : stale) removeTree(::dirfd(listing), item);
  ::closedir(listing);
}

// Makes the old destination file's logs harmless before the copy is put in its place, without
// losing what they hold while the old file is still the one in use: a write-ahead log is
// folded into its database and emptied; whatever log is left (a damaged database's, a
// rollback journal) is set aside under a leftover name. A log left beside the new file would
// be replayed into it. Answers the names set aside, to remove once the copy is in place.
std::vector<std::string> settleLogs(int directory, const std::string& name, const std::string& path,
                                    const std::string& suffix) {
  if (exists(directory, name + "-wal")) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 2000);
      sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
  }
  std::vector<std::string> setAside;
  for (const char* log : {"-wal", "-journal"}) {
    struct stat info {};
    if (::fstatat(directory, (name + log).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (info.st_size == 0) continue;  // folded in: nothing left to replay
    const std::string aside = "." + name + ".copy-" + suffix + log;
    if (::renameat(directory, (name + log).c_str(), directory, aside.c_str()) == 0) setAside.push_back(aside);
  }
  return setAside;
}

}  // namespace

FileResult<Bytes> SQLiteWebStorageCopier::snapshotDatabase(const std::string& path) {
  using Result = FileResult<Bytes>;
  sqlite3* from = nullptr;
  sqlite3* to = nullptr;
  auto fail = [&](const char* operation, std::string reason) {
    if (from) sqlite3_close(from);
    if (to) sqlite3_close(to);
    return Result::failed(FileStatus::failure(EILSEQ, operation, path, reason));
  };
  // Read only (nothing of the source changes), never through a final link.
  if (sqlite3_open_v2(path.c_str(), &from, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    return fail("open database", from ? sqlite3_errmsg(from) : "cannot open");
  }
  sqlite3_busy_timeout(from, 2000);
  if (sqlite3_open_v2(":memory:", &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) != SQLITE_OK) {
    return fail("create database copy", "out of memory");
  }
  sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
  if (!backup) return fail("start database copy", sqlite3_errmsg(to));
  int step = SQLITE_OK;
  do {
    step = sqlite3_backup_step(backup, -1);
    if (step == SQLITE_BUSY || step == SQLITE_LOCKED) sqlite3_sleep(20);
  } while (step == SQLITE_OK || step == SQLITE_BUSY || step == SQLITE_LOCKED);
  sqlite3_backup_finish(backup);
  if (step != SQLITE_DONE) return fail("copy database", sqlite3_errstr(step));
  // Known good before it may replace anything.
  std::string verdict;
  char* message = nullptr;
  const int checked = sqlite3_exec(
      to, "PRAGMA quick_check",
      [](void* out, int columns, char** values, char**) {
        auto* text = static_cast<std::string*>(out);
        if (!text->empty()) *text += "; ";
        *text += columns > 0 && values[0] ? values[0] : "";
        return 0;
      },
      &verdict, &message);
  if (checked != SQLITE_OK || verdict != "ok") {
    std::string reason = "quick_check: " + (checked != SQLITE_OK ? std::string(message ? message : sqlite3_errstr(checked)) : verdict);
    sqlite3_free(message);
    return fail("check database", std::move(reason));
  }
  sqlite3_int64 size = 0;
  unsigned char* image = sqlite3_serialize(to, "main", &size, 0);
  if (!image || size < 100) {
    sqlite3_free(image);
    return fail("copy database", "cannot serialise the copy");
  }
  Bytes bytes(std::vector<std::uint8_t>(image, image + size));
  sqlite3_free(image);
  sqlite3_close(to);
  to = nullptr;
  sqlite3_close(from);
  from = nullptr;
  // One file that stands alone: marked as a database without a write-ahead log.
  bytes[18] = 1;
  bytes[19] = 1;
  return Result::of(std::move(bytes));
}

FileStatus SQLiteWebStorageCopier::replaceItem(const ItemPath& source, const ItemPath& destination,
                                               CopyContent content) {
  int error = 0;
  Place from;
  if (!placeOf(source, from, error)) return FileStatus::failure(error, "copy", source.path);
  if (!exists(from.directory.get(), from.name)) return FileStatus::failure(ENOENT, "copy", source.path);
  Place to;
  if (!destinationPlaceOf(destination, to, error)) return FileStatus::failure(error, "mkdir", destination.path);
  const int folder = to.directory.get();
  removeLeftovers(folder, to.name);

  const std::string suffix = uniqueSuffix();
  const std::string temporary = "." + to.name + ".copy-" + suffix;
  if (FileStatus status = copyTree(from.directory.get(), from.name, from.path, folder, temporary, content, true);
      !status) {
    removeTree(folder, temporary);
    return status;
  }
  struct stat made {};
  const bool directory = ::fstatat(folder, temporary.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(made.st_mode);
  if (directory && exists(folder, to.name)) {
    // The old folder's databases keep their logs inside it, and go with it.
    if (::renameat2(folder, temporary.c_str(), folder, to.name.c_str(), RENAME_EXCHANGE) != 0) {
      const int errnum = errno;
      removeTree(folder, temporary);
      return FileStatus::failure(errnum, "rename", destination.path);
    }
    removeTree(folder, temporary);  // now the old destination
  } else {
    const std::vector<std::string> setAside = directory ? std::vector<std::string>{} : settleLogs(folder, to.name, to.path, suffix);
    if (::renameat(folder, temporary.c_str(), folder, to.name.c_str()) != 0) {
      const int errnum = errno;
      removeTree(folder, temporary);
      // The old file is in use again: its logs go back beside it.
      for (const std::string& aside : setAside) {
        const std::string log = aside.substr(("." + to.name + ".copy-" + suffix).size());
        ::renameat(folder, aside.c_str(), folder, (to.name + log).c_str());
      }
      return FileStatus::failure(errnum, "rename", destination.path);
    }
    for (const std::string& aside : setAside) ::unlinkat(folder, aside.c_str(), 0);
    // What is left of the old file's logs is empty or stale now.
    for (const char* log : kLogSuffixes) ::unlinkat(folder, (to.name + log).c_str(), 0);
  }
  UniqueFd synced(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (synced.valid()) ::fsync(synced.get());
  return FileStatus::success();
}

bool SQLiteWebStorageCopier::isHeldOpen(const std::string& pathText) {
  std::error_code error;
  const fs::path path = fs::weakly_canonical(pathText, error);
  if (error) return false;
  const std::string prefix = path.string();
  auto concerns = [&](const std::string& target) {
    if (target == prefix) return true;
    if (target.size() > prefix.size() && target.compare(0, prefix.size(), prefix) == 0) {
      const char next = target[prefix.size()];
      return next == '/' || next == '-';  // below a folder, or the file's log
    }
    return false;
  };
  for (fs::directory_iterator process("/proc", error), end; !error && process != end; process.increment(error)) {
    const std::string name = process->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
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
