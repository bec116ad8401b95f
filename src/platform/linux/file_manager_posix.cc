#include "platform/linux/file_manager_posix.h"

#include <gio/gio.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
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
  std::error_code error;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) {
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
  Descriptor fd(openRetrying(path, O_RDONLY));
  if (!fd.valid()) return FileResult<Bytes>::failed(failure("open", path));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return FileResult<Bytes>::failed(failure("read", path));
  if (S_ISDIR(info.st_mode)) return FileResult<Bytes>::failed(failure("read", path, EISDIR));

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
  std::uint8_t buffer[64 * 1024];
  while (!length || bytes.size() < *length) {
    std::size_t want = sizeof buffer;
    if (length) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *length - bytes.size()));
    ssize_t count = ::pread(fd.get(), buffer, want, static_cast<off_t>(position));
    if (count < 0) {
      if (errno == EINTR) continue;
      return FileResult<Bytes>::failed(failure("read", path));
    }
    if (count == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + count);
    position += static_cast<std::uint64_t>(count);
  }
  return FileResult<Bytes>::of(std::move(bytes));
}

FileResult<std::uint64_t> FileManagerPosix::truncateFile(const std::string& path, std::uint64_t length) {
  using Result = FileResult<std::uint64_t>;
  if (unusable(path)) return Result::failed(failure("open", path, EINVAL));
  Descriptor fd(openRetrying(path, O_WRONLY));
  if (!fd.valid()) return Result::failed(failure("open", path));
  if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return Result::failed(failure("ftruncate", path, EFBIG));
  }
  int result;
  do {
    result = ::ftruncate(fd.get(), static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  if (result != 0) return Result::failed(failure("ftruncate", path));
  // Special files (a terminal, a pipe) cannot be synchronised; that is no failure of ours.
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return Result::failed(failure("fsync", path));
  if (fd.close() != 0) return Result::failed(failure("close", path));
  return Result::of(length);
}

FileResult<std::uint64_t> FileManagerPosix::writeFile(const std::string& path, const Bytes& data, WriteMode mode) {
  using Result = FileResult<std::uint64_t>;
  if (unusable(path)) return Result::failed(failure("open", path, EINVAL));
  const int flags = O_WRONLY | O_CREAT | (mode == WriteMode::Append ? O_APPEND : O_TRUNC);
  Descriptor fd(openRetrying(path, flags, 0666));
  if (!fd.valid()) return Result::failed(failure("open", path));
  std::uint64_t written = 0;
  if (!writeAll(fd.get(), data, written)) return Result::failed(failure("write", path));
  if (fd.close() != 0) return Result::failed(failure("close", path));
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
