#pragma once
// `pelmora create [--plugin NAME] DIR`: a new app package, ready to run, from the installed
// templates (templates/app, and templates/plugin over it for an app with a native plugin).
//
// Template files are copied with their placeholders filled in, in file names as in text:
//   @NAME@ the app's name (the folder's name; escaped in .xml, .html and .plist files),
//   @ID@ its bundle identifier (org.pelmora.<folder name in lower-case letters and digits>),
//   @SERVICES@ the services the host ships, one comment line each,
//   @PLUGIN@ the plugin's service name, @PLUGIN_CLASS@ its class (<NAME>Plugin), @LIB@ its
//   module name (the service name in lower case).
// The page library (pelmora.js) and its declarations (pelmora.d.ts) go into www/.
//
// The package is written into a hidden folder beside DIR and renamed into place at the end, so
// a create that fails leaves nothing behind. DIR must not exist or be an empty folder, and the
// folder it is in must exist.

#include <filesystem>
#include <optional>
#include <string>

namespace pelmora {

struct PackageTemplateSources {
  std::filesystem::path templates;    // holds app/ and plugin/
  std::filesystem::path pageLibrary;  // holds pelmora.js and pelmora.d.ts
};

// A plugin name is a letter followed by letters and digits (it names a C++ class and a file).
bool isValidPluginName(const std::string& name);

// Returns an error text, or an empty string on success.
std::string createAppPackage(const std::string& directory, const std::optional<std::string>& pluginName,
                             const PackageTemplateSources& sources);

}  // namespace pelmora
