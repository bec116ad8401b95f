#pragma once
// Native plugins an app brings along: shared libraries in its package's plugins/ folder,
// loaded at start-up before any plugin is created. Their classes register by name (with
// PLM_REGISTER_PLUGIN_CLASS) as the host's own do, and config.xml maps services to them.

#include "platform/module_loader.h"

#include <string>
#include <vector>

namespace pelmora {

// The modules of the package at `packagePath`: the regular files (or links to them) named
// "*.so" directly in plugins/, in name order. Empty without the folder.
std::vector<std::string> pluginModulePaths(const std::string& packagePath);

// Loads each of them with `loader`, after logging "Loading the plugin module <path>." (so that
// a module that takes the process down while it loads is named). A module that does not load
// is logged as
//   "ERROR: The plugin module <path> could not be loaded: <loader's message>"
// and the app goes on without it; a loaded one as "Loaded the plugin module <path>.". The
// classes a module registers are noted as its own (bridge/running_action.h).
// Returns the number loaded.
int loadPluginModules(const std::string& packagePath, ModuleLoader& loader);

}  // namespace pelmora
