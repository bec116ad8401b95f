/*
 * Builds the sandbox paths for a web view's data by joining strings; the backup flag moves only
 * localStorage and IndexedDB.
 */
#include "host/web_data_locations.h"

#include "platform/sandbox_directories.h"
#include "platform/user_defaults.h"

namespace pelmora {

WebsiteDataLocations webDataLocations(const SandboxDirectories& sandbox, bool storeWebDataForBackup) {
  const std::string library = sandbox.libraryDirectory();
  // Without backup, localStorage lies directly in the caches folder and IndexedDB in its
  // "IndexedDB" subfolder. A changed flag yields other paths; data under the old ones is not moved
  // here.
  const std::string webStorage = storeWebDataForBackup ? library + "/WebKit/LocalStorage" : sandbox.cachesDirectory();
  WebsiteDataLocations locations;
  locations.dataDirectory = library + "/WebKit";
  locations.cacheDirectory = sandbox.cachesDirectory() + "/WebKit";
  locations.localStorageDirectory = webStorage;
  // A folder of its own: WebKit moves what it finds loose in its IndexedDB folder into "v0/".
  locations.indexedDBDirectory = webStorage + "/IndexedDB";
  locations.cookieFile = library + "/Cookies/Cookies.sqlite";
  return locations;
}

bool storesWebDataForBackup(const UserDefaults* defaults) {
  if (!defaults) return true;
  auto value = defaults->objectForKey(kWebKitStoreWebDataForBackupKey);
  // Short-circuiting keeps get<bool> to real booleans: a stored 0 or "false" string still gives
  // true, only boolean false gives false.
  return !value || !value->is_boolean() || value->get<bool>();
}

}  // namespace pelmora
