/*
 * Turns the page's two URL texts into confined paths, extracts the archive on a background queue
 * and answers through the command's callback. The unzip handler checks the arguments and fetches
 * the file service first, then queues a task that resolves both URLs, opens the archive and passes
 * it to ZipArchive with a receiver for progress. That task holds the plugin weakly and locks it
 * only to send or log a result, so an extraction already running goes on when the plugin is
 * destroyed, but its results are dropped.
 */
#include "plugins/zip/zip_plugin.h"

#include "base/log.h"
#include "pelmora/command_delegate.h"
#include "pelmora/url.h"
#include "platform/file_manager.h"
#include "platform/platform.h"
#include "plugins/file/file.h"
#include "plugins/file/filesystem_url.h"

#include <cstring>
#include <filesystem>

namespace pelmora {

namespace {

// Hands the facility's progress calls to the plugin with the command of one extraction.
class ProgressReceiver final : public ZipArchiveDelegate {
 public:
  ProgressReceiver(std::weak_ptr<const ZipPlugin> plugin, PLMInvokedUrlCommand command)
      : plugin_(std::move(plugin)), command_(std::move(command)) {}

  void zipArchiveWillUnzipFileAtIndex(std::int64_t fileIndex, std::int64_t totalFiles, const std::string& archivePath,
                                      const ZipEntryInfo& fileInfo) override {
    // Locked anew for each entry: the plugin stays alive for this one call, and the receiver does
    // not prolong its life between entries.
    if (auto plugin = plugin_.lock()) {
      plugin->zipArchiveWillUnzipFileAtIndex(fileIndex, totalFiles, archivePath, fileInfo, command_);
    }
  }

 private:
  std::weak_ptr<const ZipPlugin> plugin_;
  PLMInvokedUrlCommand command_;
};

}  // namespace

ZipPlugin::ZipPlugin(const std::shared_ptr<PLMWebViewEngineProtocol>& engine) : PLMPlugin(engine) {
  registerAction("unzip", &ZipPlugin::unzip);
}

// Once the file service knows the file system of a URL, its answer is final, even when it is none:
// such a URL is not tried again as a plain path. Other texts go on to the "file:" branch.
std::optional<ItemPath> ZipPlugin::itemForURL(const std::shared_ptr<PLMFile>& file, const std::string& text) {
  if (file) {
    const PLMFilesystemURL fileSystemURL = PLMFilesystemURL::fileSystemURLWithString(text);
    if (file->filesystemForURL(fileSystemURL)) return file->itemPathForURL(fileSystemURL);
  }
  if (text.starts_with("file:")) {
    std::optional<Url> url = Url::parse(text);
    if (!url || url->path().empty()) return std::nullopt;
    // Folds "." and ".." in the text alone, without touching the disk, so the lookup below sees
    // "/a/c" for "/a/b/../c".
    const std::string path = std::filesystem::path(url->path()).lexically_normal().string();
    if (file) {
      if (std::optional<PLMFilesystemURL> held = file->fileSystemURLforLocalPath(path)) return file->itemPathForURL(*held);
    }
    // Reached without a file service, or when no file system of it holds the path; the item is
    // then built from the path alone.
    return ItemPath(path);
  }
  return std::nullopt;
}

void ZipPlugin::zipArchiveWillUnzipFileAtIndex(std::int64_t fileIndex, std::int64_t totalFiles,
                                               const std::string& archivePath, const ZipEntryInfo& fileInfo,
                                               const PLMInvokedUrlCommand& command) const {
  std::shared_ptr<PLMCommandDelegate> delegate = commandDelegate();
  if (!delegate) return;
  Json progress = Json::object();
  progress["loaded"] = fileIndex;
  progress["total"] = totalFiles;
  PLMPluginResult result = PLMPluginResult::resultWithStatusMessageAsDictionary(PLMCommandStatus::OK, std::move(progress));
  // More progress and the final result follow on the same callback id, so this one must not end
  // the callback.
  result.setKeepCallbackAsBool(true);
  delegate->sendPluginResult(result, command.callbackId());
}

// The page gets the fixed message only; the reason goes to the log, which is written even when the
// command delegate is gone.
void ZipPlugin::fail(const PLMInvokedUrlCommand& command, const std::string& reason) const {
  logf("{} - {}", kErrorMessage, reason);
  if (auto delegate = commandDelegate()) {
    delegate->sendPluginResult(PLMPluginResult::resultWithStatusMessageAsString(PLMCommandStatus::Error, kErrorMessage),
                               command.callbackId());
  }
}

void ZipPlugin::unzip(const PLMInvokedUrlCommand& command) {
  const Json& arguments = command.arguments();
  // The size test comes before the indexing, which relies on both elements being there. Arguments
  // after the second are ignored.
  const bool textArguments = arguments.is_array() && arguments.size() >= 2 && arguments[0].is_string() &&
                             arguments[1].is_string();
  if (!textArguments) return fail(command, "unzip takes the archive URL and the destination URL as texts");
  std::string archiveText = arguments[0].get<std::string>();
  std::string destinationText = arguments[1].get<std::string>();
  std::shared_ptr<PLMCommandDelegate> delegate = commandDelegate();
  if (!delegate) return;
  // The plugin registry is asked here, on the main thread; the paths are resolved (which looks at
  // the file system) with the rest of the work, off it.
  std::shared_ptr<PLMFile> file = std::dynamic_pointer_cast<PLMFile>(delegate->getCommandInstance("File"));
  // A copy for this command: the task may fill in `freeSpace` below, and a later setOptions does
  // not reach an extraction already queued.
  ZipArchive::Options options = options_;
  FileManager* fileManager = delegate->platform().fileManager;
  std::weak_ptr<const ZipPlugin> weakSelf = weak_from_this();
  delegate->runInBackground([weakSelf, command, file = std::move(file), archiveText = std::move(archiveText),
                             destinationText = std::move(destinationText), options, fileManager]() mutable {
    // Resolving looks at the file system, so it runs here rather than on the main thread.
    const std::optional<ItemPath> found = itemForURL(file, archiveText);
    const std::optional<ItemPath> foundDestination = itemForURL(file, destinationText);
    // The archive is judged first, so when neither URL resolves, the log names the archive
    // failure.
    if (!found || !foundDestination) {
      auto self = weakSelf.lock();
      if (!self) return;
      if (!found) return self->fail(command, std::string(ZipArchive::kFailedToOpenZipFile));
      return self->fail(command, "the destination " + destinationText + " names no local folder");
    }
    const ItemPath& archive = *found;
    const ItemPath& destination = *foundDestination;
    // A measurement set through setOptions wins. For a destination that is not confined it stays
    // unset, and ZipArchive falls back to its own statvfs measurement.
    if (!options.freeSpace && destination.confined() && fileManager) {
      // Measured at the root of the destination's file system, a folder the host made: the
      // destination itself may not exist yet, and its path is the page's.
      options.freeSpace = [files = fileManager, root = destination.root](const std::string&) {
        return files->freeSpace(root);
      };
    }
    ProgressReceiver receiver(weakSelf, command);
    std::optional<ZipError> error;
    int openError = 0;
    // The open descriptor, not the path, is handed on, so the file accepted here is the one that
    // is read even if the path is replaced meanwhile.
    UniqueFd archiveFile = openRegularFile(archive, openError);
    if (!archiveFile.valid()) {
      // A FIFO, a device or a folder is refused here, at once (ENXIO, EISDIR).
      logf("Could not open the archive {}: {}", archive.path,
           openError == ENXIO ? "not a regular file" : std::strerror(openError));
      if (auto self = weakSelf.lock()) self->fail(command, std::string(ZipArchive::kFailedToOpenZipFile));
      return;
    }
    // Capturing `destination` by reference works because unzipFile returns before this task's
    // locals go. As it calls the opener only once the archive has entries and fits, a refused
    // archive creates no folder.
    const ZipArchive::DestinationOpener openDestination = [&destination](int& failure) {
      return openDirectory(destination, MissingDirectories::Create, LinkRule::Refuse, failure);
    };
    const bool succeeded = ZipArchive::unzipFile(std::move(archiveFile), archive.path, destination.path, openDestination,
                                                 true, std::nullopt, &error, &receiver, options);
    auto self = weakSelf.lock();
    if (!self) return;
    // `error` may be empty after a failure; the logged reason is then empty too.
    if (!succeeded) return self->fail(command, error ? error->description : "");
    if (auto delegate = self->commandDelegate()) {
      delegate->sendPluginResult(PLMPluginResult::resultWithStatus(PLMCommandStatus::OK), command.callbackId());
    }
  });
}

PLM_REGISTER_PLUGIN_CLASS(ZipPlugin);

}  // namespace pelmora
