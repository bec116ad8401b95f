/*
 * Answers the page's file requests: a text argument becomes a file system URL, the registry gives
 * the file system of that name, and that file system does the work and supplies the answer.
 * pluginInitialize has to run first, because it fills the registry from the sandbox directories
 * and the settings and sets the file manager, the paths and the shared instance. Registry lookups
 * take a shared lock and registration an exclusive one. Short actions answer at once through send.
 * Removing, copying, and reading or writing content run on the delegate's background queue and
 * answer through a callback that holds the plugin and the delegate weakly.
 */
#include "plugins/file/file.h"

#include "bridge/result_limits.h"
#include "host/fatal_error.h"
#include "host/view_controller.h"
#include "base/text.h"
#include "pelmora/base64.h"
#include "pelmora/command_delegate.h"
#include "pelmora/preferences.h"
#include "platform/file_manager.h"
#include "base/log.h"
#include "platform/platform.h"
#include "platform/sandbox_directories.h"
#include "plugins/file/asset_library_filesystem.h"
#include "plugins/file/file_error.h"
#include "plugins/file/filesystem_url_protocol.h"
#include "plugins/file/local_filesystem.h"
#include "plugins/file/path_text.h"

#include <filesystem>
#include <limits>
#include <mutex>
#include <set>

namespace pelmora {

PLM_REGISTER_PLUGIN_CLASS(PLMFile);

namespace {

constexpr auto kOK = PLMCommandStatus::OK;
constexpr auto kIOError = PLMCommandStatus::IOError;
constexpr auto kError = PLMCommandStatus::Error;

// A function-local static is built on first use, under the language's own initialization guard, so
// the lock exists whenever the first caller arrives.
std::mutex& sharedInstanceLock() {
  static std::mutex lock;
  return lock;
}

// A weak reference, so the shared instance never keeps the plugin alive. Read or change it only
// while holding sharedInstanceLock().
std::weak_ptr<PLMFile>& sharedInstanceRef() {
  static std::weak_ptr<PLMFile> instance;
  return instance;
}

PLMPluginResult invalidParameter() {
  return PLMPluginResult::resultWithStatusMessageAsString(kError, "Invalid parameter type");
}

// The answer for a URL that names no registered file system.
PLMPluginResult noFileSystem() { return fileErrorResult(kIOError, ENCODING_ERR); }
// The same for the reading and writing actions, which answer it as a missing item.
PLMPluginResult noFileSystemToRead() { return fileErrorResult(kIOError, NOT_FOUND_ERR); }

// The integer value of a number argument: absent counts as 0, booleans as 1 and 0, fractions
// are cut off and values beyond the range are clamped. None for any other kind of value.
std::optional<std::int64_t> integerArgument(const PLMInvokedUrlCommand& command, std::size_t index) {
  // An absent argument arrives here as null, which is why the null test on the next line also
  // covers a command with too few arguments.
  const Json value = command.argumentAtIndex(index);
  if (value.is_null()) return 0;
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    return number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(number);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // NaN is the one value that differs from itself. It has to be caught first, since both range
    // tests below are false for it and converting it to an integer is undefined.
    if (!(number == number)) return 0;
    // The bound is 2^63, one more than the largest int64, because that largest value has no exact
    // double. The test must include equality: 2^63 itself no longer fits and its conversion would
    // be undefined.
    if (number >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (number <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    // The conversion cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

// A 64-bit integer argument taken as unsigned: a negative value becomes a huge one.
std::optional<std::uint64_t> unsignedArgument(const PLMInvokedUrlCommand& command, std::size_t index) {
  const Json value = command.argumentAtIndex(index);
  // Taken before the signed reading, so a value above the signed maximum comes through whole.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // The remaining kinds follow the rules of integerArgument: absent gives 0, true gives 1, 7.8
  // gives 7, and a string gives none.
  std::optional<std::int64_t> number = integerArgument(command, index);
  if (!number) return std::nullopt;
  // The conversion is modulo 2^64, so -1 becomes 18446744073709551615.
  return static_cast<std::uint64_t>(*number);
}

// No conversion is tried: a number, a boolean, null or an absent argument gives none, and the
// caller chooses the error.
std::optional<std::string> textArgument(const PLMInvokedUrlCommand& command, std::size_t index) {
  const Json value = command.argumentAtIndex(index);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// The text of the "file:" URL of a directory, with a trailing "/" when it exists.
std::string directoryURLText(FileManager& fileManager, const std::string& path) {
  // The disk is asked at the moment of the call, so a directory has to be created before its URL
  // is built if the URL is to end in "/".
  const bool exists = fileManager.itemKind(path) == ItemKind::Directory;
  std::optional<Url> url = Url::fileURLWithPath(exists && !path.ends_with('/') ? path + "/" : path);
  // A path that makes no URL gives an empty text, so the callers can store the value without a
  // test of their own.
  return url ? url->absoluteString() : std::string();
}

// Empty parts are kept and blanks are not trimmed: "a,,b" gives "a", "" and "b", and "a, b" gives
// "a" and " b". There is always at least one part.
std::vector<std::string> splitAtCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    // The last part has no comma after it, so the loop ends only after that part has been stored.
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

}  // namespace

// Binds each action name to the method that answers it. The four reading actions and the copy and
// move pair are thin entries that share their work further down, so a change of behaviour mostly
// belongs in readAs or copyOrMove.
PLMFile::PLMFile(const std::shared_ptr<PLMWebViewEngineProtocol>& engine) : PLMPlugin(engine) {
  registerAction("requestFileSystem", &PLMFile::requestFileSystem);
  registerAction("requestAllFileSystems", &PLMFile::requestAllFileSystems);
  registerAction("requestAllPaths", &PLMFile::requestAllPaths);
  registerAction("resolveLocalFileSystemURI", &PLMFile::resolveLocalFileSystemURI);
  registerAction("getFile", &PLMFile::getFile);
  registerAction("getDirectory", &PLMFile::getDirectory);
  registerAction("getParent", &PLMFile::getParent);
  registerAction("setMetadata", &PLMFile::setMetadata);
  registerAction("remove", &PLMFile::remove);
  registerAction("removeRecursively", &PLMFile::removeRecursively);
  registerAction("copyTo", &PLMFile::copyTo);
  registerAction("moveTo", &PLMFile::moveTo);
  registerAction("getFileMetadata", &PLMFile::getFileMetadata);
  registerAction("readEntries", &PLMFile::readEntries);
  registerAction("testFileExists", &PLMFile::testFileExists);
  registerAction("testDirectoryExists", &PLMFile::testDirectoryExists);
  registerAction("getFreeDiskSpace", &PLMFile::getFreeDiskSpace);
  registerAction("_getLocalFilesystemPath", &PLMFile::_getLocalFilesystemPath);
  registerAction("readAsText", &PLMFile::readAsText);
  registerAction("readAsDataURL", &PLMFile::readAsDataURL);
  registerAction("readAsArrayBuffer", &PLMFile::readAsArrayBuffer);
  registerAction("readAsBinaryString", &PLMFile::readAsBinaryString);
  registerAction("truncate", &PLMFile::truncate);
  registerAction("write", &PLMFile::write);
}

PLMFile::~PLMFile() = default;

// Gives null before pluginInitialize has run and after the plugin is destroyed. The returned
// pointer keeps the plugin alive for as long as the caller holds it.
std::shared_ptr<PLMFile> PLMFile::sharedInstance() {
  std::lock_guard guard(sharedInstanceLock());
  return sharedInstanceRef().lock();
}

// Start-up -------------------------------------------------------------------------------------

void PLMFile::pluginInitialize() {
  {
    // The lock covers only the assignment and is released before the rest of the start-up, so
    // sharedInstance() can already return this object while its registry is still being filled.
    std::lock_guard guard(sharedInstanceLock());
    sharedInstanceRef() = weak_from_this();
  }
  registerFilesystemURLProtocolWithWebView(*this);

  {
    // Emptied first, so a second initialization starts from nothing instead of adding every file
    // system twice. The lock must be released before the registrations below, because
    // registerFilesystem takes the same lock and it is not recursive.
    std::unique_lock guard(registryLock_);
    fileSystems_.clear();
    fileSystems_.reserve(3);
  }
  std::shared_ptr<PLMCommandDelegate> delegate = commandDelegate();
  const Platform* platform = delegate ? &delegate->platform() : nullptr;
  fileManager_ = platform ? platform->fileManager : nullptr;
  const SandboxDirectories* sandbox = platform ? platform->sandbox : nullptr;
  // Without either of the two nothing below can be built. The registry stays empty after this
  // return, so URL lookups find no file system and the actions give their error answers.
  if (!fileManager_ || !sandbox) {
    logLine("File service unavailable: the host has no file manager or no sandbox directories");
    return;
  }

  // Stored without "." and ".." steps and without a trailing "/".
  packagePath_ = standardized(sandbox->bundlePath());
  if (auto controller = viewController()) devServerURL_ = controller->devServerURL();
  // Only the path is worked out here. The directory is created further down, and only when the
  // "library" location is chosen.
  appLibraryPath_ = sandbox->libraryDirectory() + "/files";
  appTempPath_ = standardized(sandbox->temporaryDirectory());
  rootDocsPath_ = sandbox->documentsDirectory();

  // The two defaults hold when there is no view controller, when there are no settings, or when a
  // setting is absent or not a string.
  std::string location = "compatibility";
  std::string extraFileSystems = kDefaultExtraFileSystems;
  // The delegate needs no test here: the platform pointer came from it, and the return above has
  // ruled out a null platform.
  std::shared_ptr<PLMSettings> settings = viewController() ? delegate->settings() : nullptr;
  if (settings) {
    if (auto value = pelmoraSettingForKey(*settings, kPersistentLocationKey); value && value->is_string()) {
      location = value->get<std::string>();
    }
    if (auto value = pelmoraSettingForKey(*settings, kExtraFileSystemsKey); value && value->is_string()) {
      extraFileSystems = value->get<std::string>();
    }
  }
  // Lowercased before the comparisons, so "Library" and "library" choose the same location.
  location = lowercased(location);

  // The order of registration is part of the interface: requestFileSystem takes a number from the
  // page and uses it as the position in the registry. With both registered, temporary is 0 and
  // persistent is 1, so new file systems belong after these two.
  if (FileStatus made = fileManager_->createDirectory(appTempPath_, IntermediateDirectories::Create); made) {
    registerLocal("temporary", appTempPath_);
  } else {
    logf("Unable to create temporary directory: {}", made.description());
  }

  // "library" keeps persistent files in a "files" folder of the library directory, which has to be
  // created before it is registered.
  if (location == "library") {
    if (FileStatus made = fileManager_->createDirectory(appLibraryPath_, IntermediateDirectories::Create); made) {
      registerLocal("persistent", appLibraryPath_);
    } else {
      logf("Unable to create library directory: {}", made.description());
    }
  } else if (location == "compatibility") {
    // The documents directory itself is the root here, and it is registered without being created.
    registerLocal("persistent", rootDocsPath_);
  } else {
    // Any other location is a configuration error. The return keeps the asset library and the
    // extra file systems from being registered should the call come back.
    fatalConfigurationError(kConfigurationErrorMessage);
    return;
  }

  // Comes after temporary and persistent so that their numbers do not move.
  registerFilesystem(
      std::make_shared<PLMAssetLibraryFilesystem>("assets-library", platform->photoLibrary, platform->backgroundQueue));
  // Lowercased because registerExtraFilesystems compares the identifiers exactly against lowercase
  // names.
  registerExtraFilesystems(lowercased(extraFileSystems));
}

// Expects lowercase identifiers separated by commas. It may only be called once the delegate, its
// sandbox and the file manager are known to exist, because all three are used here without a test.
void PLMFile::registerExtraFilesystems(const std::string& identifiers) {
  const SandboxDirectories& sandbox = *commandDelegate()->platform().sandbox;
  // The table is the complete set of accepted identifiers. "documents" can lead to the same
  // directory as the persistent file system; fileSystemURLforLocalPath settles such ties by order
  // of registration.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"library", sandbox.libraryDirectory()},
      {"library-nosync", sandbox.libraryDirectory() + "/NoCloud"},
      {"documents", sandbox.documentsDirectory()},
      {"documents-nosync", sandbox.documentsDirectory() + "/NoCloud"},
      {"cache", sandbox.cachesDirectory()},
      {"bundle", sandbox.bundlePath()},
      {"root", "/"},
  };
  // Returns a pointer into the table, valid only while this function runs, or null for an unknown
  // identifier.
  auto rootOf = [&](const std::string& identifier) -> const std::string* {
    for (const auto& [name, root] : table) {
      if (name == identifier) return &root;
    }
    return nullptr;
  };

  const std::vector<std::string> list = splitAtCommas(identifiers);
  auto listed = [&](const std::string& identifier) { return std::find(list.begin(), list.end(), identifier) != list.end(); };
  // These two roots are subfolders that may not exist yet, so they are created and marked as
  // excluded from backup before the registration loop below. Both names are in the table, so
  // rootOf cannot give null for them.
  for (const char* noSync : {"documents-nosync", "library-nosync"}) {
    if (!listed(noSync)) continue;
    // Failures are ignored: the file system is registered anyway and reports its own errors.
    fileManager_->createDirectory(*rootOf(noSync), IntermediateDirectories::Create);
    fileManager_->setExcludedFromBackup(*rootOf(noSync), true);
  }

  // Remembers what this call has registered, so "cache,bundle,cache" gives two file systems and
  // not three.
  std::set<std::string> registered;
  for (const std::string& identifier : list) {
    if (registered.contains(identifier)) continue;
    if (const std::string* root = rootOf(identifier)) {
      // Registered in the order of the setting, which therefore also decides the number each one
      // gets in requestFileSystem.
      registerLocal(identifier, *root);
      registered.insert(identifier);
    } else {
      // An unknown identifier is logged and passed over, and the rest of the list still counts.
      // Blanks are part of an identifier, so "cache, bundle" registers cache and reports "
      // bundle".
      logf("Unrecognized extra filesystem identifier: {}", identifier);
    }
  }
}

// The file manager is dereferenced, so it must have been set before this call.
void PLMFile::registerLocal(const std::string& name, const std::string& root) {
  registerFilesystem(std::make_shared<PLMLocalFilesystem>(name, root, *fileManager_));
}

// Works on the text alone and neither touches the disk nor follows links: "/a/./b/../c/" becomes
// "/a/c/" and then "/a/c". The length test keeps the root "/" from being cut to nothing.
std::string PLMFile::standardized(const std::string& path) const {
  std::string text = std::filesystem::path(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Registry -------------------------------------------------------------------------------------

void PLMFile::registerFilesystem(std::shared_ptr<PLMFileSystem> fileSystem) {
  if (!fileSystem) return;
  // The delegate's transformer is looked up each time, so a later change applies at once.
  std::weak_ptr<PLMCommandDelegate> weakDelegate = commandDelegate();
  // The delegate is captured weakly, so a registered file system does not prolong its life. With
  // no delegate or no transformer the URL is returned unchanged.
  fileSystem->setUrlTransformer([weakDelegate](const Url& url) {
    auto delegate = weakDelegate.lock();
    if (!delegate) return url;
    PLMCommandDelegate::UrlTransformer transformer = delegate->urlTransformer();
    return transformer ? transformer(url) : url;
  });
  // The lock is taken only now, after the transformer has been set, so other threads never find a
  // file system in the registry without one.
  std::unique_lock guard(registryLock_);
  fileSystems_.push_back(std::move(fileSystem));
}

// Returns a copy made under the lock. Callers can go through it without holding the lock while a
// file system does slow work, and the shared pointers keep the entries alive meanwhile.
std::vector<std::shared_ptr<PLMFileSystem>> PLMFile::fileSystems() const {
  std::shared_lock guard(registryLock_);
  return fileSystems_;
}

// The first match in order of registration wins if two file systems share a name. The comparison
// is exact, including case.
std::shared_ptr<PLMFileSystem> PLMFile::fileSystemByName(const std::string& name) const {
  std::shared_lock guard(registryLock_);
  for (const auto& fileSystem : fileSystems_) {
    if (fileSystem->name() == name) return fileSystem;
  }
  return nullptr;
}

// Accepts a URL that could not be made and answers null for it, so callers can pass the result of
// urlArgument straight in and test only the file system.
std::shared_ptr<PLMFileSystem> PLMFile::filesystemForURL(const std::optional<PLMFilesystemURL>& url) const {
  if (!url || !url->fileSystemName()) return nullptr;
  return fileSystemByName(*url->fileSystemName());
}

std::optional<PLMFilesystemURL> PLMFile::fileSystemURLforArg(const std::string& text) const {
  // The test is exact and needs both slashes. Text with any other beginning is read as a file
  // system URL by the call at the end.
  if (text.starts_with("file://")) {
    std::optional<Url> url = Url::parse(text);
    if (!url || !fileManager_) return std::nullopt;
    const std::string path = url->path();
    // Only an absolute path can be matched against the roots of the file systems.
    if (!path.starts_with('/')) return std::nullopt;
    // Links are resolved first, so a path that reaches a root through a link is compared by its
    // real location.
    return fileSystemURLforLocalPath(fileManager_->resolvingSymlinks(path));
  }
  return PLMFilesystemURL::fileSystemURLWithString(text);
}

// Several roots can contain the same path, and the shortest remaining path belongs to the deepest
// root. If one file system answers "/a.txt" and one rooted at "/" answers "/data/docs/a.txt", the
// first wins with 6 characters against 16.
std::optional<PLMFilesystemURL> PLMFile::fileSystemURLforLocalPath(const std::string& localPath) const {
  std::optional<PLMFilesystemURL> best;
  for (const auto& fileSystem : fileSystems()) {
    if (!fileSystem->supportsURLforFilesystemPath()) continue;
    std::optional<PLMFilesystemURL> url = fileSystem->URLforFilesystemPath(localPath);
    if (!url || !url->fullPath()) continue;
    // Strictly shorter, so on a tie the file system registered earlier is kept. The persistent
    // file system thus comes before an extra "documents" with the same root.
    if (!best || url->fullPath()->size() < best->fullPath()->size()) best = std::move(url);
  }
  return best;
}

// The name alone is not enough: a file system that cannot give a path for a URL is passed over,
// and the result is none.
std::optional<std::string> PLMFile::filesystemPathForURL(const PLMFilesystemURL& url) const {
  if (!url.fileSystemName()) return std::nullopt;
  for (const auto& fileSystem : fileSystems()) {
    if (fileSystem->name() == *url.fileSystemName() && fileSystem->supportsFilesystemPathForURL()) {
      return fileSystem->filesystemPathForURL(url);
    }
  }
  return std::nullopt;
}

// Only local file systems can answer this. An unknown name and a file system of another type both
// give none, because the cast of a null pointer is null too.
std::optional<std::string> PLMFile::confinedPathForURL(const PLMFilesystemURL& url, FinalLink finalLink) const {
  auto* local = dynamic_cast<PLMLocalFilesystem*>(filesystemForURL(url).get());
  if (!local) return std::nullopt;
  return local->confinedPathForURL(url, finalLink);
}

// The counterpart of confinedPathForURL that gives an ItemPath in place of text, with the same
// conditions for none.
std::optional<ItemPath> PLMFile::itemPathForURL(const PLMFilesystemURL& url, FinalLink finalLink) const {
  auto* local = dynamic_cast<PLMLocalFilesystem*>(filesystemForURL(url).get());
  if (!local) return std::nullopt;
  return local->itemForURL(url, finalLink);
}

// A file system that is unknown or not local is reported as a failed status with EXDEV, so the
// caller handles it like any other failure to open.
FileResult<std::shared_ptr<ReadableFile>> PLMFile::openForReading(const PLMFilesystemURL& url,
                                                                  KernelFiles kernelFiles) const {
  std::shared_ptr<PLMFileSystem> fileSystem = filesystemForURL(url);
  auto* local = dynamic_cast<PLMLocalFilesystem*>(fileSystem.get());
  if (!local) {
    return FileResult<std::shared_ptr<ReadableFile>>::failed(
        FileStatus::failure(EXDEV, "resolve", url.fullPath().value_or("")));
  }
  return local->openForReading(url, kernelFiles);
}

// The name is looked up anew on each call, and none means that no file system of that name is
// registered or that it made no entry.
std::optional<Json> PLMFile::makeEntryForPath(const std::string& fullPath, const std::string& fileSystemName,
                                              bool isDirectory) const {
  std::shared_ptr<PLMFileSystem> fileSystem = fileSystemByName(fileSystemName);
  if (!fileSystem) return std::nullopt;
  return fileSystem->makeEntryForPath(fullPath, isDirectory);
}

std::optional<Json> PLMFile::makeEntryForLocalURL(const PLMFilesystemURL& url) const {
  std::shared_ptr<PLMFileSystem> fileSystem = filesystemForURL(url);
  if (!fileSystem) return std::nullopt;
  return fileSystem->makeEntryForLocalURL(url);
}

// Goes through the text form, so a "file:" URL gets the same link resolution and choice of root as
// an argument from the page.
std::optional<Json> PLMFile::makeEntryForURL(const Url& url) const {
  std::optional<PLMFilesystemURL> fileSystemURL = fileSystemURLforArg(url.absoluteString());
  if (!fileSystemURL) return std::nullopt;
  return makeEntryForLocalURL(*fileSystemURL);
}

// Turns a path on disk into an entry of the deepest file system that contains it. isDirectory is
// passed on as given and is not compared with the disk here, so the caller has to know it.
std::optional<Json> PLMFile::getDirectoryEntry(const std::string& localPath, bool isDirectory) const {
  std::optional<PLMFilesystemURL> url = fileSystemURLforLocalPath(localPath);
  if (!url || !url->fileSystemName() || !url->fullPath()) return std::nullopt;
  return makeEntryForPath(*url->fullPath(), *url->fileSystemName(), isDirectory);
}

// None means that the space is unknown, which is different from 0. requestFileSystem skips its
// check in that case, while getFreeDiskSpace reports 0.
std::optional<std::uint64_t> PLMFile::checkFreeDiskSpace(const std::string& path) const {
  if (!fileManager_) return std::nullopt;
  return fileManager_->freeSpace(path);
}

// Decodes before escaping, so text that is already escaped is not escaped twice: "a%20b" and "a b"
// both end as "a%20b". Text that cannot be decoded, or that decodes to invalid UTF-8, gives none.
std::optional<std::string> PLMFile::encodePath(const std::string& text) {
  std::optional<std::string> decoded = percentDecode(text);
  if (!decoded || !path_text::isValidUTF8(*decoded)) return std::nullopt;
  return path_text::escapeRFC2396(*decoded);
}

std::optional<std::string> PLMFile::getMimeTypeFromPath(const std::optional<std::string>& path) const {
  if (!fileManager_) return std::nullopt;
  return PLMLocalFilesystem::getMimeTypeFromPath(*fileManager_, path);
}

// Answers --------------------------------------------------------------------------------------

void PLMFile::send(const PLMPluginResult& result, const PLMInvokedUrlCommand& command) const {
  // Without a delegate there is nobody to pass the result to, and it is dropped.
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, command.callbackId());
}

// Makes the answer function for work that finishes after the action has returned. It copies the
// callback id and so does not need the command any more. Once the plugin or the delegate is gone,
// calling it does nothing.
std::function<void(PLMPluginResult)> PLMFile::answerLater(const PLMInvokedUrlCommand& command) const {
  std::weak_ptr<const PLMFile> weakSelf = weak_from_this();
  std::weak_ptr<PLMCommandDelegate> weakDelegate = commandDelegate();
  return [weakSelf, weakDelegate, callbackId = command.callbackId()](PLMPluginResult result) {
    auto self = weakSelf.lock();
    auto delegate = weakDelegate.lock();
    if (self && delegate) delegate->sendPluginResult(result, callbackId);
  };
}

// None covers both an argument that is not a string and text that makes no URL. The actions do not
// tell the two apart.
std::optional<PLMFilesystemURL> PLMFile::urlArgument(const PLMInvokedUrlCommand& command, std::size_t index) const {
  std::optional<std::string> text = textArgument(command, index);
  if (!text) return std::nullopt;
  return fileSystemURLforArg(*text);
}

namespace {

// Runs `task` on the delegate's background queue; an exception becomes an error answer.
void inBackground(PLMCommandDelegate& delegate, std::function<void(PLMPluginResult)> answer,
                  std::function<void()> task) {
  // The answer function is needed twice: the task holds its own copy for the normal result, and
  // this one serves the handlers. Without them an exception would leave the task and the page
  // would get no reply.
  delegate.runInBackground([answer = std::move(answer), task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& error) {
      answer(PLMPluginResult::resultWithStatusMessageAsString(kError, error.what()));
    } catch (...) {
      answer(PLMPluginResult::resultWithStatusMessageAsString(kError, "Unknown error"));
    }
  });
}

}  // namespace

// Entry actions --------------------------------------------------------------------------------

void PLMFile::requestFileSystem(const PLMInvokedUrlCommand& command) {
  std::optional<std::int64_t> type = integerArgument(command, 0);
  std::optional<std::uint64_t> size = unsignedArgument(command, 1);
  if (!type || !size) return send(invalidParameter(), command);
  // One copy serves both the range test and the access below, so a registration in between cannot
  // make the two disagree.
  const std::vector<std::shared_ptr<PLMFileSystem>> registered = fileSystems();
  // The type is a position in the registry. With three file systems 0 to 2 are accepted, and an
  // absent argument counts as 0. The sign is tested first because the cast would turn -1 into a
  // huge number.
  if (*type < 0 || *type > std::numeric_limits<std::int32_t>::max() ||
      static_cast<std::size_t>(*type) >= registered.size()) {
    logLine("No filesystem of type requested");
    return send(fileErrorResult(kError, NOT_FOUND_ERR), command);
  }
  // The space is measured at the documents directory whichever file system is asked for. A request
  // for 1000 bytes is refused with 999 free and accepted with 1000. When the space is unknown the
  // request goes on.
  std::optional<std::uint64_t> freeSpace = checkFreeDiskSpace(rootDocsPath_);
  if (freeSpace && *freeSpace < *size) return send(fileErrorResult(kIOError, QUOTA_EXCEEDED_ERR), command);

  const std::shared_ptr<PLMFileSystem>& fileSystem = registered[static_cast<std::size_t>(*type)];
  std::optional<Json> root = fileSystem->makeEntryForPath("/", true);
  // A file system that can make no root entry gets the same answer as a URL without a file system.
  if (!root) return send(noFileSystem(), command);
  Json record = Json::object();
  record["name"] = fileSystem->name();
  record["root"] = std::move(*root);
  send(PLMPluginResult::resultWithStatusMessageAsDictionary(kOK, std::move(record)), command);
}

void PLMFile::requestAllFileSystems(const PLMInvokedUrlCommand& command) {
  Json roots = Json::array();
  for (const auto& fileSystem : fileSystems()) {
    // A file system without a root entry is left out, so a place in this array need not be the
    // number that requestFileSystem expects.
    if (auto root = fileSystem->makeEntryForPath("/", true)) roots.push_back(std::move(*root));
  }
  send(PLMPluginResult::resultWithStatusMessageAsArray(kOK, std::move(roots)), command);
}

void PLMFile::requestAllPaths(const PLMInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  // The sandbox is looked up again for every request, and without it or the file manager there are
  // no paths to report.
  const SandboxDirectories* sandbox = delegate ? delegate->platform().sandbox : nullptr;
  if (!fileManager_ || !sandbox) return send(noFileSystem(), command);
  const std::string library = sandbox->libraryDirectory();
  const std::string cloud = library + "/Cloud";
  const std::string noCloud = library + "/NoCloud";
  // Errors are ignored: a folder that could not be made is reported without its "/".
  fileManager_->createDirectory(cloud, IntermediateDirectories::Create);
  // Both folders are made before the URLs are built, because directoryURLText adds the final "/"
  // only to a directory that exists.
  fileManager_->createDirectory(noCloud, IntermediateDirectories::Create);
  fileManager_->setExcludedFromBackup(noCloud, true);

  // The storage directory is taken to be the parent of the library directory: "/app/Library" gives
  // "/app".
  const std::string home = std::filesystem::path(library).parent_path().string();
  Json paths = Json::object();
  paths["applicationDirectory"] = directoryURLText(*fileManager_, sandbox->bundlePath());
  paths["applicationStorageDirectory"] = directoryURLText(*fileManager_, home);
  paths["dataDirectory"] = directoryURLText(*fileManager_, noCloud);
  paths["syncedDataDirectory"] = directoryURLText(*fileManager_, cloud);
  paths["documentsDirectory"] = directoryURLText(*fileManager_, sandbox->documentsDirectory());
  paths["cacheDirectory"] = directoryURLText(*fileManager_, sandbox->cachesDirectory());
  paths["tempDirectory"] = directoryURLText(*fileManager_, sandbox->temporaryDirectory());
  send(PLMPluginResult::resultWithStatusMessageAsDictionary(kOK, std::move(paths)), command);
}

void PLMFile::resolveLocalFileSystemURI(const PLMInvokedUrlCommand& command) {
  // Every step that can fail before the file system is reached gives this same answer, so it is
  // made once.
  const PLMPluginResult refused = fileErrorResult(kError, ENCODING_ERR);
  std::optional<std::string> text = textArgument(command, 0);
  if (!text) return send(refused, command);
  // The text is brought to one escaped form first, so a URL with plain blanks and one with "%20"
  // lead to the same item.
  std::optional<std::string> encoded = encodePath(*text);
  if (!encoded) return send(refused, command);
  std::optional<PLMFilesystemURL> url = fileSystemURLforArg(*encoded);
  if (!url || !url->fileSystemName()) return send(refused, command);
  std::shared_ptr<PLMFileSystem> fileSystem = filesystemForURL(url);
  if (!fileSystem) return send(refused, command);
  // From here on the file system decides the answer, including the one for an item that does not
  // exist.
  send(fileSystem->entryForLocalURI(*url), command);
}

void PLMFile::getFile(const PLMInvokedUrlCommand& command) {
  std::optional<PLMFilesystemURL> url = urlArgument(command, 0);
  std::shared_ptr<PLMFileSystem> fileSystem = filesystemForURL(url);
  // This test also covers the URL: filesystemForURL gives null for a URL that is none, so "*url"
  // below has a value. The other entry actions rely on the same order.
  if (!fileSystem) return send(noFileSystem(), command);
  // The name is passed on as an optional and the options as they came, so judging an absent name
  // or unusual options is left to the file system.
  send(fileSystem->getFileForURL(*url, textArgument(command, 1), command.argumentAtIndex(2)), command);
}

// A directory request is a file request with the option "getDir" set. The arguments are copied and
// changed, and the new command is handed to getFile.
void PLMFile::getDirectory(const PLMInvokedUrlCommand& command) {
  Json arguments = command.arguments().is_array() ? command.arguments() : Json::array();
  Json options = Json::object();
  // Options that are absent or not an object are replaced by an empty object, so the flag below
  // can always be set.
  if (arguments.size() >= 3 && arguments[2].is_object()) options = arguments[2];
  options["getDir"] = 1;
  while (arguments.size() < 3) arguments.push_back(nullptr);
  // The padding above guarantees that index 2 exists: ["u", "docs"] becomes ["u", "docs",
  // {"getDir": 1}].
  arguments[2] = std::move(options);
  // The callback id is carried over, so the answer of getFile reaches the caller of getDirectory.
  getFile(PLMInvokedUrlCommand(std::move(arguments), command.callbackId(), command.className(), command.methodName()));
}

void PLMFile::getParent(const PLMInvokedUrlCommand& command) {
  std::optional<PLMFilesystemURL> url = urlArgument(command, 0);
  std::shared_ptr<PLMFileSystem> fileSystem = filesystemForURL(url);
  if (!fileSystem) return send(noFileSystem(), command);
  send(fileSystem->getParentForURL(*url), command);
}

void PLMFile::setMetadata(const PLMInvokedUrlCommand& command) {
  std::optional<PLMFilesystemURL> url = urlArgument(command, 0);
  std::shared_ptr<PLMFileSystem> fileSystem = filesystemForURL(url);
  if (!fileSystem) return send(noFileSystem(), command);
  send(fileSystem->setMetadataForURL(*url, command.argumentAtIndex(1)), command);
}

void PLMFile::remove(const PLMInvokedUrlCommand& command) {
  std::optional<PLMFilesystemURL> url = urlArgument(command, 0);
  // Tested before the file system is looked up, so this refusal has precedence over the answer for
  // an unknown file system and no background work is started.
  if (url && url->fullPath() == "") return send(fileErrorResult(kIOError, NO_MODIFICATION_ALLOWED_ERR), command);
  std::shared_ptr<PLMFileSystem> fileSystem = filesystemForURL(url);
  if (!fileSystem) return send(noFileSystem(), command);
  auto delegate = commandDelegate();
  if (!delegate) return;
  auto answer = answerLater(command);
  // The task owns copies of the file system pointer and the URL, so it depends neither on the
  // command nor on the registry while it waits in the queue.
  inBackground(*delegate, answer, [fileSystem, url = *url, answer] { answer(fileSystem->removeFileAtURL(url)); });
}

void PLMFile::removeRecursively(const PLMInvokedUrlCommand& command) {
  std::optional<PLMFilesystemURL> url = urlArgument(command, 0);
  // The same refusal, in the same place, as in remove.
  if (url && url->fullPath() == "") return send(fileErrorResult(kIOError, NO_MODIFICATION_ALLOWED_ERR), command);
  std::shared_ptr<PLMFileSystem> fileSystem = filesystemForURL(url);
  if (!fileSystem) return send(noFileSystem(), command);
  auto delegate = commandDelegate();
  if (!delegate) return;
  auto answer = answerLater(command);
  inBackground(*delegate, answer,
               [fileSystem, url = *url, answer] { answer(fileSystem->recursiveRemoveFileAtURL(url)); });
}

void PLMFile::copyTo(const PLMInvokedUrlCommand& command) { copyOrMove(command, true); }

void PLMFile::moveTo(const PLMInvokedUrlCommand& command) { copyOrMove(command, false); }

// The two actions differ only in the flag, which is passed on to the file system that receives the
// item. The tests run in a fixed order that decides which error the page sees: the two texts, then
// the new name, then the two file systems.
void PLMFile::copyOrMove(const PLMInvokedUrlCommand& command, bool copy) {
  std::optional<std::string> sourceText = textArgument(command, 0);
  std::optional<std::string> destinationText = textArgument(command, 1);
  if (!sourceText || !destinationText) return send(fileErrorResult(kIOError, NOT_FOUND_ERR), command);
  std::optional<PLMFilesystemURL> source = fileSystemURLforArg(*sourceText);
  std::optional<PLMFilesystemURL> destination = fileSystemURLforArg(*destinationText);
  std::shared_ptr<PLMFileSystem> sourceFileSystem = filesystemForURL(source);
  std::shared_ptr<PLMFileSystem> destinationFileSystem = filesystemForURL(destination);

  std::optional<std::string> newName;
  // A third argument that is present must be a string. Null in that place gives none and ends in
  // ENCODING_ERR; the source's own name is used only when the argument is left out.
  if (command.arguments().size() > 2) {
    newName = textArgument(command, 2);
  } else if (source && source->url()) {
    // With no name given the item keeps its own: a source path of "/docs/a.txt" gives "a.txt".
    newName = path_text::lastPathComponent(source->url()->path());
  }
  // A name containing ":" is refused wherever it came from, so a source whose own name has one can
  // be copied only under a new name.
  if (!newName || newName->find(':') != std::string::npos) {
    return send(fileErrorResult(kIOError, ENCODING_ERR), command);
  }
  if (!sourceFileSystem || !destinationFileSystem) return send(noFileSystem(), command);
  auto delegate = commandDelegate();
  if (!delegate) return;
  auto answer = answerLater(command);
  // The destination's file system does the work and is given the source's, so the two may differ.
  // It also receives the answer function and reports the result itself; the task sends nothing
  // when the call returns.
  inBackground(*delegate, answer,
               [destinationFileSystem, sourceFileSystem, destination = *destination, source = *source,
                newName = *newName, copy, answer] {
                 destinationFileSystem->copyFileToURL(destination, newName, sourceFileSystem, source, copy, answer);
               });
}

void PLMFile::getFileMetadata(const PLMInvokedUrlCommand& command) {
  std::optional<PLMFilesystemURL> url = urlArgument(command, 0);
  std::shared_ptr<PLMFileSystem> fileSystem = filesystemForURL(url);
  if (!fileSystem) return send(noFileSystem(), command);
  // Called on the current thread, with a callback for the result, so the file system may answer
  // during the call or later.
  fileSystem->getFileMetadataForURL(*url, answerLater(command));
}

void PLMFile::readEntries(const PLMInvokedUrlCommand& command) {
  std::optional<PLMFilesystemURL> url = urlArgument(command, 0);
  std::shared_ptr<PLMFileSystem> fileSystem = filesystemForURL(url);
  if (!fileSystem) return send(noFileSystem(), command);
  send(fileSystem->readEntriesAtURL(*url), command);
}

// The argument goes to the file manager as a plain path and is not resolved as a URL. Null counts
// as an item that does not exist, and other kinds of value are an error.
void PLMFile::testFileExists(const PLMInvokedUrlCommand& command) {
  const Json argument = command.argumentAtIndex(0);
  if (!argument.is_null() && !argument.is_string()) return send(invalidParameter(), command);
  // Any kind of item counts, so a directory also gives 1. The tests run in this order because the
  // string may be taken only from a string and the file manager may be null.
  const bool exists = argument.is_string() && fileManager_ &&
                      fileManager_->itemKind(argument.get<std::string>()) != ItemKind::None;
  send(PLMPluginResult::resultWithStatusMessageAsInt(kOK, exists ? 1 : 0), command);
}

void PLMFile::testDirectoryExists(const PLMInvokedUrlCommand& command) {
  const Json argument = command.argumentAtIndex(0);
  if (!argument.is_null() && !argument.is_string()) return send(invalidParameter(), command);
  // Only a directory counts here: a path that leads to a file gives 0.
  const bool exists = argument.is_string() && fileManager_ &&
                      fileManager_->itemKind(argument.get<std::string>()) == ItemKind::Directory;
  send(PLMPluginResult::resultWithStatusMessageAsInt(kOK, exists ? 1 : 0), command);
}

void PLMFile::getFreeDiskSpace(const PLMInvokedUrlCommand& command) {
  std::optional<std::uint64_t> freeSpace = checkFreeDiskSpace(rootDocsPath_);
  // Sent as text, which carries all 64 bits, while a script number is exact only up to 2^53.
  // Unknown space is reported as "0".
  send(PLMPluginResult::resultWithStatusMessageAsString(kOK, std::to_string(freeSpace.value_or(0))), command);
}

void PLMFile::_getLocalFilesystemPath(const PLMInvokedUrlCommand& command) {
  std::optional<PLMFilesystemURL> url = urlArgument(command, 0);
  // A URL that could not be made and a file system without local paths end in the same error
  // below.
  std::optional<std::string> path = url ? filesystemPathForURL(*url) : std::nullopt;
  if (!path) return send(PLMPluginResult::resultWithStatusMessageAsString(kError, "Cannot resolve URL to a file"), command);
  send(PLMPluginResult::resultWithStatusMessageAsString(kOK, *path), command);
}

// Reading and writing --------------------------------------------------------------------------

namespace {

// The error for a read that one result could not carry (`maxBytes`); none when the read fits.
// Only local files are measured here: their size is known before anything is read.
std::optional<PLMPluginResult> oversizedRead(const std::shared_ptr<PLMFileSystem>& fileSystem,
                                             const PLMFilesystemURL& url, std::int64_t start, std::int64_t end,
                                             std::size_t maxBytes = kMaxResultBytes) {
  // For another kind of file system the size is not known here, so the read goes ahead unmeasured.
  auto* local = dynamic_cast<PLMLocalFilesystem*>(fileSystem.get());
  if (!local) return std::nullopt;
  FileResult<std::shared_ptr<ReadableFile>> opened = local->openForReading(url);
  if (!opened.ok()) return std::nullopt;  // the read itself reports why
  const std::uint64_t size = (*opened.value)->size();
  // A negative or zero start means the first byte, and a start past the end is pulled back to the
  // size, which makes the length 0.
  const std::uint64_t from = start > 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(start), size) : 0;
  std::uint64_t to = size;
  // The end is exclusive. It counts only when neither value is negative and it is not before the
  // start; otherwise the read is measured to the end of the file. For 100 bytes, 10 to 50 gives
  // 40, 10 to 500 gives 90, and 50 to 10 gives 50.
  if (end >= 0 && start >= 0) to = end >= start ? std::min<std::uint64_t>(static_cast<std::uint64_t>(end), size) : size;
  const std::uint64_t length = to > from ? to - from : 0;
  // A read of exactly maxBytes still fits.
  if (length <= maxBytes) return std::nullopt;
  return PLMPluginResult::resultWithStatusMessageAsString(
      kError, fmt::format("File read too large: {} bytes asked, one result carries at most {} bytes", length,
                          maxBytes));
}

}  // namespace

void PLMFile::readAsText(const PLMInvokedUrlCommand& command) {
  std::optional<PLMFilesystemURL> url = urlArgument(command, 0);
  // Without this argument the text is taken as UTF-8. The comparison below ignores case, so
  // "utf-8" passes, but "utf8" does not.
  const Json encoding = command.argumentAtIndex(1, "UTF-8");
  std::optional<std::int64_t> start = integerArgument(command, 2);
  std::optional<std::int64_t> end = integerArgument(command, 3);
  // Both places must be numbers, booleans or absent. An absent end counts as 0 and not as the end
  // of the file; a negative end is what asks for the rest.
  if (!start || !end) return send(invalidParameter(), command);
  std::shared_ptr<PLMFileSystem> fileSystem = filesystemForURL(url);
  if (!fileSystem) return send(noFileSystemToRead(), command);
  if (!encoding.is_string() || lowercased(encoding.get<std::string>()) != "utf-8") {
    logLine("Only UTF-8 encodings are currently supported by readAsText");
    return send(fileErrorResult(kIOError, ENCODING_ERR), command);
  }
  auto delegate = commandDelegate();
  if (!delegate) return;
  auto answer = answerLater(command);
  inBackground(*delegate, answer, [fileSystem, url = *url, start = *start, end = *end, answer] {
    // Measured before the read, so a file too large for one result is never loaded into memory.
    if (auto refused = oversizedRead(fileSystem, url, start, end)) return answer(std::move(*refused));
    fileSystem->readFileAtURL(url, start, end,
                              [answer](std::optional<Bytes> data, std::optional<std::string>, std::int32_t code) {
                                // The file system's own error code is passed to the page as a
                                // number.
                                if (!data) return answer(PLMPluginResult::resultWithStatusMessageAsInt(kIOError, code));
                                std::string text(data->begin(), data->end());
                                // The range counts bytes, not characters, so it can cut a
                                // character in two. "é" is the two bytes C3 A9; a read from 0 to 1
                                // gets only C3 and is answered with ENCODING_ERR.
                                if (!path_text::isValidUTF8(text)) return answer(fileErrorResult(kIOError, ENCODING_ERR));
                                answer(PLMPluginResult::resultWithStatusMessageAsString(kOK, std::move(text)));
                              });
  });
}

void PLMFile::readAsDataURL(const PLMInvokedUrlCommand& command) { readAs(command, ReadForm::DataURL); }

void PLMFile::readAsArrayBuffer(const PLMInvokedUrlCommand& command) { readAs(command, ReadForm::ArrayBuffer); }

void PLMFile::readAsBinaryString(const PLMInvokedUrlCommand& command) { readAs(command, ReadForm::BinaryString); }

// Shared by the three binary reading actions. The form decides the limit, the way the bytes travel
// and the kind of result; the arguments and the order of the checks are the same for all.
void PLMFile::readAs(const PLMInvokedUrlCommand& command, ReadForm form) {
  std::optional<PLMFilesystemURL> url = urlArgument(command, 0);
  std::optional<std::int64_t> start = integerArgument(command, 1);
  std::optional<std::int64_t> end = integerArgument(command, 2);
  if (!start || !end) return send(invalidParameter(), command);
  std::shared_ptr<PLMFileSystem> fileSystem = filesystemForURL(url);
  if (!fileSystem) return send(noFileSystemToRead(), command);
  auto delegate = commandDelegate();
  if (!delegate) return;
  // Bytes go to a page with the byte channel out of band, so it takes more than Base64 carries.
  WebView* view = webView();
  // Decided here, before the work moves to the background queue, so the task never touches the web
  // view. The view may be null, which counts as having no channel.
  const bool byChannel = form == ReadForm::ArrayBuffer && view && view->pageHasByteChannel();
  const std::size_t maxBytes = byChannel ? kMaxByteArgumentBytes : kMaxResultBytes;
  auto answer = answerLater(command);
  inBackground(*delegate, answer, [fileSystem, url = *url, start = *start, end = *end, form, maxBytes, byChannel, answer] {
    // The limit applies to the bytes of the file, before Base64 makes them about a third longer.
    if (auto refused = oversizedRead(fileSystem, url, start, end, maxBytes)) return answer(std::move(*refused));
    // The page reads an app file's bytes from the file itself: the host opens it and copies nothing.
    if (auto* local = byChannel ? dynamic_cast<PLMLocalFilesystem*>(fileSystem.get()) : nullptr) {
      std::int32_t code = 0;
      // Three outcomes: a range is answered at once, a code other than 0 is an error, and no range
      // with code 0 goes on to the ordinary read below.
      std::optional<PLMPluginResult::FileBytes> range = local->openFileRangeAtURL(url, start, end, code);
      if (range) return answer(PLMPluginResult::resultWithStatusMessageAsFileBytes(kOK, std::move(*range)));
      if (code != 0) return answer(PLMPluginResult::resultWithStatusMessageAsInt(kIOError, code));
    }
    fileSystem->readFileAtURL(
        url, start, end, [form, answer](std::optional<Bytes> data, std::optional<std::string> mimeType, std::int32_t code) {
          if (!data) return answer(PLMPluginResult::resultWithStatusMessageAsInt(kIOError, code));
          // A starting value only; each of the three cases below replaces it.
          PLMPluginResult result = PLMPluginResult::resultWithStatus(kOK);
          switch (form) {
            case ReadForm::DataURL:
              // When the file system gives no type, "application/octet-stream" stands for
              // arbitrary bytes. The content is encoded into a new string, so both exist until the
              // reset below.
              result = PLMPluginResult::resultWithStatusMessageAsString(
                  kOK, fmt::format("data:{};base64,{}", mimeType.value_or("application/octet-stream"),
                                   base64Encode(*data)));
              break;
            case ReadForm::ArrayBuffer:
              // The bytes are moved and not copied, so they must not be used after this line. The
              // other two forms only read them.
              result = PLMPluginResult::resultWithStatusMessageAsArrayBuffer(kOK, std::move(*data));
              break;
            case ReadForm::BinaryString:
              result = PLMPluginResult::resultWithStatusMessageAsString(kOK, path_text::binaryStringFromBytes(*data));
              break;
          }
          // The result holds the content now: the bytes are not kept while it travels to the page.
          data.reset();
          answer(std::move(result));
        });
  });
}

void PLMFile::truncate(const PLMInvokedUrlCommand& command) {
  std::optional<PLMFilesystemURL> url = urlArgument(command, 0);
  std::optional<std::uint64_t> size = unsignedArgument(command, 1);
  // An absent size counts as 0 and asks for an empty file. A value that is not a number is refused
  // before the file system is looked up.
  if (!size) return send(invalidParameter(), command);
  std::shared_ptr<PLMFileSystem> fileSystem = filesystemForURL(url);
  if (!fileSystem) return send(noFileSystemToRead(), command);
  auto delegate = commandDelegate();
  if (!delegate) return;
  auto answer = answerLater(command);
  inBackground(*delegate, answer,
               [fileSystem, url = *url, size = *size, answer] { answer(fileSystem->truncateFileAtURL(url, size)); });
}

void PLMFile::write(const PLMInvokedUrlCommand& command) {
  // Checked before anything else, so a bad position is reported ahead of bad data or an unknown
  // file system. An absent position counts as 0 and writes from the first byte.
  std::optional<std::int64_t> position = integerArgument(command, 2);
  if (!position) return send(invalidParameter(), command);
  // No file has a place before its first byte.
  if (*position < 0) return send(fileErrorResult(kIOError, INVALID_MODIFICATION_ERR), command);
  auto delegate = commandDelegate();
  if (!delegate) return;
  auto answer = answerLater(command);
  // Unlike the other actions, this one resolves its URL inside the task and so needs the plugin
  // there. It is held weakly, so a waiting write does not keep the plugin alive.
  std::weak_ptr<const PLMFile> weakSelf = weak_from_this();
  inBackground(*delegate, answer,
               [weakSelf, text = textArgument(command, 0), arguments = command.sharedArguments(), position = *position,
                answer] {
                 auto self = weakSelf.lock();
                 // No answer is sent here, and none could be: the answer function drops its result
                 // as well once the plugin is gone.
                 if (!self) return;
                 // Resolving a "file:" URL follows links on the disk, and here that happens on the
                 // background queue.
                 std::optional<PLMFilesystemURL> url = text ? self->fileSystemURLforArg(*text) : std::nullopt;
                 std::shared_ptr<PLMFileSystem> fileSystem = self->filesystemForURL(url);
                 // The data is checked before anything is touched: a refused write changes nothing.
                 static const Json kNoData;
                 // Refers to the element in place. The empty value is static so that both branches
                 // name an existing object; a temporary would make the expression copy the data.
                 const Json& data = arguments->size() > 1 ? (*arguments)[1] : kNoData;
                 const bool usable = data.is_string() || data.is_binary();
                 // Data of the wrong kind is reported even when the file system is unknown too.
                 // Null, numbers and objects are all refused.
                 if (!usable) return answer(invalidParameter());
                 if (!fileSystem) return answer(noFileSystemToRead());
                 // A byte buffer is written from where the command holds it, without a copy.
                 Bytes textBytes;
                 // Text is written as the bytes the string holds, with no decoding: "é" in UTF-8
                 // adds two bytes to the file. An empty string is accepted and gives an empty
                 // buffer.
                 if (data.is_string()) {
                   const std::string& value = data.get_ref<const std::string&>();
                   textBytes.assign(value.begin(), value.end());
                 }
                 // A write replaces everything from the position on.
                 answer(fileSystem->writeToFileAtURLAtPosition(*url, data.is_binary() ? data.get_binary() : textBytes,
                                                               static_cast<std::uint64_t>(position)));
               });
}

}  // namespace pelmora
