#pragma once
// A file manager that forwards to a real one and fails chosen operations on demand: a full
// disk on write, a denied removal, an input/output error while copying, a file system
// without extended attributes. A failure stays armed until cleared (or for a number of calls),
// so it also holds for the calls an operation makes in the background.

#include "platform/file_manager.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace pelmora::testing {

enum class FileOperation {
  ItemKind,
  Attributes,
  CreateDirectory,
  CreateFile,
  Remove,
  List,
  Copy,
  Move,
  Read,
  Truncate,
  Write,
  WriteAtomically,
  SetExcludedFromBackup,
  IsExcludedFromBackup,
};

class FailingFileManager final : public FileManagerWrapper {
 public:
  explicit FailingFileManager(FileManager& target) : FileManagerWrapper(target) {}

  // Makes `operation` fail with `errnum` for the next `times` calls (every call when none),
  // naming `step` as the failed system call ("open", "read", "write", ...; a default per
  // operation when empty). ItemKind failures report nothing at the path.
  void fail(FileOperation operation, int errnum, std::optional<int> times = std::nullopt, std::string step = {});
  // The same, only for calls on a path that ends with `pathSuffix` (for two paths: the target).
  void failAt(FileOperation operation, std::string pathSuffix, int errnum);
  void clear(FileOperation operation);
  void clearAll();
  // Replaces the free space the system reports (none: unknown); unset forwards again.
  void setFreeSpace(std::optional<std::uint64_t> bytes);
  void forwardFreeSpace();
  // Calls made of `operation` so far, failed ones included.
  int calls(FileOperation operation) const;

  ItemKind itemKind(const ItemPath& path) override;
  FileResult<ItemAttributes> attributesOfItem(const ItemPath& path) override;
  FileStatus createDirectory(const ItemPath& path, IntermediateDirectories intermediates) override;
  FileStatus createFile(const ItemPath& path) override;
  FileStatus removeItem(const ItemPath& path) override;
  FileResult<std::vector<std::string>> contentsOfDirectory(const ItemPath& path) override;
  FileStatus copyItem(const ItemPath& from, const ItemPath& to) override;
  FileStatus moveItem(const ItemPath& from, const ItemPath& to, ExistingTarget existing) override;
  FileResult<Bytes> readFile(const ItemPath& path, std::uint64_t offset,
                             std::optional<std::uint64_t> length) override;
  FileResult<std::uint64_t> truncateFile(const ItemPath& path, std::uint64_t length) override;
  FileResult<std::uint64_t> writeFile(const ItemPath& path, const Bytes& data, WriteMode mode) override;
  // Armed with Write, as writeFile; openFileForReading is armed with Read, as readFile.
  FileResult<std::uint64_t> writeFileAt(const ItemPath& path, const Bytes& data, std::uint64_t position) override;
  FileResult<std::shared_ptr<ReadableFile>> openFileForReading(const ItemPath& path,
                                                               KernelFiles kernelFiles = KernelFiles::Allow) override;
  FileStatus writeFileAtomically(const ItemPath& path, const Bytes& data) override;
  std::optional<std::uint64_t> freeSpace(const ItemPath& path) override;
  FileStatus setExcludedFromBackup(const ItemPath& path, bool excluded) override;
  FileResult<bool> isExcludedFromBackup(const ItemPath& path) override;

 private:
  struct Armed {
    int errnum = 0;
    std::optional<int> remaining;
    std::string step;
    std::string pathSuffix;
  };
  // The failure to report for this call of `operation`, if one is armed; counts the call.
  std::optional<FileStatus> take(FileOperation operation, const std::string& path);

  mutable std::mutex lock_;
  std::map<FileOperation, Armed> armed_;
  std::map<FileOperation, int> calls_;
  bool overrideFreeSpace_ = false;
  std::optional<std::uint64_t> freeSpace_;
};

}  // namespace pelmora::testing
