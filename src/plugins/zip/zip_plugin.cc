#include "plugins/zip/zip_plugin.h"

#include "base/log.h"
#include "pelmora/command_delegate.h"
#include "pelmora/url.h"
#include "platform/file_manager.h"
#include "platform/platform.h"
#include "plugins/file/file.h"
#include "plugins/file/filesystem_url.h"

namespace pelmora {

namespace {

// Hands the facility's progress calls to the plugin with the command of one extraction.
class ProgressReceiver final : public ZipArchiveDelegate {
 public:
  ProgressReceiver(std::weak_ptr<const ZipPlugin> plugin, PLMInvokedUrlCommand command)
      : plugin_(std::move(plugin)), command_(std::move(command)) {}

  void zipArchiveWillUnzipFileAtIndex(std::int64_t fileIndex, std::int64_t totalFiles, const std::string& archivePath,
                                      const ZipEntryInfo& fileInfo) override {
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

std::optional<std::string> ZipPlugin::pathForURL(const std::string& text) const {
  std::shared_ptr<PLMCommandDelegate> delegate = commandDelegate();
  return pathForURL(delegate ? std::dynamic_pointer_cast<PLMFile>(delegate->getCommandInstance("File")) : nullptr,
                    text);
}

std::optional<std::string> ZipPlugin::pathForURL(const std::shared_ptr<PLMFile>& file, const std::string& text) {
  if (file) {
    if (std::optional<std::string> path = file->filesystemPathForURL(PLMFilesystemURL::fileSystemURLWithString(text))) {
      return path;
    }
  }
  if (text.starts_with("file:")) {
    std::optional<Url> url = Url::parse(text);
    if (url && !url->path().empty()) return url->path();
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
  result.setKeepCallbackAsBool(true);
  delegate->sendPluginResult(result, command.callbackId());
}

void ZipPlugin::fail(const PLMInvokedUrlCommand& command, const std::string& reason) const {
  logf("{} - {}", kErrorMessage, reason);
  if (auto delegate = commandDelegate()) {
    delegate->sendPluginResult(PLMPluginResult::resultWithStatusMessageAsString(PLMCommandStatus::Error, kErrorMessage),
                               command.callbackId());
  }
}

void ZipPlugin::unzip(const PLMInvokedUrlCommand& command) {
  const Json& arguments = command.arguments();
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
  ZipArchive::Options options = options_;
  if (!options.freeSpace) {
    if (FileManager* files = delegate->platform().fileManager) {
      options.freeSpace = [files](const std::string& path) { return files->freeSpace(path); };
    }
  }
  std::weak_ptr<const ZipPlugin> weakSelf = weak_from_this();
  delegate->runInBackground([weakSelf, command, file = std::move(file), archiveText = std::move(archiveText),
                             destinationText = std::move(destinationText), options]() {
    const std::optional<std::string> archivePath = pathForURL(file, archiveText);
    const std::optional<std::string> destinationPath = pathForURL(file, destinationText);
    if (!archivePath || !destinationPath) {
      auto self = weakSelf.lock();
      if (!self) return;
      if (!archivePath) return self->fail(command, std::string(ZipArchive::kFailedToOpenZipFile));
      return self->fail(command, "the destination " + destinationText + " names no local folder");
    }
    ProgressReceiver receiver(weakSelf, command);
    std::optional<ZipError> error;
    const bool succeeded =
        ZipArchive::unzipFileAtPath(archivePath, *destinationPath, true, std::nullopt, &error, &receiver, options);
    auto self = weakSelf.lock();
    if (!self) return;
    if (!succeeded) return self->fail(command, error ? error->description : "");
    if (auto delegate = self->commandDelegate()) {
      delegate->sendPluginResult(PLMPluginResult::resultWithStatus(PLMCommandStatus::OK), command.callbackId());
    }
  });
}

PLM_REGISTER_PLUGIN_CLASS(ZipPlugin);

}  // namespace pelmora
