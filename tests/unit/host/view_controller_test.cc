/*
 * Runs the view controller from creation to destruction over small packages written by each test,
 * with fakes for the run loop, application, user defaults and web view. Creating a host reads
 * config.xml and the package info; viewDidLoad then makes the start-up plugins, waits for the user
 * agent lock and loads the start page or an error page. The lock, the fatal error handler, the
 * class table and the notification centre are shared by the whole process, so the tests put back
 * or release what they change. Later tests cover lifecycle events, orientations, sandbox folders
 * and start-up hooks.
 */
#include "host/fatal_error.h"
#include "host/user_agent_util.h"
#include "host/view_controller.h"
#include "fakes/fake_application.h"
#include "fakes/fake_user_defaults.h"
#include "fakes/test_host.h"
#include "fakes/scripted_web_view.h"
#include "fakes/test_plugins.h"
#include "host/web_data_locations.h"
#include "platform/linux/files/file_manager_posix.h"
#include "platform/sandbox_directories.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

using testing::TemporaryPackage;

// A host over a package of the test's own, with the doubles of the host's platform services.
class HostTest : public ::testing::Test {
 protected:
  // The user agent state is static and outlives a test. Resetting it first makes lock tokens count
  // from 1 again, which several tests rely on, and configuring it keeps the agent text and its
  // version text fixed.
  HostTest() {
    PLMUserAgentUtil::resetForTesting();
    PLMUserAgentUtil::configure({&defaults, [] { return std::string("Model 1.0 en_GB"); },
                                 [] { return std::string("TestAgent/1.0"); }});
    // The manual run loop is the clock as well, so queued work and time are both under the test's
    // control.
    platform.runLoop = &runLoop;
    platform.clock = &runLoop;
    platform.backgroundQueue = &background;
    platform.application = &application;
    platform.userDefaults = &defaults;
  }
  // The configuration points at the defaults member; this body runs before the members are
  // destroyed, so the static state lets go of it in time.
  ~HostTest() override { PLMUserAgentUtil::resetForTesting(); }

  // Engines are kept in the order the hosts are made: engines[0] belongs to the first host of the
  // test, whichever one loads first. Changes to platform must be made before this call, since the
  // host is created from it.
  std::shared_ptr<PLMViewController> makeHost(const TemporaryPackage& package, PLMPackageInfo info = {}) {
    auto host = MainViewController::create(platform, {package.path(), std::move(info)});
    engines.push_back(std::make_shared<testing::ScriptedEngine>());
    host->setWebViewEngine(engines.back());
    return host;
  }

  // The log is the first member, so it is built before the other doubles and destroyed after them.
  // Platform holds plain pointers to the members above it; hosts are locals of the tests and so
  // are gone before the fixture is.
  testing::LogCapture log;
  testing::ManualRunLoop runLoop;
  testing::ManualBackgroundQueue background;
  testing::FakeApplication application;
  testing::FakeUserDefaults defaults;
  Platform platform;
  std::vector<std::shared_ptr<testing::ScriptedEngine>> engines;
};

// A service whose configuration is fatal: it raises the error while it is made.
class PLMFatalAtStart : public PLMPlugin {
 public:
  using PLMPlugin::PLMPlugin;
  // The handler set by the test returns, so control comes back here and the object is still kept;
  // the host has to notice the error by itself before it makes the next plugin.
  void pluginInitialize() override { fatalConfigurationError("ERROR: a fatal configuration of the test"); }
};
PLM_REGISTER_PLUGIN_CLASS(PLMFatalAtStart);

// The two features ask for an early start in two ways, with a param of its own and with an
// attribute on the ios-package param; both count. No class named PLMGhost is registered, which
// gives the tests a start-up plugin that cannot be made.
constexpr char kEchoConfig[] = R"(<?xml version="1.0"?>
<widget id="org.example.host">
  <preference name="ErrorUrl" value="error.html"/>
  <feature name="Echo"><param name="ios-package" value="PLMTestEcho"/><param name="onload" value="true"/></feature>
  <feature name="Ghost"><param name="ios-package" value="PLMGhost" onload="true"/></feature>
</widget>)";

TEST_F(HostTest, CommonInitialisationLogsVersionAndReadsConfiguration) {
  TemporaryPackage package(kEchoConfig);
  application.multitasking = false;
  auto host = makeHost(package, PLMPackageInfo{"org.example.host", "1.0", {}, Json(1)});
  EXPECT_FALSE(host->fatalError());
  EXPECT_EQ(log.count("Kavrin Pelmora native platform version 4.0.1 is starting."), 1u);
  EXPECT_EQ(log.count("Multi-tasking -> Device: NO, App: NO"), 1u);
  // Service names are kept in lower case and in the order of config.xml.
  EXPECT_EQ(*host->startupPluginNames(), (std::vector<std::string>{"echo", "ghost"}));
  EXPECT_EQ(host->pluginsMap()->at("echo"), "PLMTestEcho");
  EXPECT_EQ(host->startPage(), "index.html");
  EXPECT_EQ(host->wwwFolderName(), "www");
}

TEST_F(HostTest, MultitaskingAppIsYesWithoutExitsOnSuspend) {
  TemporaryPackage package;
  auto host = makeHost(package);
  EXPECT_EQ(log.count("Multi-tasking -> Device: YES, App: YES"), 1u);
}

TEST_F(HostTest, StartupPluginsAfterAFatalOneAreNotMade) {
  TemporaryPackage package(R"(<widget>
  <feature name="Fatal"><param name="ios-package" value="PLMFatalAtStart"/><param name="onload" value="true"/></feature>
  <feature name="Echo"><param name="ios-package" value="PLMTestEcho"/><param name="onload" value="true"/></feature>
</widget>)");
  auto host = makeHost(package);
  // The handler is one for the whole process and captures this test's host by reference. The
  // previous one is put back below, before the host goes away, so no later test can call into it.
  auto previous = setFatalConfigurationErrorHandler([&](const std::string& message) { host->setFatalError(message); });
  host->createStartupPlugins();
  setFatalConfigurationErrorHandler(previous);
  EXPECT_EQ(host->fatalError(), "ERROR: a fatal configuration of the test");
  EXPECT_TRUE(host->pluginObjects().contains("PLMFatalAtStart"));
  EXPECT_FALSE(host->pluginObjects().contains("PLMTestEcho")) << "nothing is made after the fatal error";
}

TEST_F(HostTest, ExitsOnSuspendAsABooleanCountsLikeANumber) {
  TemporaryPackage package;
  // A value other than zero means the app exits on suspend. The 0.5 shows that the number is not
  // cut down to a whole one first, which would make it 0 and turn the answer to YES.
  const std::vector<std::pair<Json, const char*>> cases = {
      {Json(true), "NO"}, {Json(false), "YES"}, {Json(1), "NO"}, {Json(0), "YES"}, {Json(0.5), "NO"}};
  for (const auto& [value, app] : cases) {
    log.clear();
    auto host = makeHost(package, PLMPackageInfo{"org.example.host", "1.0", {}, value});
    EXPECT_EQ(log.count(std::string("Multi-tasking -> Device: YES, App: ") + app), 1u) << value.dump();
  }
}

TEST_F(HostTest, ViewDidLoadCreatesStartupPluginsAndLoadsStartPageWithTimeout) {
  TemporaryPackage package(kEchoConfig);
  auto host = makeHost(package);
  // Drops the lines written during creation, so what follows is only what viewDidLoad logs.
  log.clear();
  host->viewDidLoad();
  auto timers = log.startingWith("[PLMTimer][");
  // One line for each start-up plugin and one for the total. The ghost is timed too, although its
  // class does not exist.
  ASSERT_EQ(timers.size(), 3u);
  EXPECT_TRUE(timers[0].starts_with("[PLMTimer][echo] "));
  EXPECT_TRUE(timers[1].starts_with("[PLMTimer][ghost] "));
  EXPECT_TRUE(timers[2].starts_with("[PLMTimer][TotalPluginStartup] "));
  EXPECT_EQ(log.count("PLMPlugin class PLMGhost (pluginName: ghost) does not exist."), 1u);
  ASSERT_EQ(engines[0]->loadedRequests.size(), 1u);
  const auto& request = engines[0]->loadedRequests[0];
  EXPECT_EQ(request.timeoutInterval, 20.0);
  EXPECT_EQ(request.url.absoluteString(), Url::fileURLWithPath(package.path() + "/www/index.html")->absoluteString());
  // The first lock after the reset has token 1. It is still held here because no page has finished
  // loading.
  EXPECT_EQ(host->userAgentLockToken(), 1);
  EXPECT_EQ(defaults.objectForKey("UserAgent"), Json(host->userAgent()));
}

TEST_F(HostTest, StartPageKeepsQueryAndFragment) {
  TemporaryPackage package(R"(<widget><content src="index.html?x=1#top"/></widget>)");
  auto host = makeHost(package);
  // Only the path part names the file to look for; if the whole text were taken as a file name,
  // the question mark and the hash would make it a page that does not exist.
  auto url = host->appUrl();
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path(), package.path() + "/www/index.html");
  EXPECT_EQ(url->query(), "x=1");
  EXPECT_EQ(url->fragment(), "top");
}

// The name is used twice, as the suffix of the test's name and to choose the expected page in the
// test body.
struct MissingStartCase {
  const char* name;
  const char* config;
  bool errorPage;
};

// HostTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in Test a second time.
class MissingStartPage : public HostTest, public ::testing::WithParamInterface<MissingStartCase> {};

TEST_P(MissingStartPage, ShowsErrorPageOrInlineMessage) {
  TemporaryPackage package(GetParam().config);
  package.write("www/error.html", "<html>error</html>");
  package.write("secret.html", "outside the web content folder");
  auto host = makeHost(package);
  host->viewDidLoad();
  auto& engine = *engines[0];
  // Comparing with a std::string compares the text and not two pointers. The file secret.html does
  // exist in the package, so that case shows that a page outside www is reported as not found even
  // when it is there.
  const std::string page = GetParam().name == std::string("outside_www") ? "../secret.html" : "missing.html";
  const std::string message = "ERROR: Start Page at 'www/" + page + "' was not found.";
  EXPECT_EQ(log.count(message), 1u);
  if (GetParam().errorPage) {
    ASSERT_EQ(engine.loadedRequests.size(), 1u);
    const Url& url = engine.loadedRequests[0].url;
    EXPECT_EQ(url.path(), package.path() + "/www/error.html");
    // The whole message travels in the query, so it is escaped; its spaces and quotes could not
    // stand in a URL as they are.
    EXPECT_EQ(url.query(), "error=" + percentEscapeForQuery(message));
    EXPECT_EQ(log.count(url.absoluteString()), 1u);
  } else {
    // Without an error page the message is loaded as HTML text, and no request is made at all.
    EXPECT_TRUE(engine.loadedRequests.empty());
    ASSERT_EQ(engine.loadedHTML.size(), 1u);
    EXPECT_EQ(engine.loadedHTML[0], "<html><body> " + message + " </body></html>");
  }
}

// The last argument makes each case's name part of the test's name, where GoogleTest accepts only
// letters, digits and underscores. Renaming outside_www also means changing the comparison in the
// test body.
INSTANTIATE_TEST_SUITE_P(
    Pages, MissingStartPage,
    ::testing::Values(
        MissingStartCase{"with_error_url",
                         R"(<widget><content src="missing.html"/><preference name="errorurl" value="error.html"/></widget>)",
                         true},
        MissingStartCase{"inline_message", R"(<widget><content src="missing.html"/></widget>)", false},
        MissingStartCase{"outside_www", R"(<widget><content src="../secret.html"/></widget>)", false}),
    [](const auto& info) { return info.param.name; });

TEST_F(HostTest, FatalConfigurationErrorsStopTheHost) {
  TemporaryPackage broken("<widget>\n  <preference name=\"a\" value=\"b\">\n</widget>");
  auto host = makeHost(broken);
  ASSERT_TRUE(host->fatalError());
  EXPECT_TRUE(host->fatalError()->starts_with("config.xml parse error line 3 col ")) << *host->fatalError();
  EXPECT_TRUE(host->pluginsMap()->empty()) << "nothing from a broken file is used";
  // After a fatal error viewDidLoad must not load a page, not even an error page.
  host->viewDidLoad();
  EXPECT_TRUE(engines[0]->loadedRequests.empty());

  TemporaryPackage missing;
  std::filesystem::remove(missing.root / "config.xml");
  auto other = makeHost(missing);
  EXPECT_EQ(other->fatalError(),
            "ERROR: config.xml does not exist. Please run pelmora-ios/bin/pelmora_plist_to_config_xml path/to/project.");
}

TEST_F(HostTest, UserAgentComposition) {
  TemporaryPackage plain;
  auto host = makeHost(plain);
  const std::string agent = host->userAgent();
  EXPECT_TRUE(agent.starts_with("TestAgent/1.0 (")) << agent;
  EXPECT_TRUE(agent.ends_with(")"));
  EXPECT_EQ(host->userAgent(), agent) << "composed once, then kept";
  // The number in parentheses tells live view controllers apart; it is a count, not an address.
  const auto number = [](const std::string& text) {
    // Takes the text between the last parenthesis pair. For TestAgent/1.0 (12) the size is 18 and
    // the parenthesis is at 14, so it reads 18 - 14 - 2 = 2 characters from 15 on, which is 12.
    return std::stoull(text.substr(text.rfind('(') + 1, text.size() - text.rfind('(') - 2));
  };
  auto second = makeHost(plain);
  // Earlier tests in the same process may have made hosts too, so the check is on the difference
  // between two numbers and not on a fixed one.
  EXPECT_EQ(number(second->userAgent()), number(agent) + 1) << second->userAgent();
  EXPECT_NE(second->userAgent().find("(" + std::to_string(number(agent) + 1) + ")"), std::string::npos);
  EXPECT_LT(number(agent), 1000000u) << "not a heap address";
  // The stored agent is the platform's own text without the number, next to the version text it
  // was made for; a later run can take it over as long as that text stays the same.
  EXPECT_EQ(defaults.objectForKey("Pelmora-User-Agent"), Json("TestAgent/1.0"));
  EXPECT_EQ(defaults.objectForKey("Pelmora-User-Agent-Version"), Json("Model 1.0 en_GB"));

  TemporaryPackage appended(R"(<widget><preference name="AppendUserAgent" value="Foo"/></widget>)");
  // An appended text takes the place of the number in parentheses. An override replaces only the
  // base, so with both settings the result is Mine/2 followed by Foo.
  EXPECT_EQ(makeHost(appended)->userAgent(), "TestAgent/1.0 Foo");
  TemporaryPackage overridden(
      R"(<widget><preference name="OverrideUserAgent" value="Mine/2"/><preference name="AppendUserAgent" value="Foo"/></widget>)");
  EXPECT_EQ(makeHost(overridden)->userAgent(), "Mine/2 Foo");
}

TEST_F(HostTest, PlatformUserAgentIsCachedAcrossRunsUntilTheVersionTextChanges) {
  int asked = 0;
  // Replaces the fixture's configuration by one that counts how often the platform is asked for
  // its agent.
  PLMUserAgentUtil::configure({&defaults, [] { return std::string("Model 1.0 en_GB"); }, [&] {
                                 ++asked;
                                 return std::string("Fresh/1");
                               }});
  defaults.setObject(Json("Stored/1"), "Pelmora-User-Agent");
  defaults.setObject(Json("Model 1.0 en_GB"), "Pelmora-User-Agent-Version");
  EXPECT_EQ(PLMUserAgentUtil::originalUserAgent(), "Stored/1");
  // The stored version text equals the current one, so the stored agent is used and the platform
  // is not asked.
  EXPECT_EQ(asked, 0);
  defaults.setObject(Json("Model 1.0 de_DE"), "Pelmora-User-Agent-Version");
  // The stored text now says de_DE while the configured one says en_GB. After the locale
  // notification the next question finds the mismatch and asks the platform once.
  NotificationCenter::defaultCenter().post(kCurrentLocaleDidChangeNotification);
  EXPECT_EQ(PLMUserAgentUtil::originalUserAgent(), "Fresh/1");
  EXPECT_EQ(asked, 1);
}

TEST_F(HostTest, SecondHostWaitsForTheUserAgentLock) {
  TemporaryPackage first;
  TemporaryPackage second;
  auto a = makeHost(first);
  auto b = makeHost(second);
  a->viewDidLoad();
  b->viewDidLoad();
  EXPECT_EQ(engines[0]->loadedRequests.size(), 1u);
  EXPECT_TRUE(engines[1]->loadedRequests.empty()) << "waits until the first load ends";
  // Releasing sets the caller's token to 0 and hands the lock to the next in line within the same
  // call, so b's load has started when the checks below run; the run loop is not needed.
  PLMUserAgentUtil::releaseLock(&a->userAgentLockToken());  // the first page finished loading
  EXPECT_EQ(a->userAgentLockToken(), 0);
  EXPECT_EQ(log.count("Gave lock 2"), 1u);
  EXPECT_EQ(b->userAgentLockToken(), 2);
  EXPECT_EQ(engines[1]->loadedRequests.size(), 1u);
  PLMUserAgentUtil::releaseLock(&a->userAgentLockToken());  // harmless once released
  EXPECT_TRUE(log.startingWith("Got token").empty());
}

TEST_F(HostTest, StaleTokenDoesNotTakeTheLock) {
  std::int64_t holder = 0;
  PLMUserAgentUtil::acquireLock([&](std::int64_t token) { holder = token; });
  // Any number but 1 would do, since 1 is the token of the first lock after the fixture's reset.
  std::int64_t stale = 7;
  PLMUserAgentUtil::releaseLock(&stale);
  EXPECT_EQ(log.count("Got token 7, expected 1"), 1u);
  // A wrong token is still set to 0, so its owner does not try again with it, but the lock stays
  // with the real holder.
  EXPECT_EQ(stale, 0);
  int waited = 0;
  PLMUserAgentUtil::acquireLock([&](std::int64_t) { ++waited; });
  EXPECT_EQ(waited, 0) << "the lock is still held";
  // Only the holder's own token frees the lock, and the callback that was waiting then runs at
  // once.
  PLMUserAgentUtil::releaseLock(&holder);
  EXPECT_EQ(waited, 1);
}

TEST_F(HostTest, LifecycleEventsBecomePageEvents) {
  TemporaryPackage package;
  auto host = makeHost(package);
  auto& engine = *engines[0];
  auto& center = NotificationCenter::defaultCenter();
  // Builds the wrapper the host puts around each script. The scripts are compared as whole texts,
  // so every character here has to match the host's, spelling included.
  auto wrapped = [](const std::string& script) {
    return "try{pelmora.require('pelmora/exec').nativeEvalAndFetch(function(){" + script +
           "})}catch(e){console.log('exeption nativeEvalAndFetch : '+e);};";
  };
  // The host has listened since it was created, so the events arrive although viewDidLoad was
  // never called.
  center.post(kApplicationWillResignActiveNotification);
  center.post(kApplicationDidEnterBackgroundNotification);
  ASSERT_EQ(engine.scripts.size(), 2u) << "resign and pause are evaluated at once";
  EXPECT_EQ(engine.scripts[0], wrapped("pelmora.fireDocumentEvent('resign');"));
  EXPECT_EQ(engine.scripts[1], wrapped("pelmora.fireDocumentEvent('pause', null, true);"));
  application.pasteboard = "copied";
  center.post(kApplicationWillEnterForegroundNotification);
  center.post(kApplicationDidBecomeActiveNotification);
  EXPECT_EQ(engine.scripts.size(), 2u) << "resume and active go through the run loop";
  // The manual run loop does nothing by itself; until this call the two scripts for resume and
  // active stay queued.
  runLoop.runUntilIdle();
  ASSERT_EQ(engine.scripts.size(), 4u);
  EXPECT_EQ(engine.scripts[2], wrapped("pelmora.fireDocumentEvent('resume');"));
  EXPECT_EQ(engine.scripts[3], wrapped("pelmora.fireDocumentEvent('active');"));
  // Coming back to the front writes the pasteboard's own text back to it, once for both
  // notifications together.
  ASSERT_EQ(application.pasteboardWrites.size(), 1u);
  EXPECT_EQ(application.pasteboardWrites[0], std::make_pair(std::string("copied"), std::string("public.text")));
}

TEST_F(HostTest, OrientationMasks) {
  using V = std::vector<std::string>;
  // No orientation, or none that is known, falls back to portrait, which is 1.
  EXPECT_EQ(PLMViewController::parseInterfaceOrientations({}), std::vector<int>{1});
  EXPECT_EQ(PLMViewController::parseInterfaceOrientations(V{"Sideways"}), std::vector<int>{1});
  TemporaryPackage package;
  auto landscape = makeHost(package, PLMPackageInfo{"x", "1", V{"UIInterfaceOrientationLandscapeLeft",
                                                                  "UIInterfaceOrientationLandscapeRight"}, {}});
  // The mask has one bit for each orientation number, 1 shifted left by it. The two landscape
  // values are 3 and 4, so 8 + 16 = 24; portrait alone is 2, and all four give 2 + 4 + 8 + 16 =
  // 30.
  EXPECT_EQ(landscape->supportedInterfaceOrientations(), 24);
  EXPECT_TRUE(landscape->supportsOrientation(4));
  EXPECT_FALSE(landscape->supportsOrientation(1));
  EXPECT_EQ(makeHost(package)->supportedInterfaceOrientations(), 2);
  auto all = makeHost(package, PLMPackageInfo{"x", "1", V{"UIInterfaceOrientationPortrait",
                                                            "UIInterfaceOrientationPortraitUpsideDown",
                                                            "UIInterfaceOrientationLandscapeLeft",
                                                            "UIInterfaceOrientationLandscapeRight"}, {}});
  EXPECT_EQ(all->supportedInterfaceOrientations(), 30);
  EXPECT_TRUE(all->shouldAutorotate());
}

TEST_F(HostTest, LocalWebStorageBackupMakesLocalStorageAStartupPlugin) {
  for (const auto& [mode, expected] : std::vector<std::pair<std::string, bool>>{{"local", true}, {"cloud", false}, {"", false}}) {
    std::string config = "<widget><feature name=\"LocalStorage\"><param name=\"ios-package\" value=\"PLMTestEcho\"/></feature>";
    // An empty mode leaves the preference out altogether, which tests the default: the setting
    // then reads cloud. The feature carries no onload, so only the mode local can put the service
    // among the start-up plugins.
    if (!mode.empty()) config += "<preference name=\"BackupWebStorage\" value=\"" + mode + "\"/>";
    config += "</widget>";
    TemporaryPackage package(config);
    auto host = makeHost(package);
    host->viewDidLoad();
    const auto& names = *host->startupPluginNames();
    EXPECT_EQ(std::find(names.begin(), names.end(), "localstorage") != names.end(), expected) << mode;
    EXPECT_EQ(pelmoraSettingForKey(*host->settings(), "backupwebstorage"), Json(mode.empty() ? "cloud" : mode));
    // The lock outlives one round of the loop, so it is handed back before the next host asks for
    // it.
    PLMUserAgentUtil::releaseLock(&host->userAgentLockToken());
  }
}

TEST_F(HostTest, TerminationEmptiesTheTemporaryFolder) {
  TemporaryPackage package;
  // The sandbox home lies inside the package folder, which keeps all the files this test deletes
  // within its own temporary folder.
  SandboxDirectories sandbox((package.root / "home").string(), package.path());
  ASSERT_TRUE(sandbox.ensureCreated());
  // The host is created from platform, so the sandbox has to be set before makeHost.
  platform.sandbox = &sandbox;
  package.write("home/tmp/a.txt", "a");
  package.write("home/tmp/nested/deeper/b.txt", "b");
  package.write("home/Documents/keep.txt", "keep");
  auto host = makeHost(package);
  NotificationCenter::defaultCenter().post(kApplicationWillTerminateNotification);
  // The folder itself stays and only its content goes, nested folders included; is_empty would
  // throw if the folder were gone.
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.temporaryDirectory()));
  EXPECT_TRUE(std::filesystem::exists(sandbox.documentsDirectory() + "/keep.txt"));
  EXPECT_TRUE(log.startingWith("Failed to delete").empty());
}

TEST_F(HostTest, DestroyedHostReleasesItsLockAndSubscriptions) {
  TemporaryPackage first;
  TemporaryPackage second;
  // Host b is made first, so engines[0] is b's. It asks for the lock second and has to wait while
  // a holds it.
  auto b = makeHost(second);
  {
    auto a = makeHost(first);
    a->viewDidLoad();
    b->viewDidLoad();
    EXPECT_TRUE(engines[0]->loadedRequests.empty());
  }
  // Nobody released a's token by hand: leaving the block destroyed a, and that alone let b's load
  // begin.
  EXPECT_EQ(engines[0]->loadedRequests.size(), 1u) << "the lock passed on when the first host went away";
}

// Start-up hooks ------------------------------------------------------------------------------

// What the host had done when the probe's hook ran. Its class is mapped only by the test below,
// so the hook runs in no other host.
struct StartupProbeSighting {
  std::size_t webViews;
  std::size_t dataStoreOffers;
};
// The hook is a plain function that cannot capture anything, so it reports through this variable;
// the test empties it before it makes its host.
std::vector<StartupProbeSighting> startupProbeSightings;

void probeStartup(PLMStartupHookContext& context) {
  auto* factory = dynamic_cast<testing::ScriptedWebViewFactory*>(context.platform.webViewFactory);
  // With some other factory the cast gives null. The value 99 then makes the expected 0 fail,
  // where a 0 would pass without having seen anything.
  startupProbeSightings.push_back({factory ? factory->created.size() : 99, factory ? factory->offeredDataLocations.size() : 99});
  // The key is written in mixed case and read back below as probestate, because setting keys are
  // kept in lower case.
  setPelmoraSetting(context.settings, Json("probed"), "ProbeState");
  // The name has to be the lower-case key of the plugin map. The test's Echo feature has no
  // onload, so this line is the sole reason it starts with the app.
  context.startupPluginNames.push_back("echo");
}
// With this scope the hook runs only for an app whose config.xml maps PLMStartupProbe, although
// the registration holds for the whole test program.
PLM_REGISTER_STARTUP_HOOK(PLMStartupProbe, PLMStartupHookScope::AppsThatMapTheClass, probeStartup);

TEST_F(HostTest, StartupHooksRunBeforeTheWebViewIsMadeAndWhatTheySettleReachesTheHost) {
  TemporaryPackage package(R"(<widget>
    <feature name="Probe"><param name="ios-package" value="PLMStartupProbe"/></feature>
    <feature name="Echo"><param name="ios-package" value="PLMTestEcho"/></feature></widget>)");
  SandboxDirectories sandbox((package.root / "home").string(), package.path());
  ASSERT_TRUE(sandbox.ensureCreated());
  testing::ScriptedWebViewFactory factory(&runLoop);
  platform.sandbox = &sandbox;
  platform.webViewFactory = &factory;
  startupProbeSightings.clear();
  // Calls create directly because makeHost would hand over a scripted engine, and then the factory
  // would not be asked to create one.
  auto host = MainViewController::create(platform, {package.path(), {}});  // no engine: the view makes one
  host->viewDidLoad();
  ASSERT_EQ(startupProbeSightings.size(), 1u);
  EXPECT_EQ(startupProbeSightings[0].webViews, 0u);
  EXPECT_EQ(startupProbeSightings[0].dataStoreOffers, 0u) << "before the web views are given their data store";
  EXPECT_EQ(factory.created.size(), 1u);
  EXPECT_EQ(factory.offeredDataLocations.size(), 1u);
  // Settings and start-up names changed in the hook are seen in the finished host, so a hook can
  // still decide what starts.
  EXPECT_EQ(pelmoraSettingForKey(*host->settings(), "probestate"), Json("probed"));
  EXPECT_TRUE(host->pluginObjects().contains("PLMTestEcho")) << "the service the hook added starts with the app";
  PLMUserAgentUtil::releaseLock(&host->userAgentLockToken());
}

TEST_F(HostTest, TheWebStorageModeDecidesWhereTheWebViewKeepsPageStorageWithoutTheService) {
  // The web storage service's hook runs for every app: this one maps no LocalStorage.
  for (const std::string mode : {"local", "cloud"}) {
    SCOPED_TRACE(mode);
    TemporaryPackage package("<widget><preference name=\"BackupWebStorage\" value=\"" + mode + "\"/></widget>");
    SandboxDirectories sandbox((package.root / "home").string(), package.path());
    ASSERT_TRUE(sandbox.ensureCreated());
    FileManagerPosix files;
    testing::ScriptedWebViewFactory factory(&runLoop);
    platform.sandbox = &sandbox;
    // All three services are set anew in each round, before makeHost, because the ones from the
    // round before were locals of the loop body.
    platform.fileManager = &files;
    platform.webViewFactory = &factory;
    auto host = makeHost(package);
    host->viewDidLoad();
    // The data locations are offered to the factory even though makeHost has already given the
    // host an engine.
    ASSERT_EQ(factory.offeredDataLocations.size(), 1u);
    // The mode local keeps page storage in the caches folder, and cloud keeps it in WebKit's
    // folder under Library. The setting checked below goes with it: true for cloud and false for
    // local.
    EXPECT_EQ(factory.offeredDataLocations[0].localStorageDirectory,
              mode == "local" ? sandbox.cachesDirectory() : sandbox.libraryDirectory() + "/WebKit/LocalStorage");
    EXPECT_EQ(defaults.objectForKey(kWebKitStoreWebDataForBackupKey), Json(mode == "cloud"));
    PLMUserAgentUtil::releaseLock(&host->userAgentLockToken());
  }
}

}  // namespace
}  // namespace pelmora
