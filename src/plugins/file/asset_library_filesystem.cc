/*
 * Presents photo library assets as file entries and serves their bytes and metadata, while
 * operations that would change or list them get a fixed refusal. Entries are built from the path
 * text without consulting the library. Reads and metadata first convert the URL to the library's
 * own form, then look up the asset in a task run through inBackground, and answer through the
 * callback. The checks made before that task answer on the calling thread, so a callback may run
 * before the call returns.
 */
#include "plugins/file/asset_library_filesystem.h"

#include "plugins/file/file_error.h"
#include "plugins/file/path_text.h"
#include "base/log.h"
#include "platform/background_queue.h"
#include "platform/photo_library.h"

#include <fmt/format.h>

namespace pelmora {

namespace {

constexpr std::string_view kLocalPrefix = "plmfile://localhost/assets-library";

PLMPluginResult refused(PLMCommandStatus status, const char* text) {
  return PLMPluginResult::resultWithStatusMessageAsString(status, text);
}

}  // namespace

PLMAssetLibraryFilesystem::PLMAssetLibraryFilesystem(std::string name, PhotoLibrary* library, BackgroundQueue* queue)
    : library_(library), queue_(queue) {
  setName(std::move(name));
}

// With a queue the task may run after the caller has returned, so it must own what it uses;
// without one it has finished before this returns.
void PLMAssetLibraryFilesystem::inBackground(std::function<void()> task) {
  if (queue_) {
    queue_->submit(std::move(task));
  } else {
    task();
  }
}

std::optional<Url> PLMAssetLibraryFilesystem::assetLibraryURLForLocalURL(const Url& url) {
  if (url.scheme() != PLMFilesystemURL::kScheme) return url;
  const std::string& text = url.absoluteString();
  const std::string rest = text.size() > kLocalPrefix.size() ? text.substr(kLocalPrefix.size()) : std::string();
  return Url::parse(fmt::format("assets-library:/{}", rest), Url::InvalidCharacters::Encode);
}

std::optional<Json> PLMAssetLibraryFilesystem::makeEntryForPath(const std::string& fullPath, bool isDirectory) {
  std::string path = fullPath;
  // A directory's fullPath and nativeURL end in a slash, added if missing; the name is taken from
  // the path as it was given.
  if (isDirectory && !path.ends_with('/')) path += '/';
  Json entry = Json::object();
  entry["isFile"] = !isDirectory;
  entry["isDirectory"] = isDirectory;
  entry["name"] = path_text::lastPathComponent(fullPath);
  entry["fullPath"] = path;
  entry["filesystemName"] = name();
  std::optional<Url> nativeURL = Url::parse("assets-library:/" + path, Url::InvalidCharacters::Encode);
  entry["nativeURL"] = nativeURL ? transformed(*nativeURL).absoluteString() : "assets-library:/" + path;
  return entry;
}

// Reports a file without asking the library, so an entry does not prove that the asset exists. A
// URL without a full path gives no entry, which entryForLocalURI turns into ENCODING_ERR.
std::optional<Json> PLMAssetLibraryFilesystem::makeEntryForLocalURL(const PLMFilesystemURL& url) {
  if (!url.fullPath()) return std::nullopt;
  return makeEntryForPath(*url.fullPath(), false);
}

PLMPluginResult PLMAssetLibraryFilesystem::entryForLocalURI(const PLMFilesystemURL& url) {
  std::optional<Json> entry = makeEntryForLocalURL(url);
  if (!entry) return fileErrorResult(PLMCommandStatus::IOError, ENCODING_ERR);
  return PLMPluginResult::resultWithStatusMessageAsDictionary(PLMCommandStatus::OK, *entry);
}

PLMPluginResult PLMAssetLibraryFilesystem::getFileForURL(const PLMFilesystemURL&, const std::optional<std::string>&,
                                                         const Json&) {
  return refused(PLMCommandStatus::MalformedURL, "getFile not supported for assets-library URLs.");
}

PLMPluginResult PLMAssetLibraryFilesystem::getParentForURL(const PLMFilesystemURL&) {
  return fileErrorResult(PLMCommandStatus::IOError, NOT_READABLE_ERR);
}

PLMPluginResult PLMAssetLibraryFilesystem::setMetadataForURL(const PLMFilesystemURL&, const Json&) {
  return PLMPluginResult::resultWithStatus(PLMCommandStatus::Error);
}

PLMPluginResult PLMAssetLibraryFilesystem::removeFileAtURL(const PLMFilesystemURL&) {
  return fileErrorResult(PLMCommandStatus::IOError, INVALID_MODIFICATION_ERR);
}

PLMPluginResult PLMAssetLibraryFilesystem::recursiveRemoveFileAtURL(const PLMFilesystemURL&) {
  return refused(PLMCommandStatus::MalformedURL, "removeRecursively not supported for assets-library URLs.");
}

PLMPluginResult PLMAssetLibraryFilesystem::readEntriesAtURL(const PLMFilesystemURL&) {
  return refused(PLMCommandStatus::MalformedURL, "readEntries not supported for assets-library URLs.");
}

PLMPluginResult PLMAssetLibraryFilesystem::truncateFileAtURL(const PLMFilesystemURL&, std::uint64_t) {
  return fileErrorResult(PLMCommandStatus::IOError, NO_MODIFICATION_ALLOWED_ERR);
}

PLMPluginResult PLMAssetLibraryFilesystem::writeToFileAtURL(const PLMFilesystemURL&, const Bytes&, bool) {
  return fileErrorResult(PLMCommandStatus::IOError, NO_MODIFICATION_ALLOWED_ERR);
}

void PLMAssetLibraryFilesystem::copyFileToURL(const PLMFilesystemURL&, const std::string&,
                                              const std::shared_ptr<PLMFileSystem>&, const PLMFilesystemURL&, bool,
                                              ResultCallback callback) {
  // The refusal is given on the calling thread before this returns, and neither file system is
  // touched.
  callback(fileErrorResult(PLMCommandStatus::IOError, INVALID_MODIFICATION_ERR));
}

void PLMAssetLibraryFilesystem::readFileAtURL(const PLMFilesystemURL& url, std::int64_t start, std::int64_t end,
                                              ReadCallback callback) {
  // A missing URL, one that cannot be converted and a missing library end alike, answered at once
  // without a task.
  std::optional<Url> libraryURL = url.url() ? assetLibraryURLForLocalURL(*url.url()) : std::nullopt;
  if (!library_ || !libraryURL) {
    callback(std::nullopt, std::nullopt, NOT_FOUND_ERR);
    return;
  }
  // Keeps the file system alive until the answer is given.
  auto self = shared_from_this();
  // The URL is captured by value because the parameter is a reference that may be gone when the
  // task runs. The library is captured as a plain pointer, so it must outlive the queued task.
  inBackground([self, library = library_, libraryURL = *libraryURL, start, end, callback = std::move(callback)] {
    PhotoLibrary::Lookup lookup = library->assetForURL(libraryURL);
    // Failure is tested before absence: a lookup that failed says nothing about whether the asset
    // exists, so it must not be answered as NOT_FOUND_ERR.
    if (lookup.failure) {
      logf("Error: {}", *lookup.failure);
      callback(std::nullopt, std::nullopt, SECURITY_ERR);
      return;
    }
    if (!lookup.asset) {
      callback(std::nullopt, std::nullopt, NOT_FOUND_ERR);
      return;
    }
    // A negative start reads from the beginning.
    const std::uint64_t from = start > 0 ? static_cast<std::uint64_t>(start) : 0;
    const std::uint64_t length = end > start ? static_cast<std::uint64_t>(end - std::max<std::int64_t>(start, 0))
                                             : lookup.asset->size;
    PhotoLibrary::Read read = library->readBytes(*lookup.asset, from, length);
    // The presence of bytes decides success, not the failure text, which may be missing and is
    // then logged as "unknown".
    if (!read.bytes) {
      logf("Error: {}", read.failure.value_or("unknown"));
      callback(std::nullopt, std::nullopt, SECURITY_ERR);
      return;
    }
    callback(std::move(read.bytes), lookup.asset->mimeType, 0);
  });
}

void PLMAssetLibraryFilesystem::getFileMetadataForURL(const PLMFilesystemURL& url, ResultCallback callback) {
  std::optional<Url> libraryURL = url.url() ? assetLibraryURLForLocalURL(*url.url()) : std::nullopt;
  if (!library_ || !libraryURL) {
    callback(fileErrorResult(PLMCommandStatus::IOError, NOT_FOUND_ERR));
    return;
  }
  // The task does not use self by name; the capture is there to hold the file system until the
  // answer is given.
  auto self = shared_from_this();
  // The full path is copied for the answer, which repeats the caller's path, or empty text if
  // there is none; the other values come from the asset.
  inBackground([self, library = library_, libraryURL = *libraryURL, fullPath = url.fullPath().value_or(""),
                callback = std::move(callback)] {
    PhotoLibrary::Lookup lookup = library->assetForURL(libraryURL);
    if (lookup.failure) {
      callback(PLMPluginResult::resultWithStatusMessageAsString(PLMCommandStatus::IOError, *lookup.failure));
      return;
    }
    if (!lookup.asset) {
      callback(fileErrorResult(PLMCommandStatus::IOError, NOT_FOUND_ERR));
      return;
    }
    Json metadata = Json::object();
    metadata["size"] = lookup.asset->size;
    metadata["fullPath"] = fullPath;
    metadata["name"] = lookup.asset->fileName;
    metadata["type"] = lookup.asset->mimeType;
    metadata["lastModifiedDate"] = lookup.asset->dateMilliseconds;
    callback(PLMPluginResult::resultWithStatusMessageAsDictionary(PLMCommandStatus::OK, metadata));
  });
}

std::optional<std::string> PLMAssetLibraryFilesystem::filesystemPathForURL(const PLMFilesystemURL& url) {
  std::string path;
  // The scheme is tested first, so a library URL answers with its own path component even when a
  // full path is present too.
  if (url.url() && url.url()->scheme() == PLMFilesystemURL::kAssetsLibraryScheme) {
    path = url.url()->path();
  } else if (url.fullPath()) {
    path = *url.fullPath();
  } else {
    return std::nullopt;
  }
  // One closing slash is dropped, so /asset/ becomes /asset; the length test keeps the root / from
  // becoming empty.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace pelmora
