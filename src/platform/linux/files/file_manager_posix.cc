#include "platform/linux/files/file_manager_posix.h"

#include "platform/linux/files/append_journal_posix.h"

#include <gio/gio.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <climits>
#include <filesystem>
#include <limits>
#include <optional>

namespace pelmora {

namespace {

namespace fs = std::filesystem;

// A path the kernel would read differently from what it says: an embedded NUL ends it early.
bool unusable(const std::string& path) { return path.empty() || path.find('\0') != std::string::npos; }
bool unusable(const ItemPath& path) {
  return unusable(path.path) || (path.confined() && (unusable(path.root) || !path.relative()));
}

FileStatus failure(std::string_view operation, const std::string& path, int errnum = errno) {
  return FileStatus::failure(errnum, operation, path);
}
FileStatus failure(std::string_view operation, const ItemPath& path, int errnum = errno) {
  return FileStatus::failure(errnum, operation, path.path);
}


// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports the outcome: a failed close can be the first sign of a lost write.
  int close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

int openRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all of `data`; the count written so far stays in `written`.
bool writeAll(int fd, const Bytes& data, std::uint64_t& written) {
  written = 0;
  while (written < data.size()) {
    const std::size_t chunk = std::min<std::size_t>(data.size() - written, std::size_t{1} << 30);
    ssize_t count = ::write(fd, data.data() + written, chunk);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (count == 0) {
      errno = EIO;
      return false;
    }
    written += static_cast<std::uint64_t>(count);
  }
  return true;
}

// The directory a confined path is walked from (its root, a path the host chose).
ConfinedDirectory rootOf(const ItemPath& path, int& error) {
  return ConfinedDirectory::open(path.root, path.links, MissingDirectories::Fail, error);
}

// Opens the item with open(2) `flags`: a host's path as the system follows it, a confined one
// by descriptor through the confinement rule. -1 with errno on failure.
int openItem(const ItemPath& path, int flags, mode_t mode = 0) {
  if (!path.confined()) return openRetrying(path.path, flags, mode);
  int error = 0;
  ConfinedDirectory root = rootOf(path, error);
  UniqueFd fd = root.valid() ? root.openAt(*path.relative(), flags, error, path.finalLink, mode) : UniqueFd();
  if (!fd.valid()) {
    errno = error;
    return -1;
  }
  return fd.release();
}

// Opens without ever waiting: a FIFO without a writer, a terminal or a device would block a
// plain open (and a FIFO's read after it), so every open of content is non-blocking and only
// a regular file is used. ENXIO stands for "not a regular file".
int openContent(const ItemPath& path, int flags, mode_t mode = 0) { return openItem(path, flags | O_NONBLOCK, mode); }

// 0 when `fd` is a regular file, else the error number to report (EISDIR for a directory).
// The file service reads what /proc and /sys make up too, as it always has.
int notRegular(int fd, struct stat& info) { return notRegularFile(fd, info, KernelFiles::Allow); }

// Where an operation acts: the directory that holds the item and its name there. A host's
// path has its parent opened as the system follows it, and the operation may still follow a
// final link (`follows`); a confined path was resolved by the confinement rule, and nothing
// more is followed.
struct Place {
  UniqueFd directory;
  std::string name;
  bool follows = false;
};

// False with errno when the place cannot be reached.
bool placeOf(const ItemPath& path, Place& place) {
  if (path.confined()) {
    int error = 0;
    ConfinedDirectory root = rootOf(path, error);
    ConfinedItem item = root.valid() ? root.locate(*path.relative(), path.finalLink, error) : ConfinedItem{};
    if (error) {
      errno = error;
      return false;
    }
    place = Place{std::move(item.directory), std::move(item.name), false};
    return true;
  }
  std::string text = path.path;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::size_t slash = text.rfind('/');
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
  std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  if (text == "/") name = ".";
  place = Place{UniqueFd(openRetrying(parent, O_PATH | O_DIRECTORY)), std::move(name), true};
  return place.directory.valid();
}

// stat (`follow`) or lstat of the item; a confined item as the rule resolved it, unfollowed.
int statItem(const ItemPath& path, struct stat& info, bool follow) {
  if (!path.confined()) return follow ? ::stat(path.path.c_str(), &info) : ::lstat(path.path.c_str(), &info);
  Place place;
  if (!placeOf(path, place)) return -1;
  return ::fstatat(place.directory.get(), place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW);
}

int unlinkItem(const ItemPath& path) {
  if (!path.confined()) return ::unlink(path.path.c_str());
  Place place;
  if (!placeOf(path, place)) return -1;
  return ::unlinkat(place.directory.get(), place.name.c_str(), 0);
}

// A fresh temporary file beside an item (same directory, so that one rename puts it in place),
// named ".<name>.XXXXXX".
class Beside {
 public:
  // False with errno when the item's directory cannot be reached or nothing can be made there.
  bool open(const ItemPath& path, int flags, mode_t mode) {
    if (!placeOf(path, place_)) return false;
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      temporary_ = "." + place_.name + "." + std::to_string(::getpid()) + "-" + std::to_string(++counter);
      const int fd = ::openat(place_.directory.get(), temporary_.c_str(),
                              flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd >= 0) {
        fd_.reset(fd);
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }
  int fd() const { return fd_.get(); }
  int closeFile() { return ::close(fd_.release()); }
  void discard() { ::unlinkat(place_.directory.get(), temporary_.c_str(), 0); }
  // Puts the temporary file in the item's place.
  int rename() { return ::renameat(place_.directory.get(), temporary_.c_str(), place_.directory.get(), place_.name.c_str()); }
  void syncDirectory() {
    UniqueFd directory(::openat(place_.directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid()) ::fsync(directory.get());
  }

 private:
  Place place_;
  std::string temporary_;
  UniqueFd fd_;
};

// A regular file opened for reading.
class PosixReadableFile final : public ReadableFile {
 public:
  PosixReadableFile(int fd, std::uint64_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}
  ~PosixReadableFile() override { ::close(fd_); }
  std::uint64_t size() const override { return size_; }
  int descriptor() const override { return fd_; }
  FileResult<std::size_t> readAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t length) override {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return FileResult<std::size_t>::of(0);
    while (true) {
      ssize_t count = ::pread(fd_, buffer, length, static_cast<off_t>(offset));
      if (count >= 0) return FileResult<std::size_t>::of(static_cast<std::size_t>(count));
      if (errno != EINTR) return FileResult<std::size_t>::failed(FileStatus::failure(errno, "read", path_));
    }
  }

 private:
  int fd_;
  std::uint64_t size_;
  std::string path_;
};

// Copies a regular file's bytes with copy_file_range (blocks shared where the file system
// can), falling back to reads and writes; the error number of the step that failed, or 0. A
// full volume reports ENOSPC here, where a partial sendfile in std::filesystem's copy reports
// only EIO.
int copyFileContent(int fromDirectory, const std::string& from, int toDirectory, const std::string& to, mode_t mode) {
  Descriptor in(::openat(fromDirectory, from.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!in.valid()) return errno;
  struct stat info {};
  if (const int error = notRegular(in.get(), info)) return error;
  Descriptor out(::openat(toDirectory, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777));
  if (!out.valid()) return errno;
  bool plain = false;
  std::uint8_t buffer[64 * 1024];
  while (true) {
    if (!plain) {
      ssize_t copied = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, std::size_t{1} << 30, 0);
      if (copied > 0) continue;
      if (copied == 0) break;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
      plain = true;
    }
    ssize_t count = ::read(in.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (count == 0) break;
    for (ssize_t done = 0; done < count;) {
      ssize_t written = ::write(out.get(), buffer + done, static_cast<std::size_t>(count - done));
      if (written < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += written;
    }
  }
  if (out.close() != 0) return errno;
  return 0;
}

// Copies a file, a symbolic link (as a link) or a directory with everything in it, from the
// item `from` in one directory to the new item `to` in another, by descriptor and never
// through a link; the error number of the first step that failed, or 0. Other kinds of item
// (FIFOs, sockets, devices) are not copied: ENXIO.
int copyTree(int fromDirectory, const std::string& from, int toDirectory, const std::string& to) {
  struct stat info {};
  if (::fstatat(fromDirectory, from.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(info.st_mode)) {
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(fromDirectory, from.c_str(), target.data(), target.size());
    if (length < 0) return errno;
    target.resize(static_cast<std::size_t>(length));
    return ::symlinkat(target.c_str(), toDirectory, to.c_str()) == 0 ? 0 : errno;
  }
  if (S_ISREG(info.st_mode)) return copyFileContent(fromDirectory, from, toDirectory, to, info.st_mode);
  if (!S_ISDIR(info.st_mode)) return ENXIO;
  if (::mkdirat(toDirectory, to.c_str(), info.st_mode & 07777) != 0) return errno;
  Descriptor made(::openat(toDirectory, to.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made.valid()) return errno;
  const int source = ::openat(fromDirectory, from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (source < 0) return errno;
  DIR* directory = ::fdopendir(source);
  if (!directory) {
    const int error = errno;
    ::close(source);
    return error;
  }
  int error = 0;
  errno = 0;
  while (dirent* entry = ::readdir(directory)) {
    const std::string name(entry->d_name);
    if (name == "." || name == "..") continue;
    error = copyTree(::dirfd(directory), name, made.get(), name);
    if (error) break;
    errno = 0;
  }
  if (!error && errno) error = errno;
  ::closedir(directory);
  return error;
}

bool lexicallyInside(const fs::path& inner, const fs::path& outer) {
  const fs::path relative = inner.lexically_normal().lexically_relative(outer.lexically_normal());
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

}  // namespace

ItemKind FileManagerPosix::itemKind(const ItemPath& path) {
  if (unusable(path)) return ItemKind::None;
  struct stat info {};
  if (statItem(path, info, true) != 0) return ItemKind::None;
  return S_ISDIR(info.st_mode) ? ItemKind::Directory : ItemKind::File;
}

FileResult<ItemAttributes> FileManagerPosix::attributesOfItem(const ItemPath& path) {
  if (unusable(path)) return FileResult<ItemAttributes>::failed(failure("lstat", path, EINVAL));
  struct stat info {};
  if (statItem(path, info, false) != 0) return FileResult<ItemAttributes>::failed(failure("lstat", path));
  ItemAttributes attributes;
  if (S_ISREG(info.st_mode)) {
    attributes.type = ItemType::Regular;
  } else if (S_ISDIR(info.st_mode)) {
    attributes.type = ItemType::Directory;
  } else if (S_ISLNK(info.st_mode)) {
    attributes.type = ItemType::SymbolicLink;
  }
  attributes.size = static_cast<std::uint64_t>(info.st_size);
  attributes.modificationTime =
      static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
  return FileResult<ItemAttributes>::of(attributes);
}

FileStatus FileManagerPosix::createDirectory(const ItemPath& path, IntermediateDirectories intermediates) {
  if (unusable(path)) return failure("mkdir", path, EINVAL);
  if (path.confined()) {
    int error = 0;
    ConfinedDirectory root = rootOf(path, error);
    if (intermediates == IntermediateDirectories::Create) {
      if (root.valid()) root.openDirectory(*path.relative(), MissingDirectories::Create, error);
      return error ? failure("mkdir", path, error) : FileStatus::success();
    }
    Place place;
    if (!placeOf(path, place)) return failure("mkdir", path);
    if (::mkdirat(place.directory.get(), place.name.c_str(), 0777) != 0) return failure("mkdir", path);
    return FileStatus::success();
  }
  if (intermediates == IntermediateDirectories::No) {
    if (::mkdir(path.path.c_str(), 0777) != 0) return failure("mkdir", path);
    return FileStatus::success();
  }
  // Each ancestor in turn, so that the error number is the one of the step that failed.
  std::string prefix;
  const fs::path whole = fs::path(path.path).lexically_normal();
  for (const fs::path& part : whole) {
    if (part.empty()) continue;
    if (prefix.empty() || prefix == "/") {
      prefix = prefix + part.string();
    } else {
      prefix = prefix + "/" + part.string();
    }
    if (prefix == "/") continue;
    if (::mkdir(prefix.c_str(), 0777) == 0) continue;
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return failure("mkdir", prefix, error == EEXIST ? ENOTDIR : error);
  }
  return FileStatus::success();
}

FileStatus FileManagerPosix::createFile(const ItemPath& path) {
  if (unusable(path)) return failure("create", path, EINVAL);
  Descriptor fd(openItem(path, O_WRONLY | O_CREAT | O_EXCL, 0666));
  if (!fd.valid()) return failure("create", path);
  if (fd.close() != 0) return failure("close", path);
  return FileStatus::success();
}

FileStatus FileManagerPosix::removeItem(const ItemPath& path) {
  if (unusable(path)) return failure("remove", path, EINVAL);
  // A removal of nothing is a failure here; a link is removed, never followed.
  Place place;
  if (!placeOf(path, place)) return failure("remove", path);
  if (const int error = removeTree(place.directory.get(), place.name)) return failure("remove", path, error);
  return FileStatus::success();
}

FileResult<std::vector<std::string>> FileManagerPosix::contentsOfDirectory(const ItemPath& path) {
  using Result = FileResult<std::vector<std::string>>;
  if (unusable(path)) return Result::failed(failure("opendir", path, EINVAL));
  const int fd = openItem(path, O_RDONLY | O_DIRECTORY);
  DIR* directory = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!directory) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    return Result::failed(failure("opendir", path, error));
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(directory)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(directory);
  if (error != 0) return Result::failed(failure("readdir", path, error));
  return Result::of(std::move(names));
}

FileStatus FileManagerPosix::copyItem(const ItemPath& from, const ItemPath& to) {
  if (unusable(from)) return failure("copy", from, EINVAL);
  if (unusable(to)) return failure("copy", to, EINVAL);
  Place source;
  Place target;
  struct stat info {};
  if (!placeOf(from, source) || ::fstatat(source.directory.get(), source.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return failure("copy", from);
  }
  if (!placeOf(to, target)) return failure("copy", to);
  if (::fstatat(target.directory.get(), target.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    return failure("copy", to, EEXIST);
  }
  if (const int error = copyTree(source.directory.get(), source.name, target.directory.get(), target.name)) {
    removeTree(target.directory.get(), target.name);
    return failure("copy", to, error);
  }
  return FileStatus::success();
}

FileStatus FileManagerPosix::moveItem(const ItemPath& from, const ItemPath& to, ExistingTarget existing) {
  if (unusable(from)) return failure("rename", from, EINVAL);
  if (unusable(to)) return failure("rename", to, EINVAL);
  Place source;
  Place target;
  if (!placeOf(from, source)) return failure("rename", from);
  if (!placeOf(to, target)) return failure("rename", to);
  const int a = source.directory.get();
  const int b = target.directory.get();
  const char* aName = source.name.c_str();
  const char* bName = target.name.c_str();
  int error = 0;
  if (existing == ExistingTarget::Replace) {
    if (::renameat(a, aName, b, bName) == 0) return FileStatus::success();
    error = errno;
  } else {
    if (::renameat2(a, aName, b, bName, RENAME_NOREPLACE) == 0) return FileStatus::success();
    error = errno;
    if (error == EINVAL && lexicallyInside(to.path, from.path)) return failure("rename", to, EINVAL);
    if (error == ENOSYS || error == EINVAL) {
      // A file system without no-replace renames: test, then rename.
      struct stat info {};
      if (::fstatat(b, bName, &info, AT_SYMLINK_NOFOLLOW) == 0) return failure("rename", to, EEXIST);
      if (::renameat(a, aName, b, bName) == 0) return FileStatus::success();
      error = errno;
    }
  }
  if (error != EXDEV) return failure("rename", from, error);

  // Another volume: copy beside the target, put the copy in place, then remove the source.
  const std::string staging = "." + target.name + ".moving";
  removeTree(b, staging);
  if (const int copied = copyTree(a, aName, b, staging)) {
    removeTree(b, staging);
    return failure("copy", to, copied);
  }
  const int placed = existing == ExistingTarget::Replace ? ::renameat(b, staging.c_str(), b, bName)
                                                         : ::renameat2(b, staging.c_str(), b, bName, RENAME_NOREPLACE);
  if (placed != 0) {
    const int placeError = errno;
    removeTree(b, staging);
    return failure("rename", to, placeError);
  }
  if (const int removed = removeTree(a, aName)) return failure("remove", from, removed);
  return FileStatus::success();
}

FileResult<Bytes> FileManagerPosix::readFile(const ItemPath& path, std::uint64_t offset,
                                             std::optional<std::uint64_t> length) {
  if (unusable(path)) return FileResult<Bytes>::failed(failure("open", path, EINVAL));
  Descriptor fd(openContent(path, O_RDONLY));
  if (!fd.valid()) return FileResult<Bytes>::failed(failure("open", path));
  struct stat info {};
  if (const int error = notRegular(fd.get(), info)) return FileResult<Bytes>::failed(failure("read", path, error));

  Bytes bytes;
  // Reserve what a regular file can give, never what a caller merely asks for.
  if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > offset) {
    std::uint64_t available = static_cast<std::uint64_t>(info.st_size) - offset;
    if (length) available = std::min(available, *length);
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(available, std::uint64_t{1} << 30)));
  }
  constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (offset > kMaxOffset) return FileResult<Bytes>::of(std::move(bytes));
  std::uint64_t position = offset;
  // Straight into the reserved room, what the file holds in one step (a buffer in between cost a
  // second copy, a third of a 16 MiB read's time); past it, through a small buffer, so that the
  // read that finds the end, or a file that has grown, does not make the result reallocate.
  std::uint8_t spill[64 * 1024];
  while (!length || bytes.size() < *length) {
    const std::size_t room = bytes.capacity() - bytes.size();
    std::size_t want = room > 0 ? room : sizeof spill;
    if (length) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *length - bytes.size()));
    const std::size_t had = bytes.size();
    if (room > 0) bytes.resize(had + want);
    std::uint8_t* into = room > 0 ? bytes.data() + had : spill;
    const ssize_t count = ::pread(fd.get(), into, want, static_cast<off_t>(position));
    if (room > 0) bytes.resize(had + static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
    if (count < 0) {
      if (errno == EINTR) continue;
      return FileResult<Bytes>::failed(failure("read", path));
    }
    if (count == 0) break;
    if (room == 0) bytes.insert(bytes.end(), spill, spill + count);
    position += static_cast<std::uint64_t>(count);
  }
  return FileResult<Bytes>::of(std::move(bytes));
}

FileResult<std::uint64_t> FileManagerPosix::truncateFile(const ItemPath& path, std::uint64_t length) {
  using Result = FileResult<std::uint64_t>;
  if (unusable(path)) return Result::failed(failure("open", path, EINVAL));
  Descriptor fd(openContent(path, O_WRONLY));
  if (!fd.valid()) return Result::failed(failure("open", path));
  struct stat info {};
  if (const int error = notRegular(fd.get(), info)) return Result::failed(failure("ftruncate", path, error));
  if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return Result::failed(failure("ftruncate", path, EFBIG));
  }
  int result;
  do {
    result = ::ftruncate(fd.get(), static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  if (result != 0) return Result::failed(failure("ftruncate", path));
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return Result::failed(failure("fsync", path));
  if (fd.close() != 0) return Result::failed(failure("close", path));
  return Result::of(length);
}

FileResult<std::uint64_t> FileManagerPosix::writeFile(const ItemPath& path, const Bytes& data, WriteMode mode) {
  using Result = FileResult<std::uint64_t>;
  if (unusable(path)) return Result::failed(failure("open", path, EINVAL));
  // Truncated only once the file is known to be a regular one.
  const int flags = O_WRONLY | O_CREAT | (mode == WriteMode::Append ? O_APPEND : 0);
  Descriptor fd(openContent(path, flags, 0666));
  if (!fd.valid()) return Result::failed(failure("open", path));
  struct stat info {};
  if (const int error = notRegular(fd.get(), info)) return Result::failed(failure("open", path, error));
  if (mode == WriteMode::Replace && ::ftruncate(fd.get(), 0) != 0) return Result::failed(failure("ftruncate", path));
  std::uint64_t written = 0;
  if (!writeAll(fd.get(), data, written)) return Result::failed(failure("write", path));
  if (fd.close() != 0) return Result::failed(failure("close", path));
  return Result::of(written);
}

FileResult<std::string> FileManagerPosix::resolvingSymlinksInside(const std::string& root, const std::string& path,
                                                                  FinalLink finalLink) {
  using Result = FileResult<std::string>;
  if (unusable(path) || !path.starts_with('/')) return Result::failed(failure("resolve", path, EINVAL));
  if (unusable(root) || !root.starts_with('/')) return Result::failed(failure("resolve", root, EINVAL));
  ItemPath item = ItemPath::below(root, path, LinkRule::FollowInside, finalLink);
  if (!item.relative()) {
    // Not spelled below the root as it stands ("/a/../root/x"): as it reads once cleaned up.
    std::string lexical = fs::path(path).lexically_normal().string();
    while (lexical.size() > 1 && lexical.back() == '/') lexical.pop_back();
    item = ItemPath::below(fs::path(root).lexically_normal().string(), lexical, LinkRule::FollowInside, finalLink);
    if (!item.relative()) return Result::failed(failure("resolve", path, EXDEV));
  }
  int error = 0;
  ConfinedDirectory directory = rootOf(item, error);
  if (!directory.valid()) return Result::failed(failure("resolve", root, error));
  const std::string walked = directory.leadsTo(*item.relative(), finalLink, error);
  if (error) return Result::failed(failure("resolve", path, error));
  const std::string resolvedRoot = resolvingSymlinks(item.root);
  if (walked.empty()) return Result::of(resolvedRoot);
  return Result::of(resolvedRoot == "/" ? "/" + walked : resolvedRoot + "/" + walked);
}

FileResult<std::shared_ptr<ReadableFile>> FileManagerPosix::openFileForReading(const ItemPath& path,
                                                                             KernelFiles kernelFiles) {
  using Result = FileResult<std::shared_ptr<ReadableFile>>;
  if (unusable(path)) return Result::failed(failure("open", path, EINVAL));
  const int fd = openContent(path, O_RDONLY);
  if (fd < 0) return Result::failed(failure("open", path));
  struct stat info {};
  if (const int error = notRegularFile(fd, info, kernelFiles)) {
    ::close(fd);
    return Result::failed(failure("read", path, error));
  }
  // Reads wait for the storage from here on, as reads of regular files do.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return Result::of(std::make_shared<PosixReadableFile>(fd, static_cast<std::uint64_t>(info.st_size), path.path));
}

namespace {

// Copies the first `length` bytes of `from` to the start of `to`: copy_file_range (which
// shares the blocks where the file system can), or plain reads and writes where it is missing.
bool copyPrefix(int from, int to, std::uint64_t length) {
  off_t in = 0;
  off_t out = 0;
  bool plain = false;
  while (static_cast<std::uint64_t>(in) < length) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length - in, std::uint64_t{1} << 30));
    if (!plain) {
      ssize_t copied = ::copy_file_range(from, &in, to, &out, chunk, 0);
      if (copied > 0) continue;
      if (copied == 0) {
        errno = EIO;  // the file ended early: someone cut it meanwhile
        return false;
      }
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
      plain = true;
    }
    std::uint8_t buffer[64 * 1024];
    ssize_t count = ::pread(from, buffer, std::min(chunk, sizeof buffer), in);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (count == 0) {
      errno = EIO;
      return false;
    }
    Bytes piece(std::vector<std::uint8_t>(buffer, buffer + count));
    std::uint64_t written = 0;
    if (::lseek(to, out, SEEK_SET) < 0 || !writeAll(to, piece, written)) return false;
    in += count;
    out += count;
  }
  return ::lseek(to, out, SEEK_SET) >= 0;
}

// The user extended attributes of one file copied to another (the backup-exclusion flag is
// one); a file system without them has nothing to copy.
void copyUserAttributes(int from, int to) {
  const ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size <= 0) return;
  std::string names(static_cast<std::size_t>(size), '\0');
  if (::flistxattr(from, names.data(), names.size()) != size) return;
  for (std::size_t start = 0; start < names.size();) {
    const std::string name(names.c_str() + start);
    start += name.size() + 1;
    if (!name.starts_with("user.")) continue;
    const ssize_t length = ::fgetxattr(from, name.c_str(), nullptr, 0);
    if (length < 0) continue;
    std::string value(static_cast<std::size_t>(length), '\0');
    if (::fgetxattr(from, name.c_str(), value.data(), value.size()) == length) {
      ::fsetxattr(to, name.c_str(), value.data(), value.size(), 0);
    }
  }
}


}  // namespace

FileManagerPosix::FileManagerPosix() = default;

FileManagerPosix::FileManagerPosix(const std::string& appendJournalDirectory)
    : appendJournal_(std::make_unique<AppendJournal>(appendJournalDirectory)) {}

FileManagerPosix::~FileManagerPosix() = default;

FileResult<std::uint64_t> FileManagerPosix::writeFileAt(const ItemPath& path, const Bytes& data,
                                                        std::uint64_t position) {
  using Result = FileResult<std::uint64_t>;
  if (unusable(path)) return Result::failed(failure("open", path, EINVAL));
  constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  Descriptor fd(openContent(path, O_RDWR));
  if (!fd.valid() && errno == ENOENT) {
    if (data.empty()) return Result::of(0);
    // A new file: nothing old to keep; a failure removes what was made.
    Descriptor made(openContent(path, O_WRONLY | O_CREAT | O_EXCL, 0666));
    if (!made.valid()) return Result::failed(failure("open", path));
    std::uint64_t written = 0;
    if (!writeAll(made.get(), data, written)) {
      const int error = errno;
      unlinkItem(path);
      return Result::failed(failure("write", path, error));
    }
    if (made.close() != 0) {
      const int error = errno;
      unlinkItem(path);
      return Result::failed(failure("close", path, error));
    }
    return Result::of(written);
  }
  if (!fd.valid()) return Result::failed(failure("open", path));
  struct stat info {};
  if (const int error = notRegular(fd.get(), info)) return Result::failed(failure("open", path, error));
  const std::uint64_t oldLength = static_cast<std::uint64_t>(info.st_size);
  if (position > kMaxOffset || data.size() > kMaxOffset - position) return Result::failed(failure("write", path, EFBIG));

  if (data.empty()) {
    // Nothing to write: the content from the position on goes, as a truncation would cut it.
    if (position < oldLength && ::ftruncate(fd.get(), static_cast<off_t>(position)) != 0) {
      return Result::failed(failure("ftruncate", path));
    }
    return Result::of(0);
  }

  if (position >= oldLength) {
    // In place at the end; on any failure the file goes back to its old length, and a kill
    // (or a power loss) on the way is undone at the next start through the journal's record.
    std::optional<AppendJournal::Record> record;
    if (appendJournal_) {
      record = appendJournal_->begin(fd.get(), path.path, oldLength, position + data.size());
      if (!record) return Result::failed(failure("write", path));
    }
    auto restore = [&](std::string_view operation, int error) {
      while (::ftruncate(fd.get(), static_cast<off_t>(oldLength)) != 0 && errno == EINTR) {
      }
      return Result::failed(failure(operation, path, error));
    };
    if (position > oldLength && ::ftruncate(fd.get(), static_cast<off_t>(position)) != 0) {
      return restore("ftruncate", errno);
    }
    if (::lseek(fd.get(), static_cast<off_t>(position), SEEK_SET) < 0) return restore("write", errno);
    std::uint64_t written = 0;
    if (!writeAll(fd.get(), data, written)) return restore("write", errno);
    // The bytes reach storage before the record goes, so that no power loss can leave the record
    // gone and the bytes half there.
    if (record && ::fdatasync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return restore("fsync", errno);
    if (fd.close() != 0) return Result::failed(failure("close", path));
    if (record) record->finish();
    return Result::of(written);
  }

  // Before the end: a new file beside the old one, renamed over it once it is whole and stored.
  Beside next;
  if (!next.open(path, O_RDWR, 0600)) return Result::failed(failure("open", path));
  auto fail = [&](std::string_view operation, int error) {
    next.discard();
    return Result::failed(failure(operation, path, error));
  };
  if (::fchmod(next.fd(), info.st_mode & 07777) != 0) return fail("chmod", errno);
  if (!copyPrefix(fd.get(), next.fd(), position)) return fail("copy", errno);
  std::uint64_t written = 0;
  if (!writeAll(next.fd(), data, written)) return fail("write", errno);
  copyUserAttributes(fd.get(), next.fd());
  if (::fsync(next.fd()) != 0) return fail("fsync", errno);
  if (next.closeFile() != 0) return fail("close", errno);
  if (next.rename() != 0) return fail("rename", errno);
  next.syncDirectory();
  return Result::of(written);
}

FileStatus FileManagerPosix::writeFileAtomically(const ItemPath& path, const Bytes& data) {
  if (unusable(path)) return failure("open", path, EINVAL);
  Beside fd;
  if (!fd.open(path, O_WRONLY, 0600)) return failure("open", path);
  auto fail = [&](std::string_view operation, int error) {
    fd.discard();
    return failure(operation, path, error);
  };
  if (::fchmod(fd.fd(), 0644) != 0) return fail("chmod", errno);
  std::uint64_t written = 0;
  if (!writeAll(fd.fd(), data, written)) return fail("write", errno);
  if (::fsync(fd.fd()) != 0) return fail("fsync", errno);
  if (fd.closeFile() != 0) return fail("close", errno);
  if (fd.rename() != 0) return fail("rename", errno);
  return FileStatus::success();
}

std::optional<std::uint64_t> FileManagerPosix::freeSpace(const ItemPath& path) {
  if (unusable(path)) return std::nullopt;
  struct statvfs info {};
  if (path.confined()) {
    Descriptor fd(openItem(path, O_PATH));
    if (!fd.valid() || ::fstatvfs(fd.get(), &info) != 0) return std::nullopt;
  } else if (::statvfs(path.path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

namespace {

// The extended attribute calls on a host's path (following it) or on a confined item's
// descriptor. -1 with errno on failure.
class Attributes {
 public:
  explicit Attributes(const ItemPath& path) : path_(path) {
    if (path.confined()) fd_.reset(openItem(path, O_RDONLY | O_NONBLOCK));
  }
  bool reachable() const { return !path_.confined() || fd_.valid(); }
  int set(const char* name, const char* value, std::size_t size) {
    return fd_.valid() ? ::fsetxattr(fd_.get(), name, value, size, 0) : ::setxattr(path_.path.c_str(), name, value, size, 0);
  }
  int remove(const char* name) {
    return fd_.valid() ? ::fremovexattr(fd_.get(), name) : ::removexattr(path_.path.c_str(), name);
  }
  ssize_t get(const char* name, char* value, std::size_t size) {
    return fd_.valid() ? ::fgetxattr(fd_.get(), name, value, size) : ::getxattr(path_.path.c_str(), name, value, size);
  }
  // Whether the item is there at all.
  bool exists() {
    struct stat info {};
    return fd_.valid() ? ::fstat(fd_.get(), &info) == 0 : ::stat(path_.path.c_str(), &info) == 0;
  }

 private:
  const ItemPath& path_;
  UniqueFd fd_;
};

}  // namespace

FileStatus FileManagerPosix::setExcludedFromBackup(const ItemPath& path, bool excluded) {
  if (unusable(path)) return failure("setxattr", path, EINVAL);
  Attributes item(path);
  if (!item.reachable()) return failure("setxattr", path);
  if (excluded) {
    if (item.set(kBackupAttribute, kExcludedValue, sizeof kExcludedValue - 1) != 0) {
      return failure("setxattr", path);
    }
    return FileStatus::success();
  }
  if (item.remove(kBackupAttribute) != 0) {
    const int error = errno;
    // Not set, or not settable on this file system: either way the item is not excluded.
    if (error == ENODATA || error == ENOTSUP) {
      if (!item.exists()) return failure("removexattr", path);
      return FileStatus::success();
    }
    return failure("removexattr", path, error);
  }
  return FileStatus::success();
}

FileResult<bool> FileManagerPosix::isExcludedFromBackup(const ItemPath& path) {
  if (unusable(path)) return FileResult<bool>::failed(failure("getxattr", path, EINVAL));
  Attributes item(path);
  if (!item.reachable()) return FileResult<bool>::failed(failure("getxattr", path));
  char value[16] = {};
  ssize_t size = item.get(kBackupAttribute, value, sizeof value);
  if (size < 0) {
    const int error = errno;
    if (error == ENODATA || error == ENOTSUP || error == ERANGE) {
      if (!item.exists()) return FileResult<bool>::failed(failure("getxattr", path));
      return FileResult<bool>::of(false);
    }
    return FileResult<bool>::failed(failure("getxattr", path, error));
  }
  return FileResult<bool>::of(std::string_view(value, static_cast<std::size_t>(size)) == kExcludedValue);
}

namespace {

// The path the kernel gives an item it opens, links resolved: one walk of the path, where
// std::filesystem reads a link at every prefix by its whole path (the depth's square in all).
std::optional<std::string> pathOfOpenedItem(const std::string& path) {
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string resolved(PATH_MAX, '\0');
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), resolved.data(), resolved.size());
  ::close(fd);
  if (length <= 0 || static_cast<std::size_t>(length) >= resolved.size()) return std::nullopt;
  resolved.resize(static_cast<std::size_t>(length));
  // What the kernel writes for a removed item, or a path out of this process's root, is no path.
  if (resolved.front() != '/' || resolved.ends_with(" (deleted)")) return std::nullopt;
  return resolved;
}

// The same for an item that is not there yet, in a folder that is: the folder's path and its name.
std::optional<std::string> pathOfItemOrItsFolder(const std::string& path) {
  if (std::optional<std::string> resolved = pathOfOpenedItem(path)) return resolved;
  if (errno != ENOENT) return std::nullopt;
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::optional<std::string> folder = pathOfOpenedItem(slash == 0 ? "/" : path.substr(0, slash));
  if (!folder) return std::nullopt;
  return (*folder == "/" ? "" : *folder) + "/" + name;
}

}  // namespace

std::string FileManagerPosix::resolvingSymlinks(const std::string& path) {
  if (unusable(path)) return path;
  if (path.starts_with('/')) {
    std::string text = path;
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (std::optional<std::string> resolved = pathOfItemOrItsFolder(text)) return *resolved;
  }
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  if (error) resolved = fs::path(path).lexically_normal();
  std::string text = resolved.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::optional<std::string> FileManagerPosix::typeIdentifierForExtension(const std::string& extension) {
  if (extension.empty() || extension.find('/') != std::string::npos || extension.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  const std::string name = "file." + extension;
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
  if (!type) return std::nullopt;
  std::optional<std::string> answer;
  if (!g_content_type_is_unknown(type)) answer = std::string(type);
  g_free(type);
  return answer;
}

std::optional<std::string> FileManagerPosix::preferredMimeType(const std::string& typeIdentifier) {
  if (typeIdentifier.empty() || typeIdentifier.find('\0') != std::string::npos) return std::nullopt;
  gchar* mime = g_content_type_get_mime_type(typeIdentifier.c_str());
  if (!mime) return std::nullopt;
  std::string answer(mime);
  g_free(mime);
  return answer;
}

}  // namespace pelmora
