/*
 * Works out an app package's identity and a few launch settings from two sources, Info.plist first
 * and config.xml second. PLMPackageInfo::read starts from the struct's defaults, lets
 * readInfoPlist overwrite what the property list names, and opens config.xml when the identifier
 * or the version is still undecided. Two flags carry that state between the steps, because a
 * default version cannot be told from one that was read. Problems are logged and lead to a
 * fallback instead of an error return.
 */
#include "host/package_info.h"

#include "base/log.h"
#include "base/property_list_depth.h"
#include "config/app_description.h"

#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace pelmora {

// Turns each byte outside the kept set into "-" and then strips leading dots, so "../my app"
// becomes "..-my-app" and then "-my-app". A name of nothing but dots ends up empty and gets the
// fixed fallback. Different identifiers can end up the same.
std::string sanitizedBundleIdentifier(const std::string& identifier) {
  std::string safe;
  for (char c : identifier) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    safe += keep ? c : '-';
  }
  while (!safe.empty() && safe.front() == '.') safe.erase(safe.begin());
  return safe.empty() ? std::string("org.pelmora.app") : safe;
}

namespace {

// Gives nothing for a missing key and also for a value of another type, so a version written as a
// number counts as absent. An empty string still counts as a value.
std::optional<std::string> plistString(plist_t dict, const char* key) {
  plist_t node = plist_dict_get_item(dict, key);
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(node, &value);
  if (!value) return std::nullopt;
  std::string text(value);
  // libplist allocates the string for its caller, so it is copied and then freed here.
  std::free(value);
  return text;
}

// Fills `info` from Info.plist; `identified` and `versioned` say whether it named the id and the version.
void readInfoPlist(const std::string& packagePath, PLMPackageInfo& info, bool& identified, bool& versioned) {
  const std::filesystem::path plistPath = std::filesystem::path(packagePath) / "Info.plist";
  std::ifstream file(plistPath, std::ios::binary);
  if (!file) return;
  const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The nesting is checked on the raw bytes, before the parser builds anything from them.
  if (!propertyListNestingWithin(data)) {
    logf("ERROR: {} nests deeper than {} levels; using the package defaults.", plistPath.string(),
         kMaxPropertyListNesting);
    return;
  }
  plist_t root = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
  if (!root || plist_get_node_type(root) != PLIST_DICT) {
    logf("ERROR: {} is not a property list dictionary; using the package defaults.", plistPath.string());
    if (root) plist_free(root);
    return;
  }
  // Even an empty identifier counts as named: it turns into the fixed fallback, and the id in
  // config.xml is then not used.
  if (auto identifier = plistString(root, "CFBundleIdentifier")) {
    info.bundleIdentifier = sanitizedBundleIdentifier(*identifier);
    identified = true;
  }
  if (auto version = plistString(root, "CFBundleShortVersionString")) {
    info.version = *version;
    versioned = true;
  }
  if (plist_t list = plist_dict_get_item(root, "UISupportedInterfaceOrientations");
      list && plist_get_node_type(list) == PLIST_ARRAY) {
    for (uint32_t i = 0; i < plist_array_get_size(list); ++i) {
      plist_t item = plist_array_get_item(list, i);
      if (plist_get_node_type(item) != PLIST_STRING) continue;
      char* name = nullptr;
      plist_get_string_val(item, &name);
      if (name) {
        info.supportedInterfaceOrientations.emplace_back(name);
        std::free(name);
      }
    }
  }
  if (plist_t exits = plist_dict_get_item(root, "UIApplicationExitsOnSuspend")) {
    switch (plist_get_node_type(exits)) {
      case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(exits, &value);
        info.exitsOnSuspend = Json(value != 0);
        break;
      }
      case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(exits, &value);
        info.exitsOnSuspend = Json(value);
        break;
      }
      case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(exits, &value);
        info.exitsOnSuspend = Json(value);
        break;
      }
      // A string or another type leaves the setting unset, as if the key were absent.
      default:
        break;
    }
  }
  // The nodes looked up above belong to this tree, so it may be freed only after their last use.
  plist_free(root);
}

}  // namespace

PLMPackageInfo PLMPackageInfo::read(const std::string& packagePath) {
  PLMPackageInfo info;
  bool identified = false;
  bool versioned = false;
  readInfoPlist(packagePath, info, identified, versioned);
  if (identified && versioned) return info;

  // A path whose last component is empty falls back to "app", which gives "org.pelmora.app".
  const std::string folderName = std::filesystem::path(packagePath).lexically_normal().filename().string();
  const std::string folderIdentifier =
      sanitizedBundleIdentifier("org.pelmora." + (folderName.empty() ? std::string("app") : folderName));
  const std::string configPath = (std::filesystem::path(packagePath) / "config.xml").string();
  const std::optional<AppDescription> widget = readAppDescription(configPath);
  // The version is taken before the id is judged, so it counts even when the widget's id is then
  // refused.
  if (!versioned && widget && !widget->version.empty()) info.version = widget->version;
  if (identified) return info;
  info.bundleIdentifier = folderIdentifier;
  if (!widget || widget->id.empty()) return info;
  if (!isValidApplicationId(widget->id)) {
    logf("ERROR: config.xml's <widget id=\"{}\"> is not an application id (two or more dot-separated names, such "
         "as org.example.notes); the app's id is {}.",
         widget->id, folderIdentifier);
    return info;
  }
  info.bundleIdentifier = widget->id;
  // For a folder "notes" and the widget id "org.example.notes", this records "org.pelmora.notes".
  if (widget->id != folderIdentifier) info.folderBundleIdentifier = folderIdentifier;
  return info;
}

}  // namespace pelmora
