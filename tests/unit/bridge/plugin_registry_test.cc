/*
 * Checks how the view controller turns service names into plugin instances and how those instances
 * hear of application events. A test usually maps a service to a class on a TestHost, asks the
 * controller for the instance, and then reads the captured log or the counters on PLMTestEcho.
 * Events travel through the default notification center, which outlives a single host, so a host
 * has to take its observers away when it goes. The last two tests use the timer and a notification
 * center of their own, without a host.
 */
#include "base/timer.h"
#include "fakes/test_host.h"
#include "fakes/test_plugins.h"
#include "pelmora/notification_center.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

using testing::PLMTestEcho;
using testing::TestHost;

// The service is mapped as "Echo" and first asked for as "echo", so the lookup that creates the
// instance already differs in case from the mapping. The later spellings must give the same
// pointer, not merely an equal plugin.
TEST(PluginRegistry, ServiceNamesResolveCaseInsensitively) {
  TestHost host;
  host.mapService("Echo", "PLMTestEcho");
  auto first = host.controller->getCommandInstance("echo");
  ASSERT_TRUE(first);
  EXPECT_EQ(host.controller->getCommandInstance("ECHO"), first);
  EXPECT_EQ(host.controller->getCommandInstance("Echo"), first);
  EXPECT_EQ(first->className(), "PLMTestEcho");
  EXPECT_EQ(first->viewController(), host.controller);
  EXPECT_EQ(first->commandDelegate(), host.controller->commandDelegate());
}

// Instances are kept per class, not per service. The second lookup finds the object the first one
// made, and initializeCount stays at 1, so a plugin is not initialized again for a further service
// name.
TEST(PluginRegistry, TwoServicesOnOneClassShareTheInstance) {
  TestHost host;
  host.mapService("Echo", "PLMTestEcho");
  host.mapService("Other", "PLMTestEcho");
  auto a = host.controller->getCommandInstance("Echo");
  auto b = host.controller->getCommandInstance("Other");
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::dynamic_pointer_cast<PLMTestEcho>(a)->initializeCount, 1);
}

TEST(PluginRegistry, UnknownServiceYieldsNoneSilently) {
  TestHost host;
  EXPECT_FALSE(host.controller->getCommandInstance("Nope"));
  EXPECT_TRUE(host.log.lines().empty());
}

// The failure is not remembered: two lookups write two lines. The line quotes the name as the
// caller spelled it, GHOST, not the mapped "Ghost", and no empty entry is left among the plugin
// objects.
TEST(PluginRegistry, MissingClassLogsOnEveryLookup) {
  TestHost host;
  host.mapService("Ghost", "PLMGhost");
  EXPECT_FALSE(host.controller->getCommandInstance("GHOST"));
  EXPECT_FALSE(host.controller->getCommandInstance("GHOST"));
  EXPECT_EQ(host.log.count("PLMPlugin class PLMGhost (pluginName: GHOST) does not exist."), 2u);
  EXPECT_TRUE(host.controller->pluginObjects().empty());
}

TEST(PluginRegistry, StartupPluginsCreatedOnceWithTimerLines) {
  TestHost host;
  host.mapService("Echo", "PLMTestEcho");
  *host.controller->startupPluginNames() = {"echo", "echo"};
  // The counter is static and has counted the plugins of earlier tests too, so only the difference
  // from here on means anything.
  const int before = PLMTestEcho::constructed;
  host.controller->createStartupPlugins();
  EXPECT_EQ(PLMTestEcho::constructed - before, 1);
  auto lines = host.log.lines();
  // One line comes from each entry of the start-up list and one from the total. The repeated
  // "echo" is timed again although it gets the instance already made, hence three lines for one
  // construction.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("[PLMTimer][echo] ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("[PLMTimer][echo] "));
  EXPECT_TRUE(lines[2].starts_with("[PLMTimer][TotalPluginStartup] "));
  EXPECT_TRUE(lines[2].ends_with("ms"));
}

TEST(PluginRegistry, EmptyStartupListDoesNothing) {
  TestHost host;
  host.controller->createStartupPlugins();
  EXPECT_TRUE(host.log.lines().empty());
}

// A single plugin with a pending operation turns the answer to false. The first call, made before
// the flag is set, logs nothing, so the line counts exactly once.
TEST(PluginRegistry, MemoryWarningWaitsForPendingOperations) {
  TestHost host;
  host.mapService("Echo", "PLMTestEcho");
  auto plugin = host.controller->getCommandInstance("Echo");
  EXPECT_TRUE(host.controller->didReceiveMemoryWarning());
  plugin->setHasPendingOperation(true);
  EXPECT_FALSE(host.controller->didReceiveMemoryWarning());
  EXPECT_EQ(host.log.count("Plugin 'PLMTestEcho' has a pending operation, memory purge is delayed for "
                           "didReceiveMemoryWarning."),
            1u);
}

// The pending operation is set only to make the warning visible: the log line is the proof that
// the posted notification reached didReceiveMemoryWarning.
TEST(PluginRegistry, TheApplicationsMemoryWarningReachesTheViewController) {
  TestHost host;
  host.mapService("Echo", "PLMTestEcho");
  host.controller->getCommandInstance("Echo")->setHasPendingOperation(true);
  NotificationCenter::defaultCenter().post(kApplicationDidReceiveMemoryWarningNotification);
  EXPECT_EQ(host.log.count("Plugin 'PLMTestEcho' has a pending operation, memory purge is delayed for "
                           "didReceiveMemoryWarning."),
            1u);
}

TEST(PluginRegistry, HooksFollowNotifications) {
  TestHost host;
  host.mapService("Echo", "PLMTestEcho");
  auto plugin = std::dynamic_pointer_cast<PLMTestEcho>(host.controller->getCommandInstance("Echo"));
  auto& center = NotificationCenter::defaultCenter();
  center.post(kApplicationWillTerminateNotification);
  center.post(kApplicationDidReceiveMemoryWarningNotification);
  center.post(kPLMPluginHandleOpenURLNotification, nullptr, std::string("app://x"));
  center.post(kPLMPluginResetNotification, host.engine->engineWebView());
  // Only the address of this variable matters. It stands for a sender other than this host's web
  // view, so resetCount must stay at 1 after two reset posts.
  int otherSender = 0;
  center.post(kPLMPluginResetNotification, &otherSender);  // another engine's view: not ours
  EXPECT_EQ(plugin->terminateCount, 1);
  EXPECT_EQ(plugin->memoryWarningCount, 1);
  EXPECT_EQ(plugin->openURLCount, 1);
  EXPECT_EQ(plugin->resetCount, 1);
}

TEST(PluginRegistry, DestroyedHostDisposesAndUnsubscribes) {
  // A weak pointer watches the plugin without keeping it alive. Once the host's scope ends it can
  // expire only if nothing else, such as an observer in the default center, still owns the plugin.
  std::weak_ptr<PLMPlugin> weakPlugin;
  const auto observationsBefore = NotificationCenter::defaultCenter().observationCount();
  {
    TestHost host;
    host.mapService("Echo", "PLMTestEcho");
    weakPlugin = host.controller->getCommandInstance("Echo");
    EXPECT_GT(NotificationCenter::defaultCenter().observationCount(), observationsBefore);
  }
  EXPECT_TRUE(weakPlugin.expired());
  EXPECT_EQ(NotificationCenter::defaultCenter().observationCount(), observationsBefore);
}

// Timers are keyed without regard to case. The second start is refused and leaves the first item
// running, and stopping it removes it, so a second stop finds nothing.
TEST(Timer, NamesCollideIgnoringCase) {
  testing::LogCapture log;
  PLMTimer::start("Load");
  PLMTimer::start("LOAD");
  EXPECT_EQ(log.count("Timer called 'LOAD' already exists."), 1u);
  PLMTimer::stop("load");
  ASSERT_EQ(log.startingWith("[PLMTimer][Load] ").size(), 1u) << "the item keeps the name it was started with";
  PLMTimer::stop("load");
  EXPECT_EQ(log.count("Timer called 'load' does not exist."), 1u);
}

TEST(NotificationCenterTest, RemovalDuringPostTakesEffectAtOnce) {
  NotificationCenter center;
  int a = 0, b = 0;
  // The two owners are never read or written; their addresses serve as observer identities.
  int ownerA, ownerB;
  center.addObserver(&ownerA, "n", nullptr, [&](const PLMNotification&) {
    ++a;
    center.removeObserver(&ownerB);
  });
  center.addObserver(&ownerB, "n", nullptr, [&](const PLMNotification&) { ++b; });
  // The first observer removes the second while this post is under way. b stays 0 only if the
  // center calls observers in the order they were added and checks, before each call, that the
  // observer is still registered.
  center.post("n");
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  center.removeObserver(&ownerA, "n");
  center.post("n");
  EXPECT_EQ(a, 1);
}

}  // namespace
}  // namespace pelmora
