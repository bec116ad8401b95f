// The start-up hook table: which hooks run for an app, in which order, and what they may change.

#include "fakes/log_capture.h"
#include "pelmora/plugin.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace pelmora {
namespace {

// Bundles what a hook may read or change with the context that gives access to it. The context
// works on the members beside it, so later changes to app.services are seen by the next run, and
// what a hook adds shows up in the app. It is declared last because members are initialized in
// declaration order.
struct StartupApp {
  Platform platform;
  PLMSettings settings;
  std::map<std::string, std::string> services;
  std::vector<std::string> startupPluginNames;
  PLMStartupHookContext context{platform, settings, services, startupPluginNames};
};

// Hooks are registered as Zeta, Alpha, Mid, Beta, yet both classNames and runHooks answer in name
// order, so registration order has no effect on the run.
TEST(StartupHooks, EveryAppHooksAlwaysRunAndTheOthersWhenAServiceMapsTheirClassInClassNameOrder) {
  PLMStartupHookTable table;
  std::vector<std::string> ran;
  // The name is captured by value because the returned hook outlives this call, while the list is
  // captured by reference so that all four hooks write to the same one.
  auto noting = [&ran](std::string name) { return [&ran, name](PLMStartupHookContext&) { ran.push_back(name); }; };
  table.registerHook("Zeta", PLMStartupHookScope::EveryApp, noting("Zeta"));
  table.registerHook("Alpha", PLMStartupHookScope::AppsThatMapTheClass, noting("Alpha"));
  table.registerHook("Mid", PLMStartupHookScope::AppsThatMapTheClass, noting("Mid"));
  table.registerHook("Beta", PLMStartupHookScope::EveryApp, noting("Beta"));
  EXPECT_EQ(table.classNames(), (std::vector<std::string>{"Alpha", "Beta", "Mid", "Zeta"}));

  StartupApp app;
  EXPECT_EQ(table.runHooks(app.context), (std::vector<std::string>{"Beta", "Zeta"})) << "no service maps a class";
  EXPECT_EQ(ran, (std::vector<std::string>{"Beta", "Zeta"}));

  // A class is mapped by the class a service names, whatever the service's name; twice is once.
  app.services = {{"mid", "Mid"}, {"first", "Alpha"}, {"second", "Alpha"}, {"alpha", "Other"}};
  // The earlier run left its two names here. Without clearing them the comparison below would see
  // six.
  ran.clear();
  EXPECT_EQ(table.runHooks(app.context), (std::vector<std::string>{"Alpha", "Beta", "Mid", "Zeta"}));
  EXPECT_EQ(ran, (std::vector<std::string>{"Alpha", "Beta", "Mid", "Zeta"}));
}

TEST(StartupHooks, AHookSettlesSettingsAndStartupServicesForTheHost) {
  PLMStartupHookTable table;
  // The hook sets the mode only when the app has not chosen one, and appends its service after
  // those already listed, so "echo" keeps its place. The setting is written as "NotesMode" and
  // found as "notesmode", since keys ignore case.
  table.registerHook("Notes", PLMStartupHookScope::AppsThatMapTheClass, [](PLMStartupHookContext& context) {
    if (!pelmoraSettingForKey(context.settings, "NotesMode")) setPelmoraSetting(context.settings, Json("plain"), "NotesMode");
    context.startupPluginNames.push_back("notes");
  });
  StartupApp app;
  app.services = {{"notes", "Notes"}};
  app.startupPluginNames = {"echo"};
  table.runHooks(app.context);
  EXPECT_EQ(pelmoraSettingForKey(app.settings, "notesmode"), Json("plain"));
  EXPECT_EQ(app.startupPluginNames, (std::vector<std::string>{"echo", "notes"}));
}

// A standard exception adds its text to the log line. Anything else thrown, here the integer 5,
// has no text, so that line ends after "failed". Both hooks still count as run in the returned
// list, and C runs after them.
TEST(StartupHooks, AHookThatThrowsIsLoggedAndTheNextRuns) {
  testing::LogCapture log;
  PLMStartupHookTable table;
  bool after = false;
  table.registerHook("A", PLMStartupHookScope::EveryApp,
                     [](PLMStartupHookContext&) { throw std::runtime_error("no disk"); });
  table.registerHook("B", PLMStartupHookScope::EveryApp, [](PLMStartupHookContext&) { throw 5; });
  table.registerHook("C", PLMStartupHookScope::EveryApp, [&](PLMStartupHookContext&) { after = true; });
  StartupApp app;
  EXPECT_EQ(table.runHooks(app.context), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(after);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"ERROR: The start-up hook of 'A' failed: no disk",
                                                   "ERROR: The start-up hook of 'B' failed."}));
}

TEST(StartupHooks, ALaterRegistrationReplacesTheEarlierAndTheHostsOwnAreThere) {
  PLMStartupHookTable table;
  int which = 0;
  table.registerHook("A", PLMStartupHookScope::EveryApp, [&](PLMStartupHookContext&) { which = 1; });
  table.registerHook("A", PLMStartupHookScope::EveryApp, [&](PLMStartupHookContext&) { which = 2; });
  StartupApp app;
  table.runHooks(app.context);
  EXPECT_EQ(which, 2);
  // The web storage fix-up is a hook of the host's own.
  const std::vector<std::string> shipped = PLMStartupHookTable::shared().classNames();
  // This looks for one name in the shared table instead of comparing the whole list, so further
  // hooks registered there do not break the test. The local table above is separate and holds only
  // A.
  EXPECT_NE(std::find(shipped.begin(), shipped.end(), "PLMLocalStorage"), shipped.end());
}

}  // namespace
}  // namespace pelmora
