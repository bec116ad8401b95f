/*
 * Finds the shared libraries in a package's plugins/ folder and loads them one after another.
 * loadPluginModules takes the sorted list from pluginModulePaths and goes on past a module that
 * fails, counting the ones that loaded.
 */
#include "host/plugin_modules.h"

#include "base/log.h"
#include "bridge/running_action.h"

#include <algorithm>
#include <filesystem>

namespace pelmora {

std::vector<std::string> pluginModulePaths(const std::string& packagePath) {
  namespace fs = std::filesystem;
  std::vector<std::string> paths;
  std::error_code error;
  const fs::path folder = fs::path(packagePath) / "plugins";
  // A missing or unreadable folder sets the error and ends the loop, leaving what was found so
  // far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    if (it->path().extension() == ".so" && fs::is_regular_file(it->path(), typeError)) {
      paths.push_back(it->path().string());
    }
  }
  // Directory order is unspecified; sorting makes the load order repeatable.
  std::sort(paths.begin(), paths.end());
  return paths;
}

int loadPluginModules(const std::string& packagePath, ModuleLoader& loader) {
  int loaded = 0;
  for (const std::string& path : pluginModulePaths(packagePath)) {
    // Before the load: should the module take the process down while it loads, the log names it.
    logf("Loading the plugin module {}.", path);
    // Set around the load alone and cleared before the result is examined, so later work is not
    // attributed to this module.
    setPluginModuleBeingLoaded(&path);
    std::optional<std::string> problem = loader.load(path);
    setPluginModuleBeingLoaded(nullptr);
    if (problem) {
      logf("ERROR: The plugin module {} could not be loaded: {}", path, *problem);
    } else {
      logf("Loaded the plugin module {}.", path);
      ++loaded;
    }
  }
  return loaded;
}

}  // namespace pelmora
