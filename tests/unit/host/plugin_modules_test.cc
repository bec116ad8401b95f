#include "host/plugin_modules.h"

#include "fakes/fake_module_loader.h"
#include "fakes/log_capture.h"
#include "fakes/test_host.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace pelmora {
namespace {

namespace fs = std::filesystem;

TEST(PluginModules, OnlySharedLibrariesDirectlyInPluginsInNameOrder) {
  testing::TemporaryPackage package;
  package.write("plugins/b.so", "b");
  package.write("plugins/a.so", "a");
  package.write("plugins/notes.so.txt", "not a module");
  package.write("plugins/README", "not a module");
  package.write("plugins/deeper/c.so", "not directly in plugins/");
  fs::create_directories(package.root / "plugins" / "folder.so");
  const std::string root = package.path() + "/plugins/";
  EXPECT_EQ(pluginModulePaths(package.path()), (std::vector<std::string>{root + "a.so", root + "b.so"}));
}

TEST(PluginModules, NoFolderNoModules) {
  testing::TemporaryPackage package;
  testing::FakeModuleLoader loader;
  testing::LogCapture log;
  EXPECT_EQ(loadPluginModules(package.path(), loader), 0);
  EXPECT_TRUE(loader.loaded.empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST(PluginModules, AModuleThatFailsIsLoggedAndTheOthersStillLoad) {
  testing::TemporaryPackage package;
  package.write("plugins/a.so", "a");
  package.write("plugins/b.so", "b");
  const std::string a = package.path() + "/plugins/a.so";
  const std::string b = package.path() + "/plugins/b.so";
  testing::FakeModuleLoader loader;
  loader.failures[a] = "undefined symbol: _ZN7pelmora4nopeEv";
  testing::LogCapture log;
  EXPECT_EQ(loadPluginModules(package.path(), loader), 1);
  EXPECT_EQ(loader.loaded, (std::vector<std::string>{a, b}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "ERROR: The plugin module " + a + " could not be loaded: undefined symbol: _ZN7pelmora4nopeEv",
                             "Loaded the plugin module " + b + "."}));
}

}  // namespace
}  // namespace pelmora
