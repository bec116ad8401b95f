/*
 * Checks how the shared libraries in a package's plugins folder are found, loaded in name order,
 * logged and tied to the classes they register. FakeModuleLoader takes the place of real loading:
 * it records each path it is asked for, fails those listed in failures and calls whileLoading in
 * the middle of a load. Through that callback the tests see the state during a load, which the log
 * or the class table could not show afterwards.
 */
#include "host/plugin_modules.h"

#include "bridge/running_action.h"
#include "pelmora/plugin.h"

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
  // A directory can also end in .so, so the name alone does not make a module; this one must be
  // left out.
  fs::create_directories(package.root / "plugins" / "folder.so");
  const std::string root = package.path() + "/plugins/";
  EXPECT_EQ(pluginModulePaths(package.path()), (std::vector<std::string>{root + "a.so", root + "b.so"}));
}

// A package without a plugins folder is an ordinary case: the loader is not called and nothing is
// logged.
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
  // The fake lists a.so although it failed, so this shows that b.so was still tried after the
  // failure, and in name order.
  EXPECT_EQ(loader.loaded, (std::vector<std::string>{a, b}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Loading the plugin module " + a + ".",
                             "ERROR: The plugin module " + a + " could not be loaded: undefined symbol: _ZN7pelmora4nopeEv",
                             "Loading the plugin module " + b + ".",
                             "Loaded the plugin module " + b + "."}));
}

TEST(PluginModules, EachModuleIsNamedBeforeItLoads) {
  // A module that takes the process down inside its load leaves its name as the last line.
  testing::TemporaryPackage package;
  package.write("plugins/a.so", "a");
  const std::string a = package.path() + "/plugins/a.so";
  testing::FakeModuleLoader loader;
  testing::LogCapture log;
  std::vector<std::string> linesDuringLoad;
  // The log is copied in the middle of the load. Once loadPluginModules has returned, the log
  // holds the closing line too and no longer shows what came before the load.
  loader.whileLoading = [&](const std::string&) { linesDuringLoad = log.lines(); };
  loadPluginModules(package.path(), loader);
  EXPECT_EQ(linesDuringLoad, (std::vector<std::string>{"Loading the plugin module " + a + "."}));
}

TEST(PluginModules, TheClassesAModuleRegistersAreNotedAsItsOwn) {
  testing::TemporaryPackage package;
  package.write("plugins/notes.so", "n");
  const std::string notes = package.path() + "/plugins/notes.so";
  testing::FakeModuleLoader loader;
  // Registering inside the callback does what a library's registrations do while it is being
  // loaded, so the class is noted under the path being loaded at that moment.
  loader.whileLoading = [](const std::string&) {
    PLMPluginClassTable::shared().registerClass("PLMModuleNotesTest", nullptr);
  };
  loadPluginModules(package.path(), loader);
  // The result is a pointer that is null for a class without a module; it has to be checked before
  // a std::string is built from it.
  ASSERT_NE(pluginModuleOfClass("PLMModuleNotesTest"), nullptr);
  EXPECT_EQ(std::string(pluginModuleOfClass("PLMModuleNotesTest")), notes);
  // The host's own classes (registered at start-up, outside any load) come from no module.
  EXPECT_TRUE(PLMPluginClassTable::shared().hasClass("PLMDevice"));
  EXPECT_EQ(pluginModuleOfClass("PLMDevice"), nullptr);
  // A class registered again outside a load is the host's again.
  PLMPluginClassTable::shared().registerClass("PLMModuleNotesTest", nullptr);
  EXPECT_EQ(pluginModuleOfClass("PLMModuleNotesTest"), nullptr);
}

}  // namespace
}  // namespace pelmora
