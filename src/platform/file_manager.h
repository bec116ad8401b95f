#pragma once
// The file manager: the few file operations the services need of the system, on absolute
// local paths. Narrow on purpose: existence, attributes, directories, whole-item copy, move
// and removal, whole or ranged reads, writes, truncation, free space, the backup-exclusion
// flag and MIME types for file name extensions.
//
// Every failure is a FileStatus holding the system's error number (an errno value, compared
// through std::errc) and a readable description naming the operation and the path. Callers
// sort error numbers into their own error codes in one place (the file service does it in
// src/plugins/file/file_error.cc); nothing here throws.
//
// All operations may be called from any thread at the same time; the manager keeps no state
// between calls. Paths are taken as bytes: a path holding a NUL byte fails with EINVAL.
//
// A path is either one the host chose (made from a string), followed as the system follows
// it, or a page-supplied one confined below a root (ItemPath::below): the operation then
// reaches the item by descriptor through the confinement rule (platform/confined_path.h), so
// nothing it touches lies outside the root at that moment, whatever is linked or renamed
// meanwhile. Through a confined path a link that leads out fails with EXDEV, a refused link
// with ELOOP.

#include "pelmora/json.h"
#include "platform/confined_path.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace pelmora {

// The outcome of one file operation: success, or the error number and its description.
class FileStatus {
 public:
  FileStatus() = default;
  static FileStatus success() { return FileStatus(); }
  // A failure with `errnum`, described as "<operation> <path>: <strerror text>".
  static FileStatus failure(int errnum, std::string_view operation, std::string_view path) {
    FileStatus status;
    status.errno_ = errnum == 0 ? EIO : errnum;
    status.operation_ = std::string(operation);
    status.description_ = std::string(operation);
    if (!path.empty()) status.description_.append(" ").append(path);
    status.description_.append(": ").append(std::generic_category().message(status.errno_));
    return status;
  }

  // A failure whose reason the system's error text would not tell: "<operation> <path>: <reason>".
  static FileStatus failure(int errnum, std::string_view operation, std::string_view path, std::string_view reason) {
    FileStatus status = failure(errnum, operation, path);
    status.description_ = std::string(operation);
    if (!path.empty()) status.description_.append(" ").append(path);
    status.description_.append(": ").append(reason);
    return status;
  }

  bool ok() const { return errno_ == 0; }
  explicit operator bool() const { return ok(); }
  // The error number (0 on success).
  int errnoValue() const { return errno_; }
  bool is(std::errc condition) const { return errno_ == static_cast<int>(condition); }
  // The system call or step that failed ("open", "read", "rename", ...); "" on success.
  const std::string& operation() const { return operation_; }
  // "" on success.
  const std::string& description() const { return description_; }

 private:
  int errno_ = 0;
  std::string operation_;
  std::string description_;
};

// A value, or the failure that prevented it.
template <typename T>
struct FileResult {
  std::optional<T> value;
  FileStatus status;

  static FileResult of(T v) { return FileResult{std::move(v), FileStatus::success()}; }
  static FileResult failed(FileStatus s) { return FileResult{std::nullopt, std::move(s)}; }
  bool ok() const { return value.has_value(); }
};

// What lies at a path, following symbolic links.
enum class ItemKind { None, File, Directory };

// The type of an item itself (a final symbolic link is not followed).
enum class ItemType { Regular, Directory, SymbolicLink, Other };

struct ItemAttributes {
  ItemType type = ItemType::Other;
  std::uint64_t size = 0;
  // Seconds since 1970-01-01 00:00 UTC, fractions kept; none when the system reports none.
  std::optional<double> modificationTime;
};

enum class IntermediateDirectories { No, Create };

// A path an operation takes: see ItemPath in platform/confined_path.h.

// A regular file opened for reading; closed when the last owner lets it go. Reads at any
// offset, from any thread.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // The size when the file was opened.
  virtual std::uint64_t size() const = 0;
  // Up to `length` bytes from `offset` into `buffer`; 0 at or past the end.
  virtual FileResult<std::size_t> readAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t length) = 0;
  // The open file's descriptor (read only), for handing the file itself to another process,
  // which reads it by position; -1 where the file has none. It stays the file's.
  virtual int descriptor() const { return -1; }
};

class FileManager {
 public:
  virtual ~FileManager() = default;

  // Whether something is at `path` and whether it is a directory, following symbolic links.
  // Anything that is not a directory counts as a file; an unreachable path counts as None.
  virtual ItemKind itemKind(const ItemPath& path) = 0;

  // Type, size and modification time of the item itself (lstat).
  virtual FileResult<ItemAttributes> attributesOfItem(const ItemPath& path) = 0;

  // Creates a directory. With IntermediateDirectories::Create missing parents are made too
  // and an existing directory counts as success; without, the parent must exist and an
  // existing item fails with EEXIST.
  virtual FileStatus createDirectory(const ItemPath& path, IntermediateDirectories intermediates) = 0;

  // Creates an empty regular file; fails with EEXIST when anything is already there.
  virtual FileStatus createFile(const ItemPath& path) = 0;

  // Removes the item with everything under it. A symbolic link is removed, not followed.
  virtual FileStatus removeItem(const ItemPath& path) = 0;

  // The names in a directory, hidden names included, "." and ".." never, in the order the
  // system lists them.
  virtual FileResult<std::vector<std::string>> contentsOfDirectory(const ItemPath& path) = 0;

  // Copies a file, or a directory with everything in it, to `to`, which must not exist
  // (EEXIST otherwise). Symbolic links are copied as links. When the copy fails part way the
  // partial target is removed again, so a failed copy leaves nothing behind.
  virtual FileStatus copyItem(const ItemPath& from, const ItemPath& to) = 0;

  // Moves (renames) an item to `to`. With ExistingTarget::Refuse `to` must not exist (EEXIST
  // otherwise). With ExistingTarget::Replace an existing file, or an empty directory when
  // moving a directory, is replaced in one step, so that a failed move leaves both items as
  // they were (a non-empty directory fails with ENOTEMPTY, a kind mismatch with EISDIR or
  // ENOTDIR). Moving a directory into its own subtree fails with EINVAL. Across file systems
  // the item is copied and then removed.
  enum class ExistingTarget { Refuse, Replace };
  virtual FileStatus moveItem(const ItemPath& from, const ItemPath& to, ExistingTarget existing) = 0;

  // Where `path` (lexically below `root`) leads by the confinement rule with links followed
  // inside (LinkRule::FollowInside): `root` joined with the components walked, the final link
  // followed or kept. A path that leads out fails with EXDEV, a link loop with ELOOP, a missing
  // folder on the way with ENOENT. This names an item (in answers, in messages); it is never a
  // check to act on later: an operation is given ItemPath::below and resolves by itself.
  virtual FileResult<std::string> resolvingSymlinksInside(const std::string& root, const std::string& path,
                                                          FinalLink finalLink) = 0;

  // Opens a regular file for reading, without blocking: a FIFO, a socket or a device fails
  // with ENXIO (operation "read"), a directory with EISDIR (operation "read"), and a missing
  // file names the operation "open". A source to be copied elsewhere refuses the files a
  // kernel file system makes up (/proc, /sys) with ENXIO too (KernelFiles::Refuse).
  virtual FileResult<std::shared_ptr<ReadableFile>> openFileForReading(const ItemPath& path,
                                                                       KernelFiles kernelFiles = KernelFiles::Allow) = 0;

  // Reads up to `length` bytes from `offset` (all bytes from `offset` to the end when
  // `length` is none). Fewer bytes come back when the file ends first; an offset at or past
  // the end gives no bytes. A failure to open names the operation "open"; a failure after
  // the file was opened names "read". Only regular files are read (see openFileForReading).
  virtual FileResult<Bytes> readFile(const ItemPath& path, std::uint64_t offset,
                                     std::optional<std::uint64_t> length) = 0;

  // Opens an existing file for writing (never creating it), cuts or extends it with zero bytes
  // to `length`, flushes it to storage and closes it. Answers the new length. Only regular
  // files: anything else fails with ENXIO (operation "ftruncate") before it could block.
  virtual FileResult<std::uint64_t> truncateFile(const ItemPath& path, std::uint64_t length) = 0;

  // Writes all of `data` to the file, appending or replacing its content, creating it when
  // missing. Answers the number of bytes written, which is data.size() on success. On a
  // failure part way the bytes already written stay in the file.
  enum class WriteMode { Replace, Append };
  virtual FileResult<std::uint64_t> writeFile(const ItemPath& path, const Bytes& data, WriteMode mode) = 0;

  // Replaces the file's content from `position` on with `data`, so that a failure or a kill at
  // any moment leaves the old content or the new one, never a mix:
  //   - position before the end: the new file is built beside the old one (the kept prefix
  //     copied, then the data), flushed to storage, and renamed over it; mode, owner-settable
  //     extended attributes and the name stay;
  //   - position at or past the end: the data is written in place (past the end after zero
  //     bytes); on a failure the file is cut back to its old length, and where the backend
  //     journals appends, a kill or a power loss part way is undone at the next start;
  //   - a missing file is created holding just the data (no zero bytes before it);
  //   - empty data cuts the file at `position` (a missing file stays missing; answers 0).
  // Answers the number of bytes written. Only regular files (ENXIO otherwise, operation
  // "open"); a position the file cannot reach fails with EFBIG.
  virtual FileResult<std::uint64_t> writeFileAt(const ItemPath& path, const Bytes& data, std::uint64_t position) = 0;

  // Replaces the file's content with `data` atomically: readers see the old content or the
  // new one, never a part. Nothing is left behind on failure.
  virtual FileStatus writeFileAtomically(const ItemPath& path, const Bytes& data) = 0;

  // Free bytes for an unprivileged writer on the volume holding `path`; none when unknown.
  virtual std::optional<std::uint64_t> freeSpace(const ItemPath& path) = 0;

  // The backup-exclusion flag of an item (on Linux the user.xdg.robots.backup extended
  // attribute). Setting it on a file system without user extended attributes fails with
  // ENOTSUP; clearing it there succeeds, since nothing can be excluded on it.
  virtual FileStatus setExcludedFromBackup(const ItemPath& path, bool excluded) = 0;
  virtual FileResult<bool> isExcludedFromBackup(const ItemPath& path) = 0;

  // `path` with every symbolic link resolved and "." and ".." removed; the part that does not
  // exist is kept as written (after the same lexical clean-up).
  virtual std::string resolvingSymlinks(const std::string& path) = 0;

  // The system's type identifier for a file name extension (without the dot), none when the
  // system knows no type for it; and the preferred MIME type of a type identifier.
  virtual std::optional<std::string> typeIdentifierForExtension(const std::string& extension) = 0;
  virtual std::optional<std::string> preferredMimeType(const std::string& typeIdentifier) = 0;
};

// Forwards every call to another file manager, so that a test double overrides only what it
// needs (see tests/fakes/failing_file_manager.h).
class FileManagerWrapper : public FileManager {
 public:
  explicit FileManagerWrapper(FileManager& target) : target_(target) {}

  ItemKind itemKind(const ItemPath& path) override { return target_.itemKind(path); }
  FileResult<ItemAttributes> attributesOfItem(const ItemPath& path) override {
    return target_.attributesOfItem(path);
  }
  FileStatus createDirectory(const ItemPath& path, IntermediateDirectories intermediates) override {
    return target_.createDirectory(path, intermediates);
  }
  FileStatus createFile(const ItemPath& path) override { return target_.createFile(path); }
  FileStatus removeItem(const ItemPath& path) override { return target_.removeItem(path); }
  FileResult<std::vector<std::string>> contentsOfDirectory(const ItemPath& path) override {
    return target_.contentsOfDirectory(path);
  }
  FileStatus copyItem(const ItemPath& from, const ItemPath& to) override { return target_.copyItem(from, to); }
  FileStatus moveItem(const ItemPath& from, const ItemPath& to, ExistingTarget existing) override {
    return target_.moveItem(from, to, existing);
  }
  FileResult<std::string> resolvingSymlinksInside(const std::string& root, const std::string& path,
                                                  FinalLink finalLink) override {
    return target_.resolvingSymlinksInside(root, path, finalLink);
  }
  FileResult<std::shared_ptr<ReadableFile>> openFileForReading(const ItemPath& path,
                                                               KernelFiles kernelFiles = KernelFiles::Allow) override {
    return target_.openFileForReading(path, kernelFiles);
  }
  FileResult<Bytes> readFile(const ItemPath& path, std::uint64_t offset,
                             std::optional<std::uint64_t> length) override {
    return target_.readFile(path, offset, length);
  }
  FileResult<std::uint64_t> truncateFile(const ItemPath& path, std::uint64_t length) override {
    return target_.truncateFile(path, length);
  }
  FileResult<std::uint64_t> writeFile(const ItemPath& path, const Bytes& data, WriteMode mode) override {
    return target_.writeFile(path, data, mode);
  }
  FileResult<std::uint64_t> writeFileAt(const ItemPath& path, const Bytes& data, std::uint64_t position) override {
    return target_.writeFileAt(path, data, position);
  }
  FileStatus writeFileAtomically(const ItemPath& path, const Bytes& data) override {
    return target_.writeFileAtomically(path, data);
  }
  std::optional<std::uint64_t> freeSpace(const ItemPath& path) override { return target_.freeSpace(path); }
  FileStatus setExcludedFromBackup(const ItemPath& path, bool excluded) override {
    return target_.setExcludedFromBackup(path, excluded);
  }
  FileResult<bool> isExcludedFromBackup(const ItemPath& path) override {
    return target_.isExcludedFromBackup(path);
  }
  std::string resolvingSymlinks(const std::string& path) override { return target_.resolvingSymlinks(path); }
  std::optional<std::string> typeIdentifierForExtension(const std::string& extension) override {
    return target_.typeIdentifierForExtension(extension);
  }
  std::optional<std::string> preferredMimeType(const std::string& typeIdentifier) override {
    return target_.preferredMimeType(typeIdentifier);
  }

 protected:
  FileManager& target() { return target_; }

 private:
  FileManager& target_;
};

}  // namespace pelmora
