#pragma once
// PLMFileSystem: what every file system of the file service offers, and the records it
// hands to the page.
//
// Entry record (one file or directory), exactly these keys:
//   "isFile", "isDirectory"  booleans, one the opposite of the other
//   "name"                   the last component of the full path
//   "fullPath"               the full path; a directory's ends in "/"
//   "filesystemName"         the registry name of the file system that made the entry
//   "nativeURL"              the item's platform URL after the file system's URL transformer
// The root entry is made from the full path "/" as a directory.
//
// Metadata record: "size" (unsigned), "fullPath", "name", "type" (MIME type text) and
// "lastModifiedDate" (milliseconds since 1970, left out when unknown).
//
// Operations without a completion answer synchronously, most with a PLMPluginResult: OK
// with the answer, or an error status with a file error code (file_error.h). Operations with
// a completion call it exactly once, possibly on another thread and after they returned.
// Nothing throws. Operations are called from the main thread and from background workers at
// the same time; implementations keep no mutable state besides their name and transformer,
// which are set before first use.

#include "pelmora/json.h"
#include "pelmora/plugin_result.h"
#include "pelmora/url.h"
#include "plugins/file/filesystem_url.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pelmora {

// File systems are held by shared pointers (the registry owns them), so that a completion that
// answers later can keep its file system alive.
class PLMFileSystem : public std::enable_shared_from_this<PLMFileSystem> {
 public:
  using UrlTransformer = std::function<Url(const Url&)>;
  using ResultCallback = std::function<void(PLMPluginResult)>;
  // (bytes or none, MIME type or none, file error code or 0)
  using ReadCallback =
      std::function<void(std::optional<Bytes> data, std::optional<std::string> mimeType, std::int32_t errorCode)>;

  virtual ~PLMFileSystem() = default;

  // OK with the entry of the existing item, or an error result.
  virtual PLMPluginResult entryForLocalURI(const PLMFilesystemURL& url) = 0;
  // Look up or create `requestedPath` under the directory `url`. Options (a map, may be
  // null): "create", "exclusive", "getDir".
  virtual PLMPluginResult getFileForURL(const PLMFilesystemURL& url, const std::optional<std::string>& requestedPath,
                                        const Json& options) = 0;
  virtual PLMPluginResult getParentForURL(const PLMFilesystemURL& url) = 0;
  // A result with a status only.
  virtual PLMPluginResult setMetadataForURL(const PLMFilesystemURL& url, const Json& withObject) = 0;
  // Refuses non-empty directories.
  virtual PLMPluginResult removeFileAtURL(const PLMFilesystemURL& url) = 0;
  virtual PLMPluginResult recursiveRemoveFileAtURL(const PLMFilesystemURL& url) = 0;
  // OK with the list of entries of a directory.
  virtual PLMPluginResult readEntriesAtURL(const PLMFilesystemURL& url) = 0;
  // OK with the new length.
  virtual PLMPluginResult truncateFileAtURL(const PLMFilesystemURL& url, std::uint64_t atPosition) = 0;
  // OK with the number of bytes written.
  virtual PLMPluginResult writeToFileAtURL(const PLMFilesystemURL& url, const Bytes& withData, bool append) = 0;
  // Replaces the content from `position` on with `withData`; OK with the number of bytes
  // written. This default cuts, then appends; a file system that can do better (the local one:
  // the old content or the new, never a mix) overrides it.
  virtual PLMPluginResult writeToFileAtURLAtPosition(const PLMFilesystemURL& url, const Bytes& withData,
                                                     std::uint64_t position) {
    PLMPluginResult truncated = truncateFileAtURL(url, position);
    if (truncated.status() != PLMCommandStatus::OK) return truncated;
    return writeToFileAtURL(url, withData, true);
  }
  // Called on the destination file system: copies (copy true) or moves the item `atURL` of
  // `fromFileSystem` into the directory `url` under `withName`. The callback gets OK with the
  // entry of the new item, or an error result.
  virtual void copyFileToURL(const PLMFilesystemURL& url, const std::string& withName,
                             const std::shared_ptr<PLMFileSystem>& fromFileSystem, const PLMFilesystemURL& atURL,
                             bool copy, ResultCallback callback) = 0;
  // Reads bytes [start, end) (end < 0: to the end of the item).
  virtual void readFileAtURL(const PLMFilesystemURL& url, std::int64_t start, std::int64_t end,
                             ReadCallback callback) = 0;
  virtual void getFileMetadataForURL(const PLMFilesystemURL& url, ResultCallback callback) = 0;
  // The entry of the item, or none (for instance when it does not exist).
  virtual std::optional<Json> makeEntryForLocalURL(const PLMFilesystemURL& url) = 0;
  // An entry built from the path alone, without looking at the storage; none when the path
  // cannot name an item of this file system (it would leave the root).
  virtual std::optional<Json> makeEntryForPath(const std::string& fullPath, bool isDirectory) = 0;

  // Optional operations; the supports... predicates tell whether a file system offers them.
  virtual bool supportsFilesystemPathForURL() const { return false; }
  // The local path of the item, or none.
  virtual std::optional<std::string> filesystemPathForURL(const PLMFilesystemURL& url) { return std::nullopt; }
  virtual bool supportsURLforFilesystemPath() const { return false; }
  // The file-system URL of a local path in this file system, or none when it lies outside.
  virtual std::optional<PLMFilesystemURL> URLforFilesystemPath(const std::string& path) { return std::nullopt; }

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  const UrlTransformer& urlTransformer() const { return urlTransformer_; }
  void setUrlTransformer(UrlTransformer transformer) { urlTransformer_ = std::move(transformer); }

 protected:
  // The URL through the transformer, when one is set.
  Url transformed(const Url& url) const { return urlTransformer_ ? urlTransformer_(url) : url; }

 private:
  std::string name_;
  UrlTransformer urlTransformer_;
};

}  // namespace pelmora
