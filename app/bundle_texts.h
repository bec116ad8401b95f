#pragma once
// The texts `pelmora bundle` writes for an app package: its desktop entry (from the template
// packaging/pelmora-app.desktop.in), its AppStream metainfo, the control file of its Debian
// package and the parts of its Flatpak manifest. Each is made from the facts below, which
// bundle.cc reads from config.xml and Info.plist; nothing here touches a file.

#include "config/app_description.h"
#include "pelmora/json.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace pelmora {

struct AppPackageFacts {
  std::string appId;
  std::string version;
  std::string name;
  std::vector<std::string> description;  // paragraphs
  std::optional<AppAuthor> author;
  std::optional<std::string> license;
  std::vector<std::string> urlSchemes;    // valid and lower-cased
  bool hasIcon = false;
  std::vector<std::string> serviceClasses;  // the plugin classes config.xml maps
  bool remotePages = false;                 // config.xml lets http(s) pages load in the app
};

// One line that says what the app is: the first sentence of its description (without its
// full stop, at most 90 characters), else its name.
std::string appSummary(const AppPackageFacts& facts);

// The desktop entry: the template with @APP_ID@, @APP_NAME@ and @APP_PATH@ filled in and its
// comment lines dropped; the MimeType line lists x-scheme-handler/<scheme> for each scheme (and
// goes without any); Icon= names the app id (and goes without an icon). What the template
// lacks of Comment=, Icon= and X-Purism-FormFactor=Workstation;Mobile; is added.
std::string desktopEntry(const std::string& templateText, const AppPackageFacts& facts, const std::string& appPath);

// The AppStream metainfo of a desktop application with the id, name, summary, description,
// developer, project licence (LicenseRef-proprietary without <license>), homepage (the
// author's http(s) href), the desktop entry as its launchable and one release of `version`
// on `releaseDate` (YYYY-MM-DD).
std::string appstreamMetainfo(const AppPackageFacts& facts, const std::string& releaseDate);

// A Debian package name for an app id: lower case, "_" as "-".
std::string debianPackageName(const std::string& appId);
// A Debian version: starts with a digit, then letters, digits and ".+~-".
bool isDebianVersion(const std::string& version);

// The DEBIAN/control file of the app's package, which depends on the runtime of the same major
// version as `runtimeVersion` from `runtimeVersion` on.
std::string debianControl(const AppPackageFacts& facts, const std::string& architecture, std::uintmax_t installedKiB,
                          const std::string& runtimeVersion);

// The copyright file of the app's package: its author, `year`, and its licence (or that none is given).
std::string debianCopyright(const AppPackageFacts& facts, const std::string& year);
// Its changelog: one entry for `version`, dated `rfc2822Date`.
std::string debianChangelog(const AppPackageFacts& facts, const std::string& rfc2822Date);

// The sandbox permissions (flatpak finish-args) of the app: a window, the GPU, and what its
// mapped services need, through portals where there are portals.
std::vector<std::string> flatpakPermissions(const AppPackageFacts& facts);

struct FlatpakManifestPaths {
  std::string pelmoraSource;    // absolute path of the Pelmora source tree
  std::string packageFolder;    // relative to the manifest: the staged app package
  std::string desktopFile;      // relative to the manifest
  std::string metainfoFile;     // relative to the manifest
  std::vector<std::pair<std::string, std::string>> icons;  // package-relative src → hicolor path
};

// The flatpak-builder manifest: Pelmora and the libraries the GNOME runtime lacks as modules,
// then the app's files under /app/share/<app id> with its desktop entry, metainfo and icons.
nlohmann::ordered_json flatpakManifest(const AppPackageFacts& facts, const FlatpakManifestPaths& paths);

}  // namespace pelmora
