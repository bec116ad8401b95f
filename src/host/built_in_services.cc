/*
 * Holds the table of shipped services and derives everything else from it: lookup by feature name,
 * and the entries added to an app's plugin map. The lines for a config.xml mapping are built from
 * the caller's arguments instead, so they also work for a class that is not in the table. Feature
 * names are lower-cased both for lookup and as map keys, so the two agree on what counts as the
 * same name.
 */
#include "host/built_in_services.h"

#include "base/text.h"

#include <fmt/format.h>

namespace pelmora {

const std::vector<ShippedService>& shippedServices() {
  // Built on the first call and kept from then on, so references and pointers into it stay valid
  // between calls. Entries are filled by position: the first flag is builtIn, the second
  // startsWithApp. Swapping them would still compile.
  static const std::vector<ShippedService> services = {
      {"App", "PLMApp", "pelmora.app", "exit(code, text), isSelfTest()", true, false, "docs/services/app.md"},
      {"Device", "PLMDevice", "pelmora.device", "the device's model, system, maker and app-specific id", false,
       false, "docs/services/device.md"},
      {"NetworkStatus", "PLMConnection", "pelmora.connection", "the connection type and its changes", false, false,
       "docs/services/network-status.md"},
      {"File", "PLMFile", "pelmora.file", "the app's files: folders, reading, writing, plmfile: URLs", false, false,
       "docs/services/file.md"},
      {"FileTransfer", "PLMFileTransfer", "pelmora.transfer", "HTTP downloads and uploads with progress", false,
       false, "docs/services/file-transfer.md"},
      {"Zip", "ZipPlugin", "pelmora.zip", "unzips an archive into a folder, with progress", false, false,
       "docs/services/zip.md"},
      {"BarcodeScanner", "PLMBarcodeScanner", "pelmora.barcode", "scans codes with the camera, draws QR codes",
       false, false, "docs/services/barcode-scanner.md"},
      {"Photos", "PLMPhotos", "pelmora.photos", "the user's pictures and videos: list, pick", false, false,
       "docs/services/photos.md"},
      {"HandleOpenURL", "PLMHandleOpenURL", "pelmora.app.onOpenURL", "URLs the app is opened with (and handleOpenURL(url))",
       false, true, "docs/services/handle-open-url.md"},
      {"LocalStorage", "PLMLocalStorage", "", "backs up localStorage and IndexedDB (BackupWebStorage \"local\"); actions backup, restore",
       false, false, "docs/services/local-storage.md"},
      {"GestureHandler", "PLMGestureHandler", "", "takes long presses from the page (SuppressesLongPressGesture)",
       false, true, "docs/services/gesture-handler.md"},
      {"IntentAndNavigationFilter", "PLMIntentAndNavigationFilter", "",
       "applies <allow-navigation> and <allow-intent>", false, true, "docs/services/intent-and-navigation-filter.md"},
  };
  return services;
}

// The result points into the shared table, so the caller must not delete it. Both sides are
// lower-cased, so "zip" and "ZIP" find the same entry.
const ShippedService* shippedServiceNamed(const std::string& featureName) {
  const std::string name = lowercased(featureName);
  for (const auto& service : shippedServices()) {
    if (lowercased(service.featureName) == name) return &service;
  }
  return nullptr;
}

std::vector<std::string> featureLines(const std::string& featureName, const std::string& className, bool onload,
                                      const std::string& indent) {
  std::vector<std::string> lines = {
      fmt::format("{}<feature name=\"{}\">", indent, featureName),
      fmt::format("{}    <param name=\"ios-package\" value=\"{}\"/>", indent, className)};
  // Without onload the param is left out rather than written as "false", giving three lines
  // instead of four.
  if (onload) lines.push_back(fmt::format("{}    <param name=\"onload\" value=\"true\"/>", indent));
  lines.push_back(indent + "</feature>");
  return lines;
}

// For "App" this adds the key "app" with the class "PLMApp". When that key is already there,
// try_emplace leaves its value alone, so calling this twice changes nothing.
void addBuiltInServices(PLMPluginsDict& plugins) {
  for (const auto& service : shippedServices()) {
    // Names are lower-cased, as config.xml's feature names are.
    if (service.builtIn) plugins.try_emplace(lowercased(service.featureName), service.className);
  }
}

}  // namespace pelmora
