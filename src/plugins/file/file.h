#pragma once
// PLMFile: the file service, reached by the page as "File".
//
// At start-up it creates its file systems from the sandbox directories and two preferences
// and keeps them in a registry ordered by registration:
//   0 "temporary"       the sandbox's temporary directory        (when it exists or can be made)
//   1 "persistent"      Documents ("compatibility", the default) or Library/files ("library")
//   2 "assets-library"  the photo library
//   3... the extra file systems named by "iosExtraFileSystems", in its order
// An unrecognised "iosPersistentFileLocation" is a fatal configuration error (fatal_error.h).
//
// Other services use the look-ups below (filesystemForURL, fileSystemURLforLocalPath,
// filesystemPathForURL, makeEntryForURL, ...) from any thread; the registry is read under a
// shared lock. The page actions run on the main thread; everything that opens content, copies,
// moves or removes (reads, writes, truncation, copyTo, moveTo, remove, removeRecursively) runs
// on the command delegate's background queue, so that a slow or special file never stalls the
// main thread. One read answers at most kMaxResultBytes (src/bridge/result_limits.h); a larger
// read is answered, before anything is read, with Error and a text that says so.
//
// URL arguments are texts: "plmfile:" and "assets-library:" URLs, or "file:" URLs that are
// mapped to the file system holding the path. A URL that names no registered file system is
// answered with IOError and ENCODING_ERR (5) by the entry actions and with IOError and
// NOT_FOUND_ERR (1) by the reading and writing actions; an argument of the wrong type gets an
// error result, never a crash.

#include "pelmora/plugin.h"
#include "platform/file_manager.h"
#include "plugins/file/file_system.h"
#include "plugins/file/filesystem_url.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace pelmora {

class PLMCommandDelegate;

class PLMFile : public PLMPlugin, public std::enable_shared_from_this<PLMFile> {
 public:
  static constexpr char kPersistentLocationKey[] = "iosPersistentFileLocation";
  static constexpr char kExtraFileSystemsKey[] = "iosExtraFileSystems";
  static constexpr char kDefaultExtraFileSystems[] = "library,library-nosync,documents,documents-nosync,cache,bundle,root";
  static constexpr char kConfigurationErrorMessage[] =
      "File plugin configuration error: Please set iosPersistentFileLocation in config.xml to one of \"library\" (for "
      "new applications) or \"compatibility\" (for compatibility with previous versions)";

  explicit PLMFile(const std::shared_ptr<PLMWebViewEngineProtocol>& engine);
  ~PLMFile() override;

  void pluginInitialize() override;

  // The most recently started file service of the process, or null.
  static std::shared_ptr<PLMFile> sharedInstance();

  // Registry and look-ups (any thread).
  void registerFilesystem(std::shared_ptr<PLMFileSystem> fileSystem);
  std::vector<std::shared_ptr<PLMFileSystem>> fileSystems() const;
  std::shared_ptr<PLMFileSystem> fileSystemByName(const std::string& name) const;
  std::shared_ptr<PLMFileSystem> filesystemForURL(const std::optional<PLMFilesystemURL>& url) const;
  // "file://..." texts are mapped through their local path (symbolic links resolved); any other
  // text is parsed as a file-system URL.
  std::optional<PLMFilesystemURL> fileSystemURLforArg(const std::string& text) const;
  // The URL of a local path in the file system that gives it the shortest full path (the
  // earlier registered on a tie); none when no file system holds it.
  std::optional<PLMFilesystemURL> fileSystemURLforLocalPath(const std::string& localPath) const;
  // The local path of the item; none when its file system is unknown, offers no local paths
  // or refuses the path. Note: the photo library answers a name, not a readable file.
  std::optional<std::string> filesystemPathForURL(const PLMFilesystemURL& url) const;

  // The way for any service to reach an item of a local file system: the item confined below
  // its file system's root by the file service's rule (platform/confined_path.h), to hand to
  // the file manager, which resolves it by descriptor at each operation; none when it leaves
  // the root, when the URL names no local file system, or when the path cannot be used. With
  // FinalLink::Keep a final link is not followed (for acting on the link itself).
  std::optional<ItemPath> itemPathForURL(const PLMFilesystemURL& url, FinalLink finalLink = FinalLink::Follow) const;
  // Where the item leads, as a path: for naming and comparing, never for opening (the same
  // refusals as itemPathForURL).
  std::optional<std::string> confinedPathForURL(const PLMFilesystemURL& url,
                                                FinalLink finalLink = FinalLink::Follow) const;
  // Opens the item as a regular file for reading, inside its root and without blocking (a
  // FIFO, socket or device fails with ENXIO, a directory with EISDIR, a missing item names the
  // operation "open", a path that leaves its root or names no local file system fails with
  // EXDEV; kernel-made files as `kernelFiles` says). Read, stat and serve from the answer.
  FileResult<std::shared_ptr<ReadableFile>> openForReading(const PLMFilesystemURL& url,
                                                           KernelFiles kernelFiles = KernelFiles::Allow) const;
  std::optional<Json> makeEntryForPath(const std::string& fullPath, const std::string& fileSystemName,
                                       bool isDirectory) const;
  std::optional<Json> makeEntryForLocalURL(const PLMFilesystemURL& url) const;
  std::optional<Json> makeEntryForURL(const Url& url) const;
  std::optional<Json> getDirectoryEntry(const std::string& localPath, bool isDirectory) const;
  std::optional<std::uint64_t> checkFreeDiskSpace(const std::string& path) const;
  // Percent-decoded as UTF-8, then escaped again (RFC 2396); none when decoding fails.
  static std::optional<std::string> encodePath(const std::string& text);
  std::optional<std::string> getMimeTypeFromPath(const std::optional<std::string>& path) const;

  const std::string& rootDocsPath() const { return rootDocsPath_; }
  const std::string& appLibraryPath() const { return appLibraryPath_; }
  const std::string& appTempPath() const { return appTempPath_; }
  // The app package's folder, whose pages are the app's own (see filesystem_url_access.h).
  const std::string& packagePath() const { return packagePath_; }
  // Under `pelmora dev --url`, the dev server whose pages are the app's own as well.
  const std::optional<Url>& devServerURL() const { return devServerURL_; }

  // Entry actions.
  void requestFileSystem(const PLMInvokedUrlCommand& command);
  void requestAllFileSystems(const PLMInvokedUrlCommand& command);
  void requestAllPaths(const PLMInvokedUrlCommand& command);
  void resolveLocalFileSystemURI(const PLMInvokedUrlCommand& command);
  void getFile(const PLMInvokedUrlCommand& command);
  void getDirectory(const PLMInvokedUrlCommand& command);
  void getParent(const PLMInvokedUrlCommand& command);
  void setMetadata(const PLMInvokedUrlCommand& command);
  void remove(const PLMInvokedUrlCommand& command);
  void removeRecursively(const PLMInvokedUrlCommand& command);
  void copyTo(const PLMInvokedUrlCommand& command);
  void moveTo(const PLMInvokedUrlCommand& command);
  void getFileMetadata(const PLMInvokedUrlCommand& command);
  void readEntries(const PLMInvokedUrlCommand& command);
  void testFileExists(const PLMInvokedUrlCommand& command);
  void testDirectoryExists(const PLMInvokedUrlCommand& command);
  void getFreeDiskSpace(const PLMInvokedUrlCommand& command);
  void _getLocalFilesystemPath(const PLMInvokedUrlCommand& command);

  // Reading and writing actions.
  void readAsText(const PLMInvokedUrlCommand& command);
  void readAsDataURL(const PLMInvokedUrlCommand& command);
  void readAsArrayBuffer(const PLMInvokedUrlCommand& command);
  void readAsBinaryString(const PLMInvokedUrlCommand& command);
  void truncate(const PLMInvokedUrlCommand& command);
  void write(const PLMInvokedUrlCommand& command);

 private:
  enum class ReadForm { DataURL, ArrayBuffer, BinaryString };

  void send(const PLMPluginResult& result, const PLMInvokedUrlCommand& command) const;
  // A completion that sends its result for `command` while the plugin and its delegate live.
  std::function<void(PLMPluginResult)> answerLater(const PLMInvokedUrlCommand& command) const;
  // The URL argument at `index`, resolved; none for a missing or non-text argument.
  std::optional<PLMFilesystemURL> urlArgument(const PLMInvokedUrlCommand& command, std::size_t index) const;
  void copyOrMove(const PLMInvokedUrlCommand& command, bool copy);
  void readAs(const PLMInvokedUrlCommand& command, ReadForm form);
  void registerLocal(const std::string& name, const std::string& root);
  void registerExtraFilesystems(const std::string& identifiers);
  std::string standardized(const std::string& path) const;

  FileManager* fileManager_ = nullptr;
  mutable std::shared_mutex registryLock_;
  std::vector<std::shared_ptr<PLMFileSystem>> fileSystems_;
  std::string rootDocsPath_;
  std::string appLibraryPath_;
  std::string appTempPath_;
  std::string packagePath_;
  std::optional<Url> devServerURL_;
};

}  // namespace pelmora
