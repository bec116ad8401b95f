#pragma once
// PLMAssetLibraryFilesystem: the read-only, flat file system of the device's photo library,
// registered as "assets-library".
//
// An item has two equivalent URL forms, assets-library://asset/asset.JPG?id=...&ext=JPG and
// plmfile://localhost/assets-library/asset/asset.JPG?id=...&ext=JPG, both with the full path
// /asset/asset.JPG?id=...&ext=JPG (the query identifies the asset). Entries are made from
// the full path alone; every modifying or listing operation is refused with a fixed answer.
//
// Reads and metadata ask the platform's photo library (platform/photo_library.h) on the
// background queue and answer from there: an asset that is not there is read code 1 and
// metadata IOError 1; a library that fails (cannot be read) is logged as "Error: ..." and
// read code 2, and metadata IOError with the failure's text. Without a photo library every
// asset is one that is not there.

#include "plugins/file/file_system.h"

namespace pelmora {

class BackgroundQueue;
class PhotoLibrary;

class PLMAssetLibraryFilesystem : public PLMFileSystem {
 public:
  // initWithName:. `library` and `queue` may be null (no library; answer inline); both
  // outlive the file system.
  explicit PLMAssetLibraryFilesystem(std::string name, PhotoLibrary* library = nullptr, BackgroundQueue* queue = nullptr);

  // The photo library URL of a file-system URL ("assets-library:/" + what follows
  // "plmfile://localhost/assets-library"); any other URL unchanged.
  static std::optional<Url> assetLibraryURLForLocalURL(const Url& url);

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
  void copyFileToURL(const PLMFilesystemURL& url, const std::string& withName,
                     const std::shared_ptr<PLMFileSystem>& fromFileSystem, const PLMFilesystemURL& atURL, bool copy,
                     ResultCallback callback) override;
  void readFileAtURL(const PLMFilesystemURL& url, std::int64_t start, std::int64_t end,
                     ReadCallback callback) override;
  void getFileMetadataForURL(const PLMFilesystemURL& url, ResultCallback callback) override;
  std::optional<Json> makeEntryForLocalURL(const PLMFilesystemURL& url) override;
  std::optional<Json> makeEntryForPath(const std::string& fullPath, bool isDirectory) override;

  // A name for the item, not a readable local file: callers that write must not use it.
  bool supportsFilesystemPathForURL() const override { return true; }
  std::optional<std::string> filesystemPathForURL(const PLMFilesystemURL& url) override;

 private:
  // Runs `task` on the background queue, or at once without one.
  void inBackground(std::function<void()> task);

  PhotoLibrary* library_;
  BackgroundQueue* queue_;
};

}  // namespace pelmora
