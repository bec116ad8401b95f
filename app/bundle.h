#pragma once
// `pelmora bundle`: packages an app folder for users.
//
//   --format deb      DIR/<package>_<version>_<arch>.deb (the package name is the app id in lower
//                     case): the app under /usr/share/<app id>, its desktop entry, AppStream
//                     metainfo and icons; it depends on the pelmora package. The architecture is
//                     "all" unless plugins/ holds native modules.
//   --format flatpak  DIR/<app id>.json, a flatpak-builder manifest, beside the files it names:
//                     DIR/<app id>/ (the app's files), DIR/<app id>.desktop and
//                     DIR/<app id>.metainfo.xml.
//
// What goes into a package of the app: config.xml, Info.plist, www/, plugins/ and the icon
// files config.xml names; nothing else of the folder (native/, node_modules/, ...). A link is
// copied as what it names (a relative link to a folder of the package stays a link), and one
// that leaves the package is noted; FIFOs, devices and sockets are left out.

#include "command_line.h"

#include <filesystem>
#include <string>

namespace pelmora {

struct BundleSources {
  std::filesystem::path desktopTemplate;  // pelmora-app.desktop.in
  std::filesystem::path pelmoraSource;    // the source tree a manifest builds when none is named
  std::string runtimeVersion;             // this Pelmora's version
};

struct BundleOutcome {
  std::string problem;   // empty on success
  std::string written;   // the package or manifest made
  std::vector<std::string> notes;  // what the developer should know (icons, plugins)
};

BundleOutcome bundleApp(const BundleOptions& options, const BundleSources& sources);

}  // namespace pelmora
