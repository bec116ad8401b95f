#pragma once
// The file manager on Linux: POSIX calls and std::filesystem, statvfs for free space, the
// freedesktop user.xdg.robots.backup extended attribute as the backup-exclusion flag, and
// the shared MIME database (through GIO's content types) for MIME types.

#include "platform/file_manager.h"

#include <memory>
#include <string>

namespace pelmora {

class AppendJournal;

class FileManagerPosix final : public FileManager {
 public:
  // Appends (writeFileAt at or past the end) are not journalled: a kill in the middle of one
  // leaves the file with part of the new bytes.
  FileManagerPosix();
  // Appends are journalled in `appendJournalDirectory` (see append_journal_posix.h), and what an
  // ended process left unfinished there is rolled back now, before anything else is written.
  explicit FileManagerPosix(const std::string& appendJournalDirectory);
  ~FileManagerPosix() override;

  // The extended attribute that marks an item as not to be backed up, and its value.
  static constexpr char kBackupAttribute[] = "user.xdg.robots.backup";
  static constexpr char kExcludedValue[] = "false";

  ItemKind itemKind(const ItemPath& path) override;
  FileResult<ItemAttributes> attributesOfItem(const ItemPath& path) override;
  FileStatus createDirectory(const ItemPath& path, IntermediateDirectories intermediates) override;
  FileStatus createFile(const ItemPath& path) override;
  FileStatus removeItem(const ItemPath& path) override;
  FileResult<std::vector<std::string>> contentsOfDirectory(const ItemPath& path) override;
  FileStatus copyItem(const ItemPath& from, const ItemPath& to) override;
  FileStatus moveItem(const ItemPath& from, const ItemPath& to, ExistingTarget existing) override;
  FileResult<std::string> resolvingSymlinksInside(const std::string& root, const std::string& path,
                                                  FinalLink finalLink) override;
  FileResult<std::shared_ptr<ReadableFile>> openFileForReading(const ItemPath& path,
                                                               KernelFiles kernelFiles = KernelFiles::Allow) override;
  FileResult<Bytes> readFile(const ItemPath& path, std::uint64_t offset,
                             std::optional<std::uint64_t> length) override;
  FileResult<std::uint64_t> truncateFile(const ItemPath& path, std::uint64_t length) override;
  FileResult<std::uint64_t> writeFile(const ItemPath& path, const Bytes& data, WriteMode mode) override;
  FileResult<std::uint64_t> writeFileAt(const ItemPath& path, const Bytes& data, std::uint64_t position) override;
  FileStatus writeFileAtomically(const ItemPath& path, const Bytes& data) override;
  std::optional<std::uint64_t> freeSpace(const ItemPath& path) override;
  FileStatus setExcludedFromBackup(const ItemPath& path, bool excluded) override;
  FileResult<bool> isExcludedFromBackup(const ItemPath& path) override;
  std::string resolvingSymlinks(const std::string& path) override;
  std::optional<std::string> typeIdentifierForExtension(const std::string& extension) override;
  std::optional<std::string> preferredMimeType(const std::string& typeIdentifier) override;

 private:
  std::unique_ptr<AppendJournal> appendJournal_;
};

}  // namespace pelmora
