#pragma once
// PLMLocalFilesystem: a file system whose items live in a directory of the device, its root.
//
// Three texts describe an item: its full path (inside the file system, see filesystem_url.h),
// its local path (where the device stores it) and its file-system URL. The local path of a
// full path is the root joined with the full path after the query is cut off and "." and
// ".." are resolved; a full path that would climb above the root has no local path, and every
// operation refuses it with ENCODING_ERR (5). The file system rooted at "/" (the whole device)
// is no exception: its paths simply cannot climb above "/".
//
// Symbolic links are followed only while they stay inside the root: before an operation
// touches the storage, the local path is resolved link by link (FileManager::
// resolvingSymlinksInside), and a path that a link leads out of the root is refused like one
// that climbs above it, with ENCODING_ERR (5). Removal acts on a final link itself, so a link
// that points outside can still be removed. The operation then uses the resolved path, so a
// link planted between the check and the use can only ever change the final component, and
// content is opened only as a regular file, without blocking (a FIFO, a socket or a device is
// refused: NOT_READABLE_ERR (4) for reads, INVALID_MODIFICATION_ERR (9) for writes).
//
// Instances hold no state beyond their name, root and transformer; every operation goes to
// the storage afresh, through the platform's file manager, from any thread.

#include "platform/file_manager.h"
#include "plugins/file/file_system.h"

#include <optional>
#include <string>

namespace pelmora {

class PLMLocalFilesystem : public PLMFileSystem {
 public:
  // The metadata key of the backup-exclusion flag.
  static constexpr char kBackupExclusionKey[] = "com.apple.MobileBackup";

  // initWithName:root:. `root` is an absolute local path; a trailing "/" is dropped (except
  // for "/" itself). The file manager outlives the file system.
  PLMLocalFilesystem(std::string name, std::string root, FileManager& fileManager);

  const std::string& fsRoot() const { return fsRoot_; }

  // Path mapping.
  static std::string stripQueryParametersFromPath(const std::string& path);
  // None when the full path would leave the root (or holds a NUL byte).
  std::optional<std::string> filesystemPathForFullPath(const std::string& fullPath) const;
  // The full path of a local path inside the root ("" for the root itself); none outside it.
  // The root must be a whole leading part of the path: a root /x/Documents does not hold
  // /x/Documents-old. The root is also recognised with its symbolic links resolved, so a path
  // that went through realpath (a "file:" URL) still maps when the root lies behind a link.
  std::optional<std::string> fullPathForFileSystemPath(const std::string& path) const;
  // The item's local path after every link is resolved, when that stays inside the root; none
  // when the path leaves it (lexically or through a link). This is what other services use to
  // reach an item before they open it themselves.
  std::optional<std::string> confinedPathForURL(const PLMFilesystemURL& url, FinalLink finalLink = FinalLink::Follow);
  // The item as other services hand it to the file manager: confined below the root by the
  // file service's rule (links followed while they stay inside); none when it leaves the root.
  std::optional<ItemPath> itemForURL(const PLMFilesystemURL& url, FinalLink finalLink = FinalLink::Follow);
  // Opens the item as a regular file for reading (see FileManager::openFileForReading), inside
  // the root; a path that leaves it fails with EXDEV.
  FileResult<std::shared_ptr<ReadableFile>> openForReading(const PLMFilesystemURL& url,
                                                           KernelFiles kernelFiles = KernelFiles::Allow);
  // The URL of a full path, escaped as RFC 2396 asks; none for an absent full path.
  std::optional<PLMFilesystemURL> URLforFullPath(const std::optional<std::string>& fullPath) const;

  // The normalisation of requested paths (getFile); none when it would climb above the top.
  static std::optional<std::string> normalizePath(const std::string& path);
  // True when `dict` is a map holding a number (or a boolean) under `key`.
  static bool valueForKeyIsNumber(const Json& dict, const std::string& key);
  // Removes the item at a local path with everything under it.
  PLMPluginResult doRemove(const ItemPath& path);
  // False when `destination` is `source` itself or lies inside it (whole components).
  static bool canCopyMoveSrc(const std::string& source, const std::string& toDestination);
  // The MIME type for the path's extension, with the fallbacks "audio/mp4" (type identifier
  // holding "m4a-audio"), "audio/wav" (extension holding "wav") and "text/css" (extension
  // holding "css"); none for an absent path or an unknown extension.
  static std::optional<std::string> getMimeTypeFromPath(FileManager& fileManager,
                                                        const std::optional<std::string>& path);

  // PLMFileSystem.
  PLMPluginResult entryForLocalURI(const PLMFilesystemURL& url) override;
  PLMPluginResult getFileForURL(const PLMFilesystemURL& url, const std::optional<std::string>& requestedPath,
                                const Json& options) override;
  PLMPluginResult getParentForURL(const PLMFilesystemURL& url) override;
  PLMPluginResult setMetadataForURL(const PLMFilesystemURL& url, const Json& withObject) override;
  PLMPluginResult removeFileAtURL(const PLMFilesystemURL& url) override;
  PLMPluginResult recursiveRemoveFileAtURL(const PLMFilesystemURL& url) override;
  PLMPluginResult readEntriesAtURL(const PLMFilesystemURL& url) override;
  PLMPluginResult truncateFileAtURL(const PLMFilesystemURL& url, std::uint64_t atPosition) override;
  PLMPluginResult writeToFileAtURL(const PLMFilesystemURL& url, const Bytes& withData, bool append) override;
  // Old content or new, never a mix (FileManager::writeFileAt).
  PLMPluginResult writeToFileAtURLAtPosition(const PLMFilesystemURL& url, const Bytes& withData,
                                             std::uint64_t position) override;
  void copyFileToURL(const PLMFilesystemURL& url, const std::string& withName,
                     const std::shared_ptr<PLMFileSystem>& fromFileSystem, const PLMFilesystemURL& atURL, bool copy,
                     ResultCallback callback) override;
  // Synchronous: the callback runs before this returns.
  void readFileAtURL(const PLMFilesystemURL& url, std::int64_t start, std::int64_t end,
                     ReadCallback callback) override;
  // What readFileAtURL would read, as the file opened now and the range of it, for a byte buffer
  // result that the page reads from the file itself. None with the file error code when it
  // cannot be read; none with 0 for an empty range or an empty file (whose size may say nothing
  // of what it gives), which readFileAtURL reads.
  std::optional<PLMPluginResult::FileBytes> openFileRangeAtURL(const PLMFilesystemURL& url, std::int64_t start,
                                                               std::int64_t end, std::int32_t& errorCode);
  // Synchronous: the callback runs before this returns.
  void getFileMetadataForURL(const PLMFilesystemURL& url, ResultCallback callback) override;
  std::optional<Json> makeEntryForLocalURL(const PLMFilesystemURL& url) override;
  std::optional<Json> makeEntryForPath(const std::string& fullPath, bool isDirectory) override;

  bool supportsFilesystemPathForURL() const override { return true; }
  // The local path as written (not resolved), and only when it stays inside the root.
  std::optional<std::string> filesystemPathForURL(const PLMFilesystemURL& url) override;
  bool supportsURLforFilesystemPath() const override { return true; }
  std::optional<PLMFilesystemURL> URLforFilesystemPath(const std::string& path) override;

 private:
  // The local path of the URL as written, without looking at the storage.
  std::optional<std::string> lexicalPathForURL(const PLMFilesystemURL& url) const;
  // A local path as an item confined below the root (resolved again by the operation that
  // takes it); none (with a log line) when it leaves the root.
  std::optional<ItemPath> storagePath(const std::string& localPath, FinalLink finalLink = FinalLink::Follow);
  // Where a local path leads by the confinement rule, as a path (for comparing and naming,
  // never for opening); as written when it is not there; none when it leaves the root.
  std::optional<std::string> resolvedPath(const std::string& localPath, FinalLink finalLink = FinalLink::Follow);
  // A local path below the root as a confined item, without a look first.
  ItemPath itemBelowRoot(const std::string& localPath, FinalLink finalLink = FinalLink::Follow) const;
  // The local path of a child name of a local directory path.
  std::string childPath(const std::string& directory, const std::string& name) const;
  PLMPluginResult copyOrMoveLocal(const ItemPath& source, const ItemPath& target, const std::string& sourceResolved,
                                  const std::string& targetResolved, const std::string& targetFullPath, bool copy);

  static std::optional<std::string> relativeTo(const std::string& root, const std::string& path);

  std::string fsRoot_;
  std::string resolvedRoot_;
  FileManager& fileManager_;
};

}  // namespace pelmora
