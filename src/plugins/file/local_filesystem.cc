/*
 * Carries out the file operations of a file system that lives below one root directory. A URL's
 * full path is first confined as text and joined to the root; storagePath then follows its links
 * to turn away a path that leads outside. The resulting ItemPath goes to the FileManager, which
 * applies the root's rule again when it acts. Results travel the other way: disk paths are mapped
 * back to full paths and makeEntryForPath describes them to the page. The root is stored both as
 * written and resolved, because incoming paths may use either form.
 */
#include "plugins/file/local_filesystem.h"

#include "base/log.h"
#include "plugins/file/file_error.h"
#include "plugins/file/path_text.h"

#include <limits>

namespace pelmora {

namespace {

constexpr auto kOK = PLMCommandStatus::OK;
constexpr auto kIOError = PLMCommandStatus::IOError;
constexpr auto kError = PLMCommandStatus::Error;

// The one answer for a path that is not allowed, kept apart from NOT_FOUND_ERR, which speaks of an
// item missing inside the root.
PLMPluginResult refusedPath() { return fileErrorResult(kIOError, ENCODING_ERR); }

// A failure of the confinement rule itself: a path that leads out of the root (EXDEV), a link
// loop (ELOOP) or a NUL byte (EINVAL), as opposed to an item that is missing or unreadable.
bool leavesTheRoot(const FileStatus& status) {
  return status.is(std::errc::cross_device_link) || status.is(std::errc::too_many_symbolic_link_levels) ||
         status.is(std::errc::invalid_argument);
}

// The value must be a boolean or a number, which callers establish with valueForKeyIsNumber. Any
// number but zero is true; 0.5 reaches the last line and counts as true.
bool truthOf(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() != 0;
  return value.get<double>() != 0;
}

// An option counts as set only when the map holds a true number (or boolean) under its key.
bool optionSet(const Json& options, const std::string& key) {
  // The key is checked first, because operator[] on a constant Json object requires the key to be
  // there.
  return PLMLocalFilesystem::valueForKeyIsNumber(options, key) && truthOf(options[key]);
}

}  // namespace

// Trailing slashes are dropped before anything uses the root, since the joins and prefix tests
// below add their own: "/data/files//" becomes "/data/files". A root of "/" keeps its only slash.
PLMLocalFilesystem::PLMLocalFilesystem(std::string name, std::string root, FileManager& fileManager)
    : fsRoot_(std::move(root)), fileManager_(fileManager) {
  while (fsRoot_.size() > 1 && fsRoot_.back() == '/') fsRoot_.pop_back();
  // Resolved once, after the slashes are gone. If "/data/app" is a link to "/mnt/app", paths
  // written below either one can be mapped back by fullPathForFileSystemPath.
  resolvedRoot_ = fileManager_.resolvingSymlinks(fsRoot_);
  setName(std::move(name));
}

// Path mapping ---------------------------------------------------------------------------------

std::string PLMLocalFilesystem::stripQueryParametersFromPath(const std::string& path) {
  return path_text::stripQueryParametersFromPath(path);
}

// Works on text alone and does not look at links, so the result still needs storagePath or a
// confined FileManager call. With the root "/data/files", "/a/b" becomes "/data/files/a/b". A path
// that leaves the root as written has no result.
std::optional<std::string> PLMLocalFilesystem::filesystemPathForFullPath(const std::string& fullPath) const {
  std::optional<std::string> inside = path_text::confinedPath(fullPath);
  if (!inside) return std::nullopt;
  if (inside->empty()) return fsRoot_;
  // Joining would give "//a" here.
  if (fsRoot_ == "/") return *inside;
  return fsRoot_ + *inside;
}

// Gives the part of `path` after `root`, starting with a slash, or an empty string for the root
// itself. No result means that the path lies elsewhere.
std::optional<std::string> PLMLocalFilesystem::relativeTo(const std::string& root, const std::string& path) {
  if (path == root) return std::string();
  if (root == "/") {
    // Below "/" the whole path is already the answer; only a relative path has to be turned away.
    if (!path.starts_with('/')) return std::nullopt;
    return path;
  }
  // The slash after the prefix is what separates a child from a sibling: for the root "/a", "/a/b"
  // gives "/b" while "/ab" gives nothing.
  if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/') return path.substr(root.size());
  return std::nullopt;
}

std::optional<std::string> PLMLocalFilesystem::fullPathForFileSystemPath(const std::string& path) const {
  if (auto inside = relativeTo(fsRoot_, path)) return inside;
  // An empty resolved root must be skipped: every absolute path starts with the empty string, so
  // relativeTo would take all of them as inside.
  if (resolvedRoot_ != fsRoot_ && !resolvedRoot_.empty()) return relativeTo(resolvedRoot_, path);
  return std::nullopt;
}

std::optional<PLMFilesystemURL> PLMLocalFilesystem::URLforFullPath(const std::optional<std::string>& fullPath) const {
  if (!fullPath) return std::nullopt;
  const std::string escaped = path_text::escapeRFC2396(*fullPath);
  // Exactly one slash has to stand between the name and the path. For a file system named
  // "persistent", both "/a.txt" and "a.txt" end in "persistent/a.txt".
  const std::string text = fullPath->starts_with('/')
                               ? fmt::format("{}://localhost/{}{}", PLMFilesystemURL::kScheme, name(), escaped)
                               : fmt::format("{}://localhost/{}/{}", PLMFilesystemURL::kScheme, name(), escaped);
  return PLMFilesystemURL::fileSystemURLWithString(text);
}

// No result covers two cases, a URL that has no full path and one whose path leaves the root.
// Callers that get a path may therefore dereference url.fullPath().
std::optional<std::string> PLMLocalFilesystem::lexicalPathForURL(const PLMFilesystemURL& url) const {
  if (!url.fullPath()) return std::nullopt;
  return filesystemPathForFullPath(*url.fullPath());
}

// Refuses only a path that breaks the confinement rule. A missing item still gets its ItemPath,
// because getFileForURL and the target of a copy name items that do not exist yet.
std::optional<ItemPath> PLMLocalFilesystem::storagePath(const std::string& localPath, FinalLink finalLink) {
  FileResult<std::string> resolved = fileManager_.resolvingSymlinksInside(fsRoot_, localPath, finalLink);
  if (!resolved.ok() && leavesTheRoot(resolved.status)) {
    logf("Refused {}: {}", localPath, resolved.status.description());
    return std::nullopt;
  }
  // The operation walks again by descriptor: this look only sorts a path that leaves the root
  // into its own answer.
  return itemBelowRoot(localPath, finalLink);
}

// Makes no check of its own. Callers that come straight here, such as readFileAtURL, learn of a
// path that leaves the root from the status of the operation itself.
ItemPath PLMLocalFilesystem::itemBelowRoot(const std::string& localPath, FinalLink finalLink) const {
  return ItemPath::below(fsRoot_, localPath, LinkRule::FollowInside, finalLink);
}

// With FinalLink::Keep the item is the link itself, as removing and moving need it; otherwise it
// is what the link leads to.
std::optional<ItemPath> PLMLocalFilesystem::itemForURL(const PLMFilesystemURL& url, FinalLink finalLink) {
  std::optional<std::string> local = lexicalPathForURL(url);
  if (!local) return std::nullopt;
  return storagePath(*local, finalLink);
}

// The links are checked, but the path is returned as written and not in its resolved form.
std::optional<std::string> PLMLocalFilesystem::filesystemPathForURL(const PLMFilesystemURL& url) {
  std::optional<std::string> local = lexicalPathForURL(url);
  if (!local || !storagePath(*local)) return std::nullopt;
  return local;
}

// Three outcomes: the resolved path of an item that is there, nothing for one that leads out of
// the root, and the given path for any other failure. copyFileToURL uses it to compare where
// source and target really lie.
std::optional<std::string> PLMLocalFilesystem::resolvedPath(const std::string& localPath, FinalLink finalLink) {
  FileResult<std::string> resolved = fileManager_.resolvingSymlinksInside(fsRoot_, localPath, finalLink);
  if (resolved.ok()) return resolved.value;
  if (leavesTheRoot(resolved.status)) return std::nullopt;
  // Not there (yet): named as written.
  return localPath;
}

std::optional<std::string> PLMLocalFilesystem::confinedPathForURL(const PLMFilesystemURL& url, FinalLink finalLink) {
  std::optional<std::string> local = lexicalPathForURL(url);
  if (!local) return std::nullopt;
  return resolvedPath(*local, finalLink);
}

FileResult<std::shared_ptr<ReadableFile>> PLMLocalFilesystem::openForReading(const PLMFilesystemURL& url,
                                                                            KernelFiles kernelFiles) {
  using Result = FileResult<std::shared_ptr<ReadableFile>>;
  std::optional<std::string> local = lexicalPathForURL(url);
  // EXDEV is one of the codes leavesTheRoot recognises, so a path refused as text looks like one
  // refused while walking its links.
  if (!local) return Result::failed(FileStatus::failure(EXDEV, "resolve", url.fullPath().value_or("")));
  // Resolved and opened in one step: what is served is what was opened.
  return fileManager_.openFileForReading(itemBelowRoot(*local), kernelFiles);
}

std::optional<PLMFilesystemURL> PLMLocalFilesystem::URLforFilesystemPath(const std::string& path) {
  std::optional<std::string> fullPath = fullPathForFileSystemPath(path);
  if (!fullPath) return std::nullopt;
  return URLforFullPath(fullPath);
}

std::string PLMLocalFilesystem::childPath(const std::string& directory, const std::string& name) const {
  // The case of "/" avoids a double slash, which fullPathForFileSystemPath would carry into the
  // entry's path.
  return directory == "/" ? "/" + name : directory + "/" + name;
}

std::optional<std::string> PLMLocalFilesystem::normalizePath(const std::string& path) {
  return path_text::normalizePath(path);
}

bool PLMLocalFilesystem::valueForKeyIsNumber(const Json& dict, const std::string& key) {
  if (!dict.is_object()) return false;
  auto found = dict.find(key);
  // A page's true and false arrive as booleans; they are the numbers 1 and 0 here.
  return found != dict.end() && (found->is_number() || found->is_boolean());
}

// False when the target is the source or lies inside it: "/a" may go to "/ab" but not to "/a/b".
// The test compares text only, so both paths have to be resolved beforehand or a link could hide
// that one contains the other.
bool PLMLocalFilesystem::canCopyMoveSrc(const std::string& source, const std::string& toDestination) {
  if (toDestination == source) return false;
  // Everything lies inside "/", and the prefix test below would miss it, as it looks for a slash
  // after the one that "/" already is.
  if (source == "/") return false;
  return !(toDestination.size() > source.size() && toDestination.starts_with(source) &&
           toDestination[source.size()] == '/');
}

std::optional<std::string> PLMLocalFilesystem::getMimeTypeFromPath(FileManager& fileManager,
                                                                    const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  const std::string extension = path_text::pathExtension(*path);
  const std::optional<std::string> identifier = fileManager.typeIdentifierForExtension(extension);
  if (identifier) {
    if (auto mime = fileManager.preferredMimeType(*identifier)) return mime;
  }
  if (identifier && identifier->find("m4a-audio") != std::string::npos) return "audio/mp4";
  // Looks for the text anywhere in the extension, so "wave" is taken as well as "wav".
  if (extension.find("wav") != std::string::npos) return "audio/wav";
  if (extension.find("css") != std::string::npos) return "text/css";
  return std::nullopt;
}

// Entries ------------------------------------------------------------------------------------

std::optional<Json> PLMLocalFilesystem::makeEntryForPath(const std::string& fullPath, bool isDirectory) {
  // Does not check that the item exists, and takes the caller's word for its kind. A directory's
  // full path gets a closing slash, so "/docs" is reported as "/docs/" and the root, "", as "/".
  std::string path = fullPath;
  if (isDirectory && !path.ends_with('/')) path += '/';
  const std::optional<std::string> local = filesystemPathForFullPath(path);
  if (!local) return std::nullopt;
  // A directory's file URL ends in "/", as the platform writes it for existing directories.
  const bool directoryOnDisk = *local != "/" && fileManager_.itemKind(itemBelowRoot(*local)) == ItemKind::Directory;
  // A local path of "/" already ends in a slash, so the test above leaves it out and it does not
  // become "//".
  std::optional<Url> fileURL = Url::fileURLWithPath(directoryOnDisk ? *local + "/" : *local);
  if (!fileURL) return std::nullopt;

  Json entry = Json::object();
  entry["isFile"] = !isDirectory;
  entry["isDirectory"] = isDirectory;
  // Taken from the path as it was passed in, before the closing slash was added; only the name
  // loses its query, while "fullPath" keeps it.
  entry["name"] = path_text::lastPathComponent(stripQueryParametersFromPath(fullPath));
  entry["fullPath"] = path;
  entry["filesystemName"] = name();
  entry["nativeURL"] = transformed(*fileURL).absoluteString();
  return entry;
}

std::optional<Json> PLMLocalFilesystem::makeEntryForLocalURL(const PLMFilesystemURL& url) {
  const std::optional<ItemPath> local = itemForURL(url);
  if (!local) return std::nullopt;
  const ItemKind kind = fileManager_.itemKind(*local);
  if (kind == ItemKind::None) return std::nullopt;
  // The full path can be dereferenced because itemForURL gives no item for a URL without one.
  return makeEntryForPath(*url.fullPath(), kind == ItemKind::Directory);
}

PLMPluginResult PLMLocalFilesystem::entryForLocalURI(const PLMFilesystemURL& url) {
  // Asked first, because makeEntryForLocalURL gives the same empty result for a refused path and
  // for a missing item, and the page is to see two different errors.
  if (!filesystemPathForURL(url)) return refusedPath();
  if (auto entry = makeEntryForLocalURL(url)) return PLMPluginResult::resultWithStatusMessageAsDictionary(kOK, *entry);
  return fileErrorResult(kIOError, NOT_FOUND_ERR);
}

// Look-up and creation -------------------------------------------------------------------------

PLMPluginResult PLMLocalFilesystem::getFileForURL(const PLMFilesystemURL& url,
                                                  const std::optional<std::string>& requestedPath,
                                                  const Json& options) {
  // An option that is absent or is not a number counts as not set, so a call with no options is a
  // plain look-up of a file.
  const bool create = optionSet(options, "create");
  const bool exclusive = optionSet(options, "exclusive");
  const bool getDir = optionSet(options, "getDir");

  if (!requestedPath || requestedPath->find(':') != std::string::npos) return fileErrorResult(kIOError, ENCODING_ERR);
  if (!url.fullPath() || !filesystemPathForURL(url)) return refusedPath();

  // Joined and normalized before the item is resolved: the check of the base URL above says
  // nothing about where requestedPath leads, so itemForURL has to judge the combined path.
  const std::string combined = path_text::appendingPathComponent(*url.fullPath(), *requestedPath);
  const std::optional<std::string> normalized = normalizePath(combined);
  if (!normalized) return refusedPath();
  const std::optional<PLMFilesystemURL> newURL = URLforFullPath(normalized);
  if (!newURL || !newURL->fullPath()) return refusedPath();
  // Followed to the end: creating through a dangling link makes its target.
  const std::optional<ItemPath> local = itemForURL(*newURL);
  if (!local) return refusedPath();

  const ItemKind kind = fileManager_.itemKind(*local);
  const bool exists = kind != ItemKind::None;
  // True when a file was asked for and a directory is there, or the other way round.
  if (exists && !create && (kind == ItemKind::Directory) != getDir) return fileErrorResult(kIOError, TYPE_MISMATCH_ERR);
  if (!exists && !create) return fileErrorResult(kIOError, NOT_FOUND_ERR);
  // Comes before anything is created, so an exclusive request never touches the item it found.
  if (exists && create && exclusive) return fileErrorResult(kIOError, PATH_EXISTS_ERR);
  if (!exists) {
    if (getDir) {
      // Missing parents are not made: the directory above must already exist, or the page gets
      // ABORT_ERR.
      if (FileStatus made = fileManager_.createDirectory(*local, IntermediateDirectories::No); !made) {
        logf("error creating directory: {}", made.description());
        return fileErrorResult(kIOError, ABORT_ERR);
      }
    } else if (!fileManager_.createFile(*local)) {
      return fileErrorResult(kIOError, ABORT_ERR);
    }
  }
  // Built from the normalized path, so the entry does not repeat the way the page wrote its
  // request.
  std::optional<Json> entry = makeEntryForPath(*newURL->fullPath(), getDir);
  if (!entry) return refusedPath();
  return PLMPluginResult::resultWithStatusMessageAsDictionary(kOK, *entry);
}

PLMPluginResult PLMLocalFilesystem::getParentForURL(const PLMFilesystemURL& url) {
  if (!url.fullPath()) return refusedPath();
  const std::optional<std::string> inside = path_text::confinedPath(*url.fullPath());
  if (!inside) return refusedPath();
  // The parent of the root is the root; the parent of a top-level item is the root, "".
  std::string parentFullPath;
  // Cuts at the last slash: "/a/b" gives "/a" and "/a" gives "". The root is left out because its
  // path is empty and has no slash to cut at.
  if (!inside->empty()) parentFullPath = inside->substr(0, inside->rfind('/'));
  const std::optional<std::string> lexical = filesystemPathForFullPath(parentFullPath);
  // The parent is resolved like any other path, so one that leads out of the root through a link
  // is refused here too.
  const std::optional<ItemPath> local = lexical ? storagePath(*lexical) : std::nullopt;
  if (!local) return refusedPath();
  const ItemKind kind = fileManager_.itemKind(*local);
  if (kind == ItemKind::None) return fileErrorResult(kIOError, NOT_FOUND_ERR);
  std::optional<Json> entry = makeEntryForPath(parentFullPath, kind == ItemKind::Directory);
  if (!entry) return refusedPath();
  return PLMPluginResult::resultWithStatusMessageAsDictionary(kOK, *entry);
}

// Backup-exclusion flag ------------------------------------------------------------------------

PLMPluginResult PLMLocalFilesystem::setMetadataForURL(const PLMFilesystemURL& url, const Json& withObject) {
  // Links are followed, so the flag is set on the item that a link leads to.
  const std::optional<ItemPath> local = itemForURL(url);
  if (!local) return refusedPath();
  // This key is the only one handled. Without a number or boolean under it nothing is changed and
  // the answer is a plain error with no file error code.
  if (!valueForKeyIsNumber(withObject, kBackupExclusionKey)) return PLMPluginResult::resultWithStatus(kError);
  const bool excluded = truthOf(withObject[kBackupExclusionKey]);
  const FileStatus status = fileManager_.setExcludedFromBackup(*local, excluded);
  return PLMPluginResult::resultWithStatus(status ? kOK : kError);
}

// Removal --------------------------------------------------------------------------------------

PLMPluginResult PLMLocalFilesystem::doRemove(const ItemPath& path) {
  // The final-link rule travels inside the ItemPath. Both callers pass a kept link, so a link is
  // deleted and its target stays; both have also turned away the root before they come here.
  const FileStatus status = fileManager_.removeItem(path);
  if (status) return PLMPluginResult::resultWithStatus(kOK);
  logf("error removing filesystem entry at {}: {}", path.path, status.description());
  switch (classifyPlatformError(status)) {
    case PlatformFailure::NoSuchItem:
      return fileErrorResult(kIOError, NOT_FOUND_ERR);
    case PlatformFailure::NoPermission:
      return fileErrorResult(kIOError, NO_MODIFICATION_ALLOWED_ERR);
    default:
      return fileErrorResult(kIOError, ABORT_ERR);
  }
}

PLMPluginResult PLMLocalFilesystem::removeFileAtURL(const PLMFilesystemURL& url) {
  const std::optional<std::string> lexical = lexicalPathForURL(url);
  if (!lexical) return refusedPath();
  // However it is written ("/.", "/a/.."), the root itself is never removed.
  if (*lexical == fsRoot_) return fileErrorResult(kIOError, NO_MODIFICATION_ALLOWED_ERR);
  // Links on the way to the item are followed, but the last one is kept so that it can be removed
  // as itself.
  const std::optional<ItemPath> local = storagePath(*lexical, FinalLink::Keep);
  if (!local) return refusedPath();
  // A link is removed as itself, whatever it points to.
  FileResult<ItemAttributes> attributes = fileManager_.attributesOfItem(*local);
  if (attributes.ok() && attributes.value->type == ItemType::SymbolicLink) return doRemove(*local);
  const ItemKind kind = fileManager_.itemKind(local->withFinalLink(FinalLink::Follow));
  if (kind == ItemKind::None) {
    // A dangling symbolic link is still an item that can be removed.
    if (!fileManager_.attributesOfItem(*local).ok()) return fileErrorResult(kIOError, NOT_FOUND_ERR);
  }
  if (kind == ItemKind::Directory) {
    FileResult<std::vector<std::string>> children = fileManager_.contentsOfDirectory(*local);
    // removeItem also serves the recursive removal, so a directory with content has to be stopped
    // here.
    if (children.ok() && !children.value->empty()) return fileErrorResult(kIOError, INVALID_MODIFICATION_ERR);
  }
  return doRemove(*local);
}

// Differs from removeFileAtURL in that it does not ask for the kind or for children: a directory
// goes with all its content.
PLMPluginResult PLMLocalFilesystem::recursiveRemoveFileAtURL(const PLMFilesystemURL& url) {
  const std::optional<std::string> lexical = lexicalPathForURL(url);
  if (!lexical) return refusedPath();
  if (*lexical == fsRoot_) return fileErrorResult(kIOError, NO_MODIFICATION_ALLOWED_ERR);
  // Keeping the final link makes a link to a directory go alone, without the tree behind it.
  const std::optional<ItemPath> local = storagePath(*lexical, FinalLink::Keep);
  if (!local) return refusedPath();
  return doRemove(*local);
}

// Listing --------------------------------------------------------------------------------------

PLMPluginResult PLMLocalFilesystem::readEntriesAtURL(const PLMFilesystemURL& url) {
  // The path is needed as text beside the ItemPath, because each child's name is appended to it
  // below.
  const std::optional<std::string> local = lexicalPathForURL(url);
  if (!local) return refusedPath();
  const std::optional<ItemPath> directory = storagePath(*local);
  if (!directory) return refusedPath();
  FileResult<std::vector<std::string>> names = fileManager_.contentsOfDirectory(*directory);
  // Any failure to list gets this answer, not only that of a missing directory.
  if (!names.ok()) return fileErrorResult(kIOError, NOT_FOUND_ERR);
  Json entries = Json::array();
  for (const std::string& childName : *names.value) {
    // Named as listed; a link that leads out of the root is listed, as a file, and not followed.
    const std::string child = childPath(*local, childName);
    const bool isDirectory = fileManager_.itemKind(itemBelowRoot(child)) == ItemKind::Directory;
    // Turns the disk path back into the page's form: below the root "/data/files",
    // "/data/files/a.txt" becomes "/a.txt".
    std::optional<std::string> fullPath = fullPathForFileSystemPath(child);
    if (!fullPath) continue;
    // A child that cannot be described is left out and does not fail the whole listing. An empty
    // directory gives an empty array.
    if (auto entry = makeEntryForPath(*fullPath, isDirectory)) entries.push_back(std::move(*entry));
  }
  return PLMPluginResult::resultWithStatusMessageAsArray(kOK, std::move(entries));
}

// Truncation and writing -----------------------------------------------------------------------

PLMPluginResult PLMLocalFilesystem::truncateFileAtURL(const PLMFilesystemURL& url, std::uint64_t atPosition) {
  // Resolved through links, so truncating a link shortens the file it leads to.
  const std::optional<ItemPath> local = itemForURL(url);
  if (!local) return refusedPath();
  FileResult<std::uint64_t> truncated = fileManager_.truncateFile(*local, atPosition);
  if (truncated.ok()) {
    return PLMPluginResult::resultWithStatusMessageAsNSUInteger(kOK, *truncated.value);
  }
  const FileStatus& status = truncated.status;
  // A missing file has the length 0 and is left missing.
  if (status.operation() == "open" && classifyPlatformError(status) == PlatformFailure::NoSuchItem) {
    return PLMPluginResult::resultWithStatusMessageAsNSUInteger(kOK, 0);
  }
  // A missing item at any step other than the open falls to the default below.
  switch (classifyPlatformError(status)) {
    case PlatformFailure::NoPermission:
      return fileErrorResult(kIOError, NO_MODIFICATION_ALLOWED_ERR);
    case PlatformFailure::OutOfSpace:
      return fileErrorResult(kIOError, QUOTA_EXCEEDED_ERR);
    default:
      return fileErrorResult(kIOError, INVALID_MODIFICATION_ERR);
  }
}

PLMPluginResult PLMLocalFilesystem::writeToFileAtURL(const PLMFilesystemURL& url, const Bytes& withData, bool append) {
  const std::optional<ItemPath> local = itemForURL(url);
  if (!local) return refusedPath();
  // Returns before the file is opened, so empty data neither creates the file nor changes it.
  // writeToFileAtURLAtPosition differs: it goes to the file even with nothing to write.
  if (withData.empty()) return PLMPluginResult::resultWithStatusMessageAsDouble(kOK, 0);
  FileResult<std::uint64_t> written = fileManager_.writeFile(
      *local, withData, append ? FileManager::WriteMode::Append : FileManager::WriteMode::Replace);
  if (!written.ok()) {
    // Only lack of space gets its own code; every other failure, a missing permission included, is
    // reported as an invalid modification.
    const bool full = classifyPlatformError(written.status) == PlatformFailure::OutOfSpace;
    return fileErrorResult(kError, full ? QUOTA_EXCEEDED_ERR : INVALID_MODIFICATION_ERR);
  }
  // The data is not empty at this point, so a count of zero means that nothing reached the file.
  if (*written.value < 1) return fileErrorResult(kError, INVALID_MODIFICATION_ERR);
  return PLMPluginResult::resultWithStatusMessageAsNSUInteger(kOK, *written.value);
}

PLMPluginResult PLMLocalFilesystem::writeToFileAtURLAtPosition(const PLMFilesystemURL& url, const Bytes& withData,
                                                               std::uint64_t position) {
  const std::optional<ItemPath> local = itemForURL(url);
  if (!local) return refusedPath();
  // Called for empty data as well, since cutting the content off at the position is part of the
  // request. With 10 bytes in the file, position 4 and no data, 4 bytes remain.
  FileResult<std::uint64_t> written = fileManager_.writeFileAt(*local, withData, position);
  if (!written.ok()) {
    logf("error writing {}: {}", local->path, written.status.description());
    const bool full = classifyPlatformError(written.status) == PlatformFailure::OutOfSpace;
    return fileErrorResult(kError, full ? QUOTA_EXCEEDED_ERR : INVALID_MODIFICATION_ERR);
  }
  // Nothing to write is no failure: the content from the position on is gone, as asked.
  if (withData.empty()) return PLMPluginResult::resultWithStatusMessageAsDouble(kOK, 0);
  // Empty data has been answered above, so zero bytes written is a failure here.
  if (*written.value < 1) return fileErrorResult(kError, INVALID_MODIFICATION_ERR);
  return PLMPluginResult::resultWithStatusMessageAsNSUInteger(kOK, *written.value);
}

// Copy and move --------------------------------------------------------------------------------

void PLMLocalFilesystem::copyFileToURL(const PLMFilesystemURL& url, const std::string& withName,
                                       const std::shared_ptr<PLMFileSystem>& fromFileSystem,
                                       const PLMFilesystemURL& atURL, bool copy, ResultCallback callback) {
  const std::optional<ItemPath> destination = itemForURL(url);
  if (!destination) return callback(refusedPath());
  // Only noted here and answered further down, so that a refused target or a root as source is
  // reported before a missing destination.
  const bool destinationExists = fileManager_.itemKind(*destination) != ItemKind::None;

  // The target: the destination directory and the new name as path components, never
  // outside the root and never the root itself.
  const std::string destinationFullPath = *path_text::confinedPath(*url.fullPath());
  // The name may itself hold path components such as "..", so the joined path is confined as a
  // whole; a good directory alone proves nothing about it.
  const std::optional<std::string> lexicalTarget =
      filesystemPathForFullPath(path_text::appendingPathComponent(destinationFullPath, withName));
  if (!lexicalTarget || *lexicalTarget == fsRoot_) return callback(refusedPath());
  // Mapped back from the disk path, which gives the entry a cleaned full path instead of the
  // page's spelling of the name.
  const std::optional<std::string> targetFullPath = fullPathForFileSystemPath(*lexicalTarget);
  if (!targetFullPath) return callback(refusedPath());
  const std::optional<ItemPath> target = storagePath(*lexicalTarget);
  if (!target) return callback(refusedPath());

  // A file system's root is never copied or moved: moving "persistent" away would empty it.
  const std::optional<std::string> sourceInside = atURL.fullPath() ? path_text::confinedPath(*atURL.fullPath())
                                                                   : std::nullopt;
  // Only an empty path is the root. A source that is refused altogether passes this test and is
  // answered where its own file system resolves it.
  if (sourceInside && sourceInside->empty()) return callback(fileErrorResult(kIOError, INVALID_MODIFICATION_ERR));

  if (!destinationExists) return callback(fileErrorResult(kIOError, NOT_FOUND_ERR));
  // A missing source file system is answered like a missing item, and has to be before the pointer
  // is used below.
  if (!fromFileSystem) return callback(fileErrorResult(kIOError, NOT_FOUND_ERR));

  if (!dynamic_cast<PLMLocalFilesystem*>(fromFileSystem.get())) {
    // Another kind of file system: read the whole item and write it here; the source stays.
    std::weak_ptr<PLMFileSystem> weakSelf = weak_from_this();
    // fileManager_ is a reference, so its address is captured; the manager must still exist when
    // the callback runs, which may be after this method has returned.
    FileManager* fileManager = &fileManager_;
    // The target, its full path and the callback are captured by value for the same reason. The
    // `copy` flag plays no part on this branch.
    fromFileSystem->readFileAtURL(
        atURL, 0, -1,
        [weakSelf, fileManager, target = *target, targetFullPath = *targetFullPath, callback](
            std::optional<Bytes> data, std::optional<std::string>, std::int32_t errorCode) {
          // The source's error code is passed on unchanged, as it tells why the read failed.
          if (!data) {
            callback(PLMPluginResult::resultWithStatusMessageAsInt(kIOError, errorCode));
            return;
          }
          // Locked before the write, so nothing is written once this file system is gone, and held
          // so that it can make the entry afterwards.
          auto self = weakSelf.lock();
          if (!self || !fileManager->writeFileAtomically(target, *data)) {
            callback(fileErrorResult(kIOError, ABORT_ERR));
            return;
          }
          // The bytes of a read always become a file here, hence isDirectory is false.
          std::optional<Json> entry = self->makeEntryForPath(targetFullPath, false);
          callback(entry ? PLMPluginResult::resultWithStatusMessageAsDictionary(kOK, *entry)
                         : fileErrorResult(kIOError, ABORT_ERR));
        });
    return;
  }

  // The source may be a local file system with another root, so its paths are resolved by the
  // source object and the target's by this one.
  auto* localSource = static_cast<PLMLocalFilesystem*>(fromFileSystem.get());
  // A final link is copied or moved as the link it is, never through it, and only when it
  // leads nowhere outside its root: carried elsewhere, a relative link would point elsewhere.
  const std::optional<ItemPath> source = localSource->itemForURL(atURL, FinalLink::Keep);
  const std::optional<std::string> sourceResolved = localSource->confinedPathForURL(atURL, FinalLink::Keep);
  // The third test follows the final link, which the first two keep: a link that points out of its
  // root passes them and is stopped here.
  if (!source || !sourceResolved || !localSource->confinedPathForURL(atURL)) return callback(refusedPath());
  const std::optional<std::string> targetResolved = resolvedPath(*lexicalTarget);
  if (!targetResolved) return callback(refusedPath());
  callback(copyOrMoveLocal(*source, *target, *sourceResolved, *targetResolved, *targetFullPath, copy));
}

// Rules out what neither operation may do, then picks a copy or one of the moves, and translates
// the status once at the end. The two ItemPaths are what is acted on; the two resolved strings
// serve only to compare places, and targetFullPath names the item in the answer.
PLMPluginResult PLMLocalFilesystem::copyOrMoveLocal(const ItemPath& source, const ItemPath& target,
                                                    const std::string& sourceResolved, const std::string& targetResolved,
                                                    const std::string& targetFullPath, bool copy) {
  // Kinds as the items lead (a link to a folder counts as a folder); the operations act on
  // the source itself, a link as a link.
  const ItemKind sourceKind = fileManager_.itemKind(source.withFinalLink(FinalLink::Follow));
  const ItemKind targetKind = fileManager_.itemKind(target);
  const bool sourceIsDirectory = sourceKind == ItemKind::Directory;
  const bool targetExists = targetKind != ItemKind::None;

  // Asked before the paths are compared, so a missing source is reported as missing even when it
  // is also the target.
  if (sourceKind == ItemKind::None) return fileErrorResult(kIOError, NOT_FOUND_ERR);
  // Compared where they lead, so that a link inside does not hide that the two are one.
  if (targetResolved == sourceResolved) return fileErrorResult(kIOError, INVALID_MODIFICATION_ERR);
  if (sourceIsDirectory && targetKind == ItemKind::File) return fileErrorResult(kIOError, INVALID_MODIFICATION_ERR);

  // Uses the resolved paths, so a folder is recognised as holding the target even when the target
  // was written through a link.
  const bool allowed = canCopyMoveSrc(sourceResolved, targetResolved);
  // An error set before the move stands unless the status names a more exact cause in the switch
  // below.
  std::optional<PLMFileError> code;
  FileStatus status;
  if (copy) {
    if (sourceIsDirectory) {
      // An existing target inside the source is an invalid modification, any other existing target
      // a name clash: copying "/a" onto "/a/b" gives the first, onto "/c" the second.
      if (targetExists) return fileErrorResult(kIOError, allowed ? PATH_EXISTS_ERR : INVALID_MODIFICATION_ERR);
      if (!allowed) return fileErrorResult(kIOError, INVALID_MODIFICATION_ERR);
    } else if (targetExists) {
      return fileErrorResult(kIOError, PATH_EXISTS_ERR);
    }
    status = fileManager_.copyItem(source, target);
  } else if (!sourceIsDirectory && targetKind == ItemKind::Directory) {
    // A file never takes the place of a folder, not even an empty one, so the existing target is
    // not to be replaced.
    code = INVALID_MODIFICATION_ERR;
    status = fileManager_.moveItem(source, target, FileManager::ExistingTarget::Refuse);
  } else if (sourceIsDirectory && !allowed) {
    // A folder cannot be moved into itself: "/a" to "/a/b" would put it below a place that the
    // move takes away.
    code = INVALID_MODIFICATION_ERR;
    status = fileManager_.moveItem(source, target, FileManager::ExistingTarget::Refuse);
  } else if (targetExists) {
    if (targetKind == ItemKind::Directory) {
      FileResult<std::vector<std::string>> children = fileManager_.contentsOfDirectory(target);
      // Only a folder source gets here, since a file moved onto a folder was handled above. A
      // target that cannot be listed is treated as not empty, so unseen content is not replaced.
      if (!children.ok() || !children.value->empty()) return fileErrorResult(kIOError, INVALID_MODIFICATION_ERR);
    }
    // Replaced in one step: a failed move leaves the old target in place.
    status = fileManager_.moveItem(source, target, FileManager::ExistingTarget::Replace);
  } else {
    // Nothing was there when the kinds were read; Refuse keeps an item that has appeared since
    // from being overwritten.
    status = fileManager_.moveItem(source, target, FileManager::ExistingTarget::Refuse);
  }

  if (status) {
    // The kind is the one found by following links, so a moved link to a folder is reported as a
    // directory.
    if (auto entry = makeEntryForPath(targetFullPath, sourceIsDirectory)) {
      return PLMPluginResult::resultWithStatusMessageAsDictionary(kOK, *entry);
    }
    return refusedPath();
  }
  switch (classifyPlatformError(status)) {
    case PlatformFailure::ReadFailed:
      code = NOT_READABLE_ERR;
      break;
    case PlatformFailure::OutOfSpace:
      code = QUOTA_EXCEEDED_ERR;
      break;
    case PlatformFailure::NoPermission:
      code = NO_MODIFICATION_ALLOWED_ERR;
      break;
    default:
      break;
  }
  // A failure that no case names ends as an invalid modification, whether or not a branch above
  // had set a code.
  return fileErrorResult(kIOError, code.value_or(INVALID_MODIFICATION_ERR));
}

// Reading and metadata -------------------------------------------------------------------------

namespace {

// The byte range of a read: from `start` (0 when negative) for (end - start) bytes, or to the end
// of the file when `end` is negative or before `start`.
std::pair<std::uint64_t, std::optional<std::uint64_t>> readRange(std::int64_t start, std::int64_t end) {
  const std::uint64_t offset = start > 0 ? static_cast<std::uint64_t>(start) : 0;
  std::optional<std::uint64_t> length;
  if (end >= 0) {
    // (end - start) bytes, computed without overflow; a negative count reads to the end.
    if (start >= 0) {
      // An end before the start leaves the length unset, which reads to the end of the file; an
      // equal end gives a length of 0.
      if (end >= start) length = static_cast<std::uint64_t>(end - start);
    } else {
      // end + |start| fits an unsigned 64-bit count even for the most negative start.
      length = static_cast<std::uint64_t>(end) + (std::uint64_t{0} - static_cast<std::uint64_t>(start));
    }
  }
  // Start 10 and end 30 give offset 10 and length 20. Start -10 and end 5 give offset 0 and length
  // 15. The pair 0 and -1, used for whole items, gives offset 0 and no length.
  return {offset, length};
}

}  // namespace

void PLMLocalFilesystem::readFileAtURL(const PLMFilesystemURL& url, std::int64_t start, std::int64_t end,
                                       ReadCallback callback) {
  const std::optional<std::string> lexical = lexicalPathForURL(url);
  // Worked out before the read because the callback gets it with errors too. A refused path has no
  // disk path, so the URL's own full path supplies the extension.
  const std::string mimeType = getMimeTypeFromPath(fileManager_, lexical ? lexical : url.fullPath()).value_or("*/*");
  if (!lexical) return callback(std::nullopt, mimeType, ENCODING_ERR);
  const auto [offset, length] = readRange(start, end);
  // Resolved and opened in one step, so that what is read is what was opened.
  FileResult<Bytes> read = fileManager_.readFile(itemBelowRoot(*lexical), offset, length);
  // The callback is called before this method returns, on success and on failure alike, and code 0
  // stands for success.
  if (read.ok()) return callback(std::move(read.value), mimeType, 0);
  if (leavesTheRoot(read.status)) {
    logf("Refused {}: {}", *lexical, read.status.description());
    return callback(std::nullopt, mimeType, ENCODING_ERR);
  }
  // A file that does not open is not found; one that opens and then fails cannot be read.
  callback(std::nullopt, mimeType, read.status.operation() == "open" ? NOT_FOUND_ERR : NOT_READABLE_ERR);
}

// Hands over the open file and a range of it instead of the bytes. No result has two meanings that
// the caller tells apart by errorCode: a file error when it is set, and no bytes to hand over as a
// range when it is 0.
std::optional<PLMPluginResult::FileBytes> PLMLocalFilesystem::openFileRangeAtURL(const PLMFilesystemURL& url,
                                                                                 std::int64_t start, std::int64_t end,
                                                                                 std::int32_t& errorCode) {
  // Cleared first, since the returns for an empty range leave it untouched.
  errorCode = 0;
  const std::optional<std::string> lexical = lexicalPathForURL(url);
  if (!lexical) {
    errorCode = ENCODING_ERR;
    return std::nullopt;
  }
  const auto [offset, length] = readRange(start, end);
  // Resolved and opened in one step, as readFileAtURL's read is: the page reads what was opened.
  FileResult<std::shared_ptr<ReadableFile>> opened = fileManager_.openFileForReading(itemBelowRoot(*lexical));
  if (!opened.ok()) {
    if (leavesTheRoot(opened.status)) {
      logf("Refused {}: {}", *lexical, opened.status.description());
      errorCode = ENCODING_ERR;
    } else {
      // The same split as in readFileAtURL, so a page sees one error for one cause whichever way
      // the file is read.
      errorCode = opened.status.operation() == "open" ? NOT_FOUND_ERR : NOT_READABLE_ERR;
    }
    return std::nullopt;
  }
  std::shared_ptr<ReadableFile> file = std::move(*opened.value);
  const std::uint64_t size = file->size();
  // Also true of an empty file. It has to come before the subtraction below, which would wrap
  // around for an offset past the end.
  if (offset >= size) return std::nullopt;
  // Clips the range to the file: with size 100 and offset 40, a length of 20 stays 20, while a
  // length of 500 or none at all gives 60.
  const std::uint64_t available = std::min(size - offset, length.value_or(size - offset));
  // A requested length of 0 ends here. The upper bound matters where size_t is narrower than 64
  // bits, as the cast below would cut the count short.
  if (available == 0 || available > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  return PLMPluginResult::FileBytes{std::move(file), offset, static_cast<std::size_t>(available)};
}

void PLMLocalFilesystem::getFileMetadataForURL(const PLMFilesystemURL& url, ResultCallback callback) {
  const std::optional<std::string> lexical = lexicalPathForURL(url);
  const std::optional<ItemPath> local = lexical ? storagePath(*lexical) : std::nullopt;
  if (!local) return callback(refusedPath());
  FileResult<ItemAttributes> attributes = fileManager_.attributesOfItem(*local);
  if (!attributes.ok()) {
    logf("error getting metadata: {}", attributes.status.description());
    const bool missing = classifyPlatformError(attributes.status) == PlatformFailure::NoSuchItem;
    // Sent with kError, while a refused path above is sent with kIOError; the file error code is
    // what names the cause.
    return callback(fileErrorResult(kError, missing ? NOT_FOUND_ERR : ABORT_ERR));
  }
  Json metadata = Json::object();
  // Only a regular file reports its size; a directory gives 0 and not the size of its record on
  // disk.
  metadata["size"] = attributes.value->type == ItemType::Regular ? attributes.value->size : std::uint64_t{0};
  metadata["fullPath"] = *url.fullPath();
  // Taken from the disk path, so the root is named after its directory, where its full path would
  // have no last component.
  metadata["name"] = path_text::lastPathComponent(*lexical);
  metadata["type"] = "";
  // The factor turns a stored time of 1.5 into 1500.0. An item without a modification time gets no
  // such key, so readers must allow for its absence.
  if (attributes.value->modificationTime) metadata["lastModifiedDate"] = *attributes.value->modificationTime * 1000.0;
  callback(PLMPluginResult::resultWithStatusMessageAsDictionary(kOK, std::move(metadata)));
}

}  // namespace pelmora
