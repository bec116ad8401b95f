#pragma once
// What an app package says about itself: the optional `Info.plist` at its top level (an XML
// or binary property list) with "CFBundleIdentifier", "CFBundleShortVersionString",
// "UISupportedInterfaceOrientations" and "UIApplicationExitsOnSuspend". Without the file,
// or without a key, config.xml's <widget id> and <widget version> count, then the defaults
// below.

#include "pelmora/json.h"

#include <optional>
#include <string>
#include <vector>

namespace pelmora {

struct PLMPackageInfo {
  std::string bundleIdentifier;
  std::string version = "1.0.0";
  std::vector<std::string> supportedInterfaceOrientations;  // names, as the plist lists them
  std::optional<Json> exitsOnSuspend;                        // "UIApplicationExitsOnSuspend" as read
  // When the identifier comes from <widget id>: the one hosts before gave this package (made
  // from its folder's name), under which its data may still lie. None when the two are equal.
  std::optional<std::string> folderBundleIdentifier;

  // Reads `<packagePath>/Info.plist`, then `<packagePath>/config.xml`. The bundle identifier
  // is the plist's, else <widget id> when it is an application id (isValidApplicationId; one
  // that is not is logged), else "org.pelmora." and the package folder's name, reduced to
  // letters, digits, "." and "-". A damaged Info.plist is reported with a log line and read
  // as absent.
  static PLMPackageInfo read(const std::string& packagePath);
};

// A bundle identifier made safe as a single file or folder name (no "/", no leading dot).
std::string sanitizedBundleIdentifier(const std::string& identifier);

}  // namespace pelmora
