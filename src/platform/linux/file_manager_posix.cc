#include "platform/linux/file_manager_posix.h"

#include "platform/linux/append_journal_posix.h"

#include <gio/gio.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <filesystem>
#include <limits>

namespace pelmora {

namespace {

namespace fs = std::filesystem;

// A path the kernel would read differently from what it says: an embedded NUL ends it early.
bool unusable(const std::string& path) { return path.empty() || path.find('\0') != std::string::npos; }

FileStatus failure(std::string_view operation, const std::string& path, int errnum = errno) {
  return FileStatus::failure(errnum, operation, path);
}

FileStatus failure(std::string_view operation, const std::string& path, const std::error_code& error) {
  return FileStatus::failure(error.value(), operation, path);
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

// Opens without ever waiting: a FIFO without a writer, a terminal or a device would block a
// plain open (and a FIFO's read after it), so every open of content is non-blocking and only
// a regular file is used. ENXIO stands for "not a regular file".
int openContent(const std::string& path, int flags, mode_t mode = 0) { return openRetrying(path, flags | O_NONBLOCK, mode); }

// 0 when `fd` is a regular file, else the error number to report (EISDIR for a directory).
int notRegular(int fd, struct stat& info) {
  if (::fstat(fd, &info) != 0) return errno;
  if (S_ISREG(info.st_mode)) return 0;
  return S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
}

// A regular file opened for reading.
class PosixReadableFile final : public ReadableFile {
 public:
  PosixReadableFile(int fd, std::uint64_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}
  ~PosixReadableFile() override { ::close(fd_); }
  std::uint64_t size() const override { return size_; }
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

// Splits an absolute path into its components ("." and empty ones dropped).
void appendComponents(std::deque<std::string>& components, const std::string& path, bool atFront) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = slash + 1;
  }
  if (atFront) {
    components.insert(components.begin(), parts.begin(), parts.end());
  } else {
    components.insert(components.end(), parts.begin(), parts.end());
  }
}

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string joined(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// Every symbolic link of an absolute path resolved, one component at a time (a link's target
// takes its place; an absolute target starts again at "/"). From the first component that
// does not exist on, the rest is taken as written, ".." removing the component before it.
// ELOOP after 40 links, as the kernel counts.
FileResult<std::string> resolveComponents(const std::string& path) {
  std::deque<std::string> pending;
  appendComponents(pending, path, false);
  std::string current = "/";
  int links = 0;
  bool missing = false;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == "..") {
      current = parentOf(current);
      continue;
    }
    const std::string candidate = joined(current, part);
    if (missing) {
      current = candidate;
      continue;
    }
    struct stat info {};
    if (::lstat(candidate.c_str(), &info) != 0) {
      missing = true;
      current = candidate;
      continue;
    }
    if (!S_ISLNK(info.st_mode)) {
      current = candidate;
      continue;
    }
    if (++links > 40) return FileResult<std::string>::failed(FileStatus::failure(ELOOP, "resolve", path));
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(candidate.c_str(), target.data(), target.size());
    if (length < 0) return FileResult<std::string>::failed(FileStatus::failure(errno, "readlink", candidate));
    target.resize(static_cast<std::size_t>(length));
    if (target.starts_with('/')) current = "/";
    appendComponents(pending, target, true);
  }
  return FileResult<std::string>::of(current);
}

bool inside(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

// Copies a regular file's bytes with copy_file_range (blocks shared where the file system
// can), falling back to reads and writes; the error number of the step that failed, or 0. A
// full volume reports ENOSPC here, where a partial sendfile in std::filesystem's copy reports
// only EIO.
int copyFileContent(const std::string& from, const std::string& to, mode_t mode) {
  Descriptor in(openContent(from, O_RDONLY));
  if (!in.valid()) return errno;
  struct stat info {};
  if (const int error = notRegular(in.get(), info)) return error;
  Descriptor out(openRetrying(to, O_WRONLY | O_CREAT | O_EXCL, mode & 07777));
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

// Copies a file, a symbolic link (as a link) or a directory with everything in it; the error
// number of the first step that failed, or 0. Other kinds of item (FIFOs, sockets, devices)
// are not copied: ENXIO.
int copyTree(const std::string& from, const std::string& to) {
  struct stat info {};
  if (::lstat(from.c_str(), &info) != 0) return errno;
  if (S_ISLNK(info.st_mode)) {
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(from.c_str(), target.data(), target.size());
    if (length < 0) return errno;
    target.resize(static_cast<std::size_t>(length));
    return ::symlink(target.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  if (S_ISREG(info.st_mode)) return copyFileContent(from, to, info.st_mode);
  if (!S_ISDIR(info.st_mode)) return ENXIO;
  if (::mkdir(to.c_str(), info.st_mode & 07777) != 0) return errno;
  DIR* directory = ::opendir(from.c_str());
  if (!directory) return errno;
  int error = 0;
  errno = 0;
  while (dirent* entry = ::readdir(directory)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    error = copyTree(from + "/" + std::string(name), to + "/" + std::string(name));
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

ItemKind FileManagerPosix::itemKind(const std::string& path) {
  if (unusable(path)) return ItemKind::None;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return ItemKind::None;
  return S_ISDIR(info.st_mode) ? ItemKind::Directory : ItemKind::File;
}

FileResult<ItemAttributes> FileManagerPosix::attributesOfItem(const std::string& path) {
  if (unusable(path)) return FileResult<ItemAttributes>::failed(failure("lstat", path, EINVAL));
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return FileResult<ItemAttributes>::failed(failure("lstat", path));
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

FileStatus FileManagerPosix::createDirectory(const std::string& path, IntermediateDirectories intermediates) {
  if (unusable(path)) return failure("mkdir", path, EINVAL);
  if (intermediates == IntermediateDirectories::No) {
    if (::mkdir(path.c_str(), 0777) != 0) return failure("mkdir", path);
    return FileStatus::success();
  }
  // Each ancestor in turn, so that the error number is the one of the step that failed.
  std::string prefix;
  const fs::path whole = fs::path(path).lexically_normal();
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

FileStatus FileManagerPosix::createFile(const std::string& path) {
  if (unusable(path)) return failure("create", path, EINVAL);
  Descriptor fd(openRetrying(path, O_WRONLY | O_CREAT | O_EXCL, 0666));
  if (!fd.valid()) return failure("create", path);
  if (fd.close() != 0) return failure("close", path);
  return FileStatus::success();
}

FileStatus FileManagerPosix::removeItem(const std::string& path) {
  if (unusable(path)) return failure("remove", path, EINVAL);
  struct stat info {};
  // remove_all succeeds on a missing path; a removal of nothing is a failure here.
  if (::lstat(path.c_str(), &info) != 0) return failure("remove", path);
  std::error_code error;
  fs::remove_all(path, error);
  if (error) return failure("remove", path, error);
  return FileStatus::success();
}

FileResult<std::vector<std::string>> FileManagerPosix::contentsOfDirectory(const std::string& path) {
  using Result = FileResult<std::vector<std::string>>;
  if (unusable(path)) return Result::failed(failure("opendir", path, EINVAL));
  DIR* directory = ::opendir(path.c_str());
  if (!directory) return Result::failed(failure("opendir", path));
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

FileStatus FileManagerPosix::copyItem(const std::string& from, const std::string& to) {
  if (unusable(from)) return failure("copy", from, EINVAL);
  if (unusable(to)) return failure("copy", to, EINVAL);
  struct stat info {};
  if (::lstat(from.c_str(), &info) != 0) return failure("copy", from);
  if (::lstat(to.c_str(), &info) == 0) return failure("copy", to, EEXIST);
  if (const int error = copyTree(from, to)) {
    std::error_code ignored;
    fs::remove_all(to, ignored);
    return failure("copy", to, error);
  }
  return FileStatus::success();
}

FileStatus FileManagerPosix::moveItem(const std::string& from, const std::string& to, ExistingTarget existing) {
  if (unusable(from)) return failure("rename", from, EINVAL);
  if (unusable(to)) return failure("rename", to, EINVAL);
  int error = 0;
  if (existing == ExistingTarget::Replace) {
    if (::rename(from.c_str(), to.c_str()) == 0) return FileStatus::success();
    error = errno;
  } else {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return FileStatus::success();
    error = errno;
    if (error == EINVAL && lexicallyInside(to, from)) return failure("rename", to, EINVAL);
    if (error == ENOSYS || error == EINVAL) {
      // A file system without no-replace renames: test, then rename.
      struct stat info {};
      if (::lstat(to.c_str(), &info) == 0) return failure("rename", to, EEXIST);
      if (::rename(from.c_str(), to.c_str()) == 0) return FileStatus::success();
      error = errno;
    }
  }
  if (error != EXDEV) return failure("rename", from, error);

  // Another volume: copy beside the target, put the copy in place, then remove the source.
  const fs::path target(to);
  std::string staging = (target.parent_path() / ("." + target.filename().string() + ".moving")).string();
  std::error_code ignored;
  fs::remove_all(staging, ignored);
  if (FileStatus copied = copyItem(from, staging); !copied) return copied;
  const int placed = existing == ExistingTarget::Replace
                         ? ::rename(staging.c_str(), to.c_str())
                         : ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (placed != 0) {
    const int placeError = errno;
    fs::remove_all(staging, ignored);
    return failure("rename", to, placeError);
  }
  return removeItem(from);
}

FileResult<Bytes> FileManagerPosix::readFile(const std::string& path, std::uint64_t offset,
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

FileResult<std::uint64_t> FileManagerPosix::truncateFile(const std::string& path, std::uint64_t length) {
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

FileResult<std::uint64_t> FileManagerPosix::writeFile(const std::string& path, const Bytes& data, WriteMode mode) {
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
  FileResult<std::string> resolvedRoot = resolveComponents(root);
  if (!resolvedRoot.ok()) return resolvedRoot;
  FileResult<std::string> resolved = Result::failed(FileStatus());
  std::string lexical = fs::path(path).lexically_normal().string();
  while (lexical.size() > 1 && lexical.back() == '/') lexical.pop_back();
  if (finalLink == FinalLink::Keep && lexical != "/") {
    // The parent resolved, the name kept: the link itself is what the caller acts on.
    resolved = resolveComponents(parentOf(lexical));
    if (resolved.ok()) resolved.value = joined(*resolved.value, lexical.substr(lexical.rfind('/') + 1));
  } else {
    resolved = resolveComponents(lexical);
  }
  if (!resolved.ok()) return resolved;
  if (!inside(*resolved.value, *resolvedRoot.value)) return Result::failed(failure("resolve", path, EXDEV));
  return resolved;
}

FileResult<std::shared_ptr<ReadableFile>> FileManagerPosix::openFileForReading(const std::string& path) {
  using Result = FileResult<std::shared_ptr<ReadableFile>>;
  if (unusable(path)) return Result::failed(failure("open", path, EINVAL));
  const int fd = openContent(path, O_RDONLY);
  if (fd < 0) return Result::failed(failure("open", path));
  struct stat info {};
  if (const int error = notRegular(fd, info)) {
    ::close(fd);
    return Result::failed(failure("read", path, error));
  }
  // Reads wait for the storage from here on, as reads of regular files do.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return Result::of(std::make_shared<PosixReadableFile>(fd, static_cast<std::uint64_t>(info.st_size), path));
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

void syncDirectoryOf(const std::string& path) {
  Descriptor directory(openRetrying(parentOf(path), O_RDONLY | O_DIRECTORY));
  if (directory.valid()) ::fsync(directory.get());
}

}  // namespace

FileManagerPosix::FileManagerPosix() = default;

FileManagerPosix::FileManagerPosix(const std::string& appendJournalDirectory)
    : appendJournal_(std::make_unique<AppendJournal>(appendJournalDirectory)) {}

FileManagerPosix::~FileManagerPosix() = default;

FileResult<std::uint64_t> FileManagerPosix::writeFileAt(const std::string& path, const Bytes& data,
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
      ::unlink(path.c_str());
      return Result::failed(failure("write", path, error));
    }
    if (made.close() != 0) {
      const int error = errno;
      ::unlink(path.c_str());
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
      record = appendJournal_->begin(fd.get(), path, oldLength, position + data.size());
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
  const fs::path target(path);
  std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  Descriptor next(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!next.valid()) return Result::failed(failure("open", temporary));
  auto fail = [&](std::string_view operation, int error) {
    ::unlink(temporary.c_str());
    return Result::failed(failure(operation, path, error));
  };
  if (::fchmod(next.get(), info.st_mode & 07777) != 0) return fail("chmod", errno);
  if (!copyPrefix(fd.get(), next.get(), position)) return fail("copy", errno);
  std::uint64_t written = 0;
  if (!writeAll(next.get(), data, written)) return fail("write", errno);
  copyUserAttributes(fd.get(), next.get());
  if (::fsync(next.get()) != 0) return fail("fsync", errno);
  if (next.close() != 0) return fail("close", errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("rename", errno);
  syncDirectoryOf(path);
  return Result::of(written);
}

FileStatus FileManagerPosix::writeFileAtomically(const std::string& path, const Bytes& data) {
  if (unusable(path)) return failure("open", path, EINVAL);
  const fs::path target(path);
  std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  Descriptor fd(::mkstemp(temporary.data()));
  if (!fd.valid()) return failure("open", temporary);
  auto fail = [&](std::string_view operation, int error) {
    ::unlink(temporary.c_str());
    return failure(operation, path, error);
  };
  if (::fchmod(fd.get(), 0644) != 0) return fail("chmod", errno);
  std::uint64_t written = 0;
  if (!writeAll(fd.get(), data, written)) return fail("write", errno);
  if (::fsync(fd.get()) != 0) return fail("fsync", errno);
  if (fd.close() != 0) return fail("close", errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("rename", errno);
  return FileStatus::success();
}

std::optional<std::uint64_t> FileManagerPosix::freeSpace(const std::string& path) {
  if (unusable(path)) return std::nullopt;
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

FileStatus FileManagerPosix::setExcludedFromBackup(const std::string& path, bool excluded) {
  if (unusable(path)) return failure("setxattr", path, EINVAL);
  if (excluded) {
    if (::setxattr(path.c_str(), kBackupAttribute, kExcludedValue, sizeof kExcludedValue - 1, 0) != 0) {
      return failure("setxattr", path);
    }
    return FileStatus::success();
  }
  if (::removexattr(path.c_str(), kBackupAttribute) != 0) {
    const int error = errno;
    // Not set, or not settable on this file system: either way the item is not excluded.
    if (error == ENODATA || error == ENOTSUP) {
      struct stat info {};
      if (::stat(path.c_str(), &info) != 0) return failure("removexattr", path);
      return FileStatus::success();
    }
    return failure("removexattr", path, error);
  }
  return FileStatus::success();
}

FileResult<bool> FileManagerPosix::isExcludedFromBackup(const std::string& path) {
  if (unusable(path)) return FileResult<bool>::failed(failure("getxattr", path, EINVAL));
  char value[16] = {};
  ssize_t size = ::getxattr(path.c_str(), kBackupAttribute, value, sizeof value);
  if (size < 0) {
    const int error = errno;
    if (error == ENODATA || error == ENOTSUP || error == ERANGE) {
      struct stat info {};
      if (::stat(path.c_str(), &info) != 0) return FileResult<bool>::failed(failure("getxattr", path));
      return FileResult<bool>::of(false);
    }
    return FileResult<bool>::failed(failure("getxattr", path, error));
  }
  return FileResult<bool>::of(std::string_view(value, static_cast<std::size_t>(size)) == kExcludedValue);
}

std::string FileManagerPosix::resolvingSymlinks(const std::string& path) {
  if (unusable(path)) return path;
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
