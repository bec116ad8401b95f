#include "plugins/file/asset_library_filesystem.h"

#include "plugins/file/file_error.h"
#include "plugins/file/path_text.h"

#include <fmt/format.h>

namespace pelmora {

namespace {

constexpr std::string_view kLocalPrefix = "plmfile://localhost/assets-library";

PLMPluginResult refused(PLMCommandStatus status, const char* text) {
  return PLMPluginResult::resultWithStatusMessageAsString(status, text);
}

}  // namespace

PLMAssetLibraryFilesystem::PLMAssetLibraryFilesystem(std::string name) { setName(std::move(name)); }

std::optional<Url> PLMAssetLibraryFilesystem::assetLibraryURLForLocalURL(const Url& url) {
  if (url.scheme() != PLMFilesystemURL::kScheme) return url;
  const std::string& text = url.absoluteString();
  const std::string rest = text.size() > kLocalPrefix.size() ? text.substr(kLocalPrefix.size()) : std::string();
  return Url::parse(fmt::format("assets-library:/{}", rest), Url::InvalidCharacters::Encode);
}

std::optional<Json> PLMAssetLibraryFilesystem::makeEntryForPath(const std::string& fullPath, bool isDirectory) {
  std::string path = fullPath;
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
  callback(fileErrorResult(PLMCommandStatus::IOError, INVALID_MODIFICATION_ERR));
}

void PLMAssetLibraryFilesystem::readFileAtURL(const PLMFilesystemURL&, std::int64_t, std::int64_t,
                                              ReadCallback callback) {
  callback(std::nullopt, std::nullopt, NOT_FOUND_ERR);
}

void PLMAssetLibraryFilesystem::getFileMetadataForURL(const PLMFilesystemURL&, ResultCallback callback) {
  callback(fileErrorResult(PLMCommandStatus::IOError, NOT_FOUND_ERR));
}

std::optional<std::string> PLMAssetLibraryFilesystem::filesystemPathForURL(const PLMFilesystemURL& url) {
  std::string path;
  if (url.url() && url.url()->scheme() == PLMFilesystemURL::kAssetsLibraryScheme) {
    path = url.url()->path();
  } else if (url.fullPath()) {
    path = *url.fullPath();
  } else {
    return std::nullopt;
  }
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace pelmora
