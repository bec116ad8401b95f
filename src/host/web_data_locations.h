#pragma once
// Where one application's web views keep their web data: every folder inside its sandbox, so
// that no two applications share localStorage, IndexedDB, cookies or caches.
//
//   localStorage                             Library/WebKit/LocalStorage   stored for backup
//                                            Library/Caches               not stored for backup
//   IndexedDB                                the same, then "IndexedDB"
//   the web view's other data                Library/WebKit
//   its caches                               Library/Caches/WebKit
//   cookies                                  Library/Cookies/Cookies.sqlite
//
// "Stored for backup" is the user-defaults flag "WebKitStoreWebDataForBackup", which the web
// storage service sets from the app's backup mode before the web view exists.

#include "platform/web_view.h"

#include <string>

namespace pelmora {

class SandboxDirectories;
class UserDefaults;

inline constexpr char kWebKitStoreWebDataForBackupKey[] = "WebKitStoreWebDataForBackup";

// The folders of the table above.
WebsiteDataLocations webDataLocations(const SandboxDirectories& sandbox, bool storeWebDataForBackup);

// The flag as user defaults hold it: true when it is absent or not a boolean.
bool storesWebDataForBackup(const UserDefaults* defaults);

}  // namespace pelmora
