/*
 * Lets tests make chosen file operations fail with a given errno while the rest go on to
 * FileManagerWrapper. Tests arm an operation through fail or failAt; each overridden file call
 * then asks take first, and returns the failure it hands back or forwards to the base class.
 * Arming, call counts and the free space override are shared state under lock_, which is released
 * before a call is forwarded. Free space goes its own way: it has an override value instead of an
 * armed failure, and its calls are not counted.
 */
#include "fakes/failing_file_manager.h"

namespace pelmora::testing {

namespace {

// Gives the step name a failure reports when the test names none. Write and WriteAtomically share
// "write", so the step alone does not tell them apart.
const char* defaultStep(FileOperation operation) {
  switch (operation) {
    case FileOperation::ItemKind:
      return "stat";
    case FileOperation::Attributes:
      return "lstat";
    case FileOperation::CreateDirectory:
      return "mkdir";
    case FileOperation::CreateFile:
      return "create";
    case FileOperation::Remove:
      return "remove";
    case FileOperation::List:
      return "opendir";
    case FileOperation::Copy:
      return "copy";
    case FileOperation::Move:
      return "rename";
    case FileOperation::Read:
      return "read";
    case FileOperation::Truncate:
      return "ftruncate";
    case FileOperation::Write:
      return "write";
    case FileOperation::WriteAtomically:
      return "write";
    case FileOperation::SetExcludedFromBackup:
      return "setxattr";
    case FileOperation::IsExcludedFromBackup:
      return "getxattr";
  }
  // Reached only by a value that matches no case above.
  return "call";
}

}  // namespace

// Holds one failure per operation, so arming again replaces the earlier one, including one set by
// failAt. Without `times` the failure stays until it is cleared.
void FailingFileManager::fail(FileOperation operation, int errnum, std::optional<int> times, std::string step) {
  std::lock_guard guard(lock_);
  armed_[operation] = Armed{errnum, times, step.empty() ? defaultStep(operation) : std::move(step), ""};
}

// Fails only calls whose path ends with `pathSuffix`, with no limit on how often. Calls on other
// paths are forwarded but still counted.
void FailingFileManager::failAt(FileOperation operation, std::string pathSuffix, int errnum) {
  std::lock_guard guard(lock_);
  armed_[operation] = Armed{errnum, std::nullopt, defaultStep(operation), std::move(pathSuffix)};
}

void FailingFileManager::clear(FileOperation operation) {
  std::lock_guard guard(lock_);
  armed_.erase(operation);
}

// Call counts survive this, so a test that clears midway must compare against an earlier count.
void FailingFileManager::clearAll() {
  std::lock_guard guard(lock_);
  armed_.clear();
  overrideFreeSpace_ = false;
}

// An empty optional is an override too: freeSpace then answers with no value. That is why a
// separate flag, not freeSpace_ itself, says whether to forward.
void FailingFileManager::setFreeSpace(std::optional<std::uint64_t> bytes) {
  std::lock_guard guard(lock_);
  overrideFreeSpace_ = true;
  freeSpace_ = bytes;
}

void FailingFileManager::forwardFreeSpace() {
  std::lock_guard guard(lock_);
  overrideFreeSpace_ = false;
}

// Counts failed and forwarded calls alike; an operation not yet called gives 0.
int FailingFileManager::calls(FileOperation operation) const {
  std::lock_guard guard(lock_);
  auto found = calls_.find(operation);
  return found == calls_.end() ? 0 : found->second;
}

// Counts the call, then returns the failure to report, or nullopt when the caller should forward.
// A path that does not match leaves the remaining count untouched.
std::optional<FileStatus> FailingFileManager::take(FileOperation operation, const std::string& path) {
  std::lock_guard guard(lock_);
  ++calls_[operation];
  auto found = armed_.find(operation);
  if (found == armed_.end()) return std::nullopt;
  Armed& armed = found->second;
  if (!path.ends_with(armed.pathSuffix)) return std::nullopt;
  // Built before the erase below, which would leave `armed` dangling.
  FileStatus status = FileStatus::failure(armed.errnum, armed.step, path);
  // With `times` 2, the first match leaves 1, the second reaches 0 and disarms, and the third call
  // is forwarded. A `times` of 0 still fails once, since the check follows the decrement.
  if (armed.remaining && --*armed.remaining <= 0) armed_.erase(found);
  return status;
}

ItemKind FailingFileManager::itemKind(const ItemPath& path) {
  // The return type has no room for an error, so the armed errno and step are dropped and the item
  // looks absent.
  if (take(FileOperation::ItemKind, path.path)) return ItemKind::None;
  return FileManagerWrapper::itemKind(path);
}

FileResult<ItemAttributes> FailingFileManager::attributesOfItem(const ItemPath& path) {
  if (auto failure = take(FileOperation::Attributes, path.path)) return FileResult<ItemAttributes>::failed(*failure);
  return FileManagerWrapper::attributesOfItem(path);
}

FileStatus FailingFileManager::createDirectory(const ItemPath& path, IntermediateDirectories intermediates) {
  if (auto failure = take(FileOperation::CreateDirectory, path.path)) return *failure;
  return FileManagerWrapper::createDirectory(path, intermediates);
}

FileStatus FailingFileManager::createFile(const ItemPath& path) {
  if (auto failure = take(FileOperation::CreateFile, path.path)) return *failure;
  return FileManagerWrapper::createFile(path);
}

FileStatus FailingFileManager::removeItem(const ItemPath& path) {
  if (auto failure = take(FileOperation::Remove, path.path)) return *failure;
  return FileManagerWrapper::removeItem(path);
}

FileResult<std::vector<std::string>> FailingFileManager::contentsOfDirectory(const ItemPath& path) {
  if (auto failure = take(FileOperation::List, path.path)) return FileResult<std::vector<std::string>>::failed(*failure);
  return FileManagerWrapper::contentsOfDirectory(path);
}

FileStatus FailingFileManager::copyItem(const ItemPath& from, const ItemPath& to) {
  // Matched and reported by the destination; a suffix of the source path has no effect. moveItem
  // does the same.
  if (auto failure = take(FileOperation::Copy, to.path)) return *failure;
  return FileManagerWrapper::copyItem(from, to);
}

FileStatus FailingFileManager::moveItem(const ItemPath& from, const ItemPath& to, ExistingTarget existing) {
  if (auto failure = take(FileOperation::Move, to.path)) return *failure;
  return FileManagerWrapper::moveItem(from, to, existing);
}

FileResult<Bytes> FailingFileManager::readFile(const ItemPath& path, std::uint64_t offset,
                                               std::optional<std::uint64_t> length) {
  if (auto failure = take(FileOperation::Read, path.path)) return FileResult<Bytes>::failed(*failure);
  return FileManagerWrapper::readFile(path, offset, length);
}

FileResult<std::uint64_t> FailingFileManager::truncateFile(const ItemPath& path, std::uint64_t length) {
  if (auto failure = take(FileOperation::Truncate, path.path)) return FileResult<std::uint64_t>::failed(*failure);
  return FileManagerWrapper::truncateFile(path, length);
}

FileResult<std::uint64_t> FailingFileManager::writeFile(const ItemPath& path, const Bytes& data, WriteMode mode) {
  if (auto failure = take(FileOperation::Write, path.path)) return FileResult<std::uint64_t>::failed(*failure);
  return FileManagerWrapper::writeFile(path, data, mode);
}

FileResult<std::uint64_t> FailingFileManager::writeFileAt(const ItemPath& path, const Bytes& data,
                                                          std::uint64_t position) {
  // Shares the Write entry with writeFile, so both draw on the same `times` and add to the same
  // count.
  if (auto failure = take(FileOperation::Write, path.path)) return FileResult<std::uint64_t>::failed(*failure);
  return FileManagerWrapper::writeFileAt(path, data, position);
}

FileResult<std::shared_ptr<ReadableFile>> FailingFileManager::openFileForReading(const ItemPath& path,
                                                                               KernelFiles kernelFiles) {
  // Opening counts as Read, together with readFile; an armed failure strikes at the open, and no
  // file object is handed out.
  if (auto failure = take(FileOperation::Read, path.path)) return FileResult<std::shared_ptr<ReadableFile>>::failed(*failure);
  return FileManagerWrapper::openFileForReading(path, kernelFiles);
}

FileStatus FailingFileManager::writeFileAtomically(const ItemPath& path, const Bytes& data) {
  if (auto failure = take(FileOperation::WriteAtomically, path.path)) return *failure;
  return FileManagerWrapper::writeFileAtomically(path, data);
}

std::optional<std::uint64_t> FailingFileManager::freeSpace(const ItemPath& path) {
  {
    // The inner block ends the lock before the call is forwarded.
    std::lock_guard guard(lock_);
    if (overrideFreeSpace_) return freeSpace_;
  }
  return FileManagerWrapper::freeSpace(path);
}

FileStatus FailingFileManager::setExcludedFromBackup(const ItemPath& path, bool excluded) {
  if (auto failure = take(FileOperation::SetExcludedFromBackup, path.path)) return *failure;
  return FileManagerWrapper::setExcludedFromBackup(path, excluded);
}

FileResult<bool> FailingFileManager::isExcludedFromBackup(const ItemPath& path) {
  if (auto failure = take(FileOperation::IsExcludedFromBackup, path.path)) return FileResult<bool>::failed(*failure);
  return FileManagerWrapper::isExcludedFromBackup(path);
}

}  // namespace pelmora::testing
