/*
 * Answers a page's requests for photo library assets with file entries. Both actions need a
 * delegate and a photo library, then pass on a lambda that captures a weak delegate and the
 * callback identifier but not the plugin, so the answer does not depend on the plugin still
 * existing. list reads in the background and sends an array; pick sends the one chosen asset.
 * entryForAsset is static so that both lambdas can use it.
 */
#include "plugins/photos/photos.h"

#include "pelmora/command_delegate.h"
#include "platform/photo_library.h"
#include "platform/platform.h"
#include "plugins/file/asset_library_filesystem.h"

namespace pelmora {

PLM_REGISTER_PLUGIN_CLASS(PLMPhotos);

namespace {

PLMPluginResult errorResult(PLMCommandStatus status, const std::string& text) {
  return PLMPluginResult::resultWithStatusMessageAsString(status, text);
}

constexpr char kNoLibrary[] = "This device has no photo library.";

}  // namespace

PLMPhotos::PLMPhotos(const std::shared_ptr<PLMWebViewEngineProtocol>& engine) : PLMPlugin(engine) {
  registerAction("list", &PLMPhotos::list);
  registerAction("pick", &PLMPhotos::pick);
}

Json PLMPhotos::entryForAsset(const PhotoAsset& asset) {
  static const std::string kLibraryPrefix = "assets-library:/";
  PLMAssetLibraryFilesystem fileSystem("assets-library");
  // The full path keeps the query that identifies the asset: /asset/asset.JPG?id=...&ext=JPG.
  return fileSystem.makeEntryForPath(asset.url().substr(kLibraryPrefix.size()), false).value_or(Json());
}

void PLMPhotos::list(const PLMInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  const Json limit = command.argumentAtIndex(0, nullptr);
  const Json offset = command.argumentAtIndex(1, 0);
  // The type test comes before get, which would throw on a text value. A limit may be null but an
  // offset may not, and 2.5 or -1 is refused for both.
  const bool limitOK = limit.is_null() || (limit.is_number_integer() && limit.get<long long>() >= 0);
  const bool offsetOK = offset.is_number_integer() && offset.get<long long>() >= 0;
  if (!limitOK || !offsetOK) {
    delegate->sendPluginResult(
        errorResult(PLMCommandStatus::Error, "list takes [limit (an integer of 0 or more, or null), offset (an integer of 0 or more)]"),
        command.callbackId());
    return;
  }
  PhotoLibrary* library = delegate->platform().photoLibrary;
  if (!library) {
    delegate->sendPluginResult(errorResult(PLMCommandStatus::Error, kNoLibrary), command.callbackId());
    return;
  }
  const std::size_t skip = static_cast<std::size_t>(offset.get<long long>());
  // No value means no bound, which differs from a limit of 0, an ordinary count that asks for no
  // assets.
  const std::optional<std::size_t> count =
      limit.is_null() ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(limit.get<long long>()));
  std::weak_ptr<PLMCommandDelegate> weakDelegate = delegate;
  const std::optional<std::string> callbackId = command.callbackId();
  // The library is captured as a plain pointer, so the platform must keep it until this task has
  // run.
  delegate->runInBackground([weakDelegate, library, skip, count, callbackId] {
    PhotoLibrary::Listing listing = library->assets(skip, count);
    // The delegate is locked only after the slow read, so the task does not keep the host alive
    // meanwhile; if it has gone, the result is dropped.
    auto delegate = weakDelegate.lock();
    if (!delegate) return;
    if (listing.failure) {
      delegate->sendPluginResult(errorResult(PLMCommandStatus::IOError, *listing.failure), callbackId);
      return;
    }
    Json entries = Json::array();
    for (const PhotoAsset& asset : listing.assets) entries.push_back(entryForAsset(asset));
    delegate->sendPluginResult(PLMPluginResult::resultWithStatusMessageAsArray(PLMCommandStatus::OK, entries), callbackId);
  });
}

void PLMPhotos::pick(const PLMInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  PhotoLibrary* library = delegate->platform().photoLibrary;
  if (!library) {
    delegate->sendPluginResult(errorResult(PLMCommandStatus::Error, kNoLibrary), command.callbackId());
    return;
  }
  std::weak_ptr<PLMCommandDelegate> weakDelegate = delegate;
  const std::optional<std::string> callbackId = command.callbackId();
  library->pickAsset([weakDelegate, callbackId](PhotoLibrary::Lookup picked) {
    auto delegate = weakDelegate.lock();
    if (!delegate) return;
    // Failure is tested first, because a missing asset alone means that the user cancelled, which
    // is a success without a value.
    if (picked.failure) {
      delegate->sendPluginResult(errorResult(PLMCommandStatus::IOError, *picked.failure), callbackId);
    } else if (!picked.asset) {
      delegate->sendPluginResult(PLMPluginResult::resultWithStatus(PLMCommandStatus::OK), callbackId);
    } else {
      delegate->sendPluginResult(
          PLMPluginResult::resultWithStatusMessageAsDictionary(PLMCommandStatus::OK, entryForAsset(*picked.asset)),
          callbackId);
    }
  });
}

}  // namespace pelmora
