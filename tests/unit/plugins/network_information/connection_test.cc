/*
 * Drives the PLMConnection plugin through a host's command queue and a fake platform, and compares
 * the JavaScript callbacks that come out. A test puts flags and a radio technology into the fake,
 * lets the page ask for getConnectionInfo, and reads the answer from the host's callback list.
 * Later changes travel from the fake through the run loop to the plugin, which pushes a result to
 * the remembered callback when the type differs. The plugin measures the type when it is set up,
 * so starting flags must be in place before the plugin is first used. The mapping from status to
 * type is also tested directly, with a count of how often the radio was queried.
 */
#include "plugins/network_information/connection.h"

#include "fakes/fake_reachability.h"
#include "fakes/test_host.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

using testing::FakeReachability;

constexpr ReachabilityFlags R = kReachabilityFlagsReachable;
constexpr ReachabilityFlags Required = kReachabilityFlagsConnectionRequired;
constexpr ReachabilityFlags Intervention = kReachabilityFlagsInterventionRequired;
constexpr ReachabilityFlags Demand = kReachabilityFlagsConnectionOnDemand;
constexpr ReachabilityFlags WWAN = kReachabilityFlagsIsWWAN;

// A host whose platform watches the fake reachability.
struct NetworkHost : testing::TestHost {
  // The reachability pointer goes into the platform before the controller is created from it.
  // Passing false leaves that pointer null, which stands for a platform without a reachability
  // service.
  explicit NetworkHost(bool withReachability = true) {
    platform.reachability = withReachability ? &reachability : nullptr;
    controller = PLMViewController::create(platform, PLMViewController::Options{});
    controller->setWebViewEngine(engine);
    mapService("NetworkStatus", "PLMConnection");
  }
  // The plugins go before the fake reachability their targets belong to.
  ~NetworkHost() { controller.reset(); }

  // Looks the plugin up by its service name, as a command would. Some tests call it and drop the
  // result, just to have the plugin set up before the page asks anything.
  std::shared_ptr<PLMConnection> plugin() {
    return std::dynamic_pointer_cast<PLMConnection>(controller->getCommandInstance("NetworkStatus"));
  }

  // Sends one command as the page would: a batch is an array of [callback id, service, method,
  // arguments], so the default call queues [["Net1","NetworkStatus","getConnectionInfo",[]]]. The
  // loop then runs until idle, so results posted as tasks are in the callback list too.
  void ask(const std::string& callbackId = "Net1") {
    queue().enqueueCommandBatch(R"([[")" + callbackId + R"(","NetworkStatus","getConnectionInfo",[]]])");
    queue().executePending();
    runLoop.runUntilIdle();
  }

  // Changes the platform's state and lets its callbacks run.
  void change(std::optional<ReachabilityFlags> flags, std::optional<std::string> radio = std::nullopt) {
    // Set before the flags, so that whatever the flag change sets off already finds the new
    // technology. A call without a radio argument clears the technology.
    reachability.radioTechnology = std::move(radio);
    reachability.change(flags);
    runLoop.runUntilIdle();
  }

  // Gives the whole script text, so tests compare complete callbacks and not just the type. For
  // "Net1" and "wifi" it is pelmora.require('pelmora/exec').nativeCallback('Net1',1,"wifi",1, 0).
  static std::string answer(const std::string& callbackId, const std::string& type) {
    return "pelmora.require('pelmora/exec').nativeCallback('" + callbackId + "',1,\"" + type + "\",1, 0)";
  }

  // A member of the derived struct is destroyed before the base, where the controller lives.
  // Without the reset in the destructor the plugins would outlive this object.
  FakeReachability reachability;
};

// One row of the table below. Empty flags mean the platform could not read them; an empty radio
// means no technology is known. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores.
struct TypeCase {
  const char* name;
  std::optional<ReachabilityFlags> flags;
  std::optional<std::string> radio;
  std::string type;
};

class TypeFromReachability : public ::testing::TestWithParam<TypeCase> {};

// The flags are set after the host is built but before the page asks, in time for the plugin's
// first measurement. Comparing the whole list also proves that one question gives exactly one
// callback.
TEST_P(TypeFromReachability, IsAnsweredWhenThePageAsks) {
  NetworkHost host;
  host.reachability.flags = GetParam().flags;
  host.reachability.radioTechnology = GetParam().radio;
  host.ask();
  EXPECT_EQ(host.callbacks(), std::vector<std::string>{NetworkHost::answer("Net1", GetParam().type)});
}

// A required connection still counts when it can come up on demand: R | Required | Demand gives
// "wifi", and adding Intervention turns it into "none". On a wide area link, Required gives "none"
// even with LTE, because the required connection is weighed before the radio technology. A
// technology outside the known lists falls back to "cellular".
INSTANTIATE_TEST_SUITE_P(
    Types, TypeFromReachability,
    ::testing::Values(
        TypeCase{"not_reachable", 0, std::nullopt, "none"},
        TypeCase{"unreadable_flags", std::nullopt, std::nullopt, "none"},
        TypeCase{"wifi", R, std::nullopt, "wifi"},
        TypeCase{"ethernet", R | kReachabilityFlagsIsWired, std::nullopt, "ethernet"},
        TypeCase{"required_without_on_demand", R | Required, std::nullopt, "none"},
        TypeCase{"required_on_demand", R | Required | Demand, std::nullopt, "wifi"},
        TypeCase{"required_on_demand_with_intervention", R | Required | Demand | Intervention, std::nullopt, "none"},
        TypeCase{"wide_area_connection_required", R | WWAN | Required, CTRadioAccessTechnologyLTE, "none"},
        TypeCase{"gprs", R | WWAN, CTRadioAccessTechnologyGPRS, "2g"},
        TypeCase{"edge", R | WWAN, CTRadioAccessTechnologyEdge, "2g"},
        TypeCase{"wcdma", R | WWAN, CTRadioAccessTechnologyWCDMA, "3g"},
        TypeCase{"hsdpa", R | WWAN, CTRadioAccessTechnologyHSDPA, "3g"},
        TypeCase{"hsupa", R | WWAN, CTRadioAccessTechnologyHSUPA, "3g"},
        TypeCase{"cdma1x", R | WWAN, CTRadioAccessTechnologyCDMA1x, "3g"},
        TypeCase{"evdo0", R | WWAN, CTRadioAccessTechnologyCDMAEVDORev0, "3g"},
        TypeCase{"evdoa", R | WWAN, CTRadioAccessTechnologyCDMAEVDORevA, "3g"},
        TypeCase{"evdob", R | WWAN, CTRadioAccessTechnologyCDMAEVDORevB, "3g"},
        TypeCase{"ehrpd", R | WWAN, CTRadioAccessTechnologyeHRPD, "3g"},
        TypeCase{"lte", R | WWAN, CTRadioAccessTechnologyLTE, "4g"},
        TypeCase{"nr_is_of_no_listed_generation", R | WWAN, CTRadioAccessTechnologyNR, "cellular"},
        TypeCase{"unknown_technology", R | WWAN, "CTRadioAccessTechnologySomethingNew", "cellular"},
        TypeCase{"no_technology", R | WWAN, std::nullopt, "cellular"}),
    [](const auto& info) { return info.param.name; });

TEST(ConnectionType, AWiredLinkIsEthernet) {
  FakeReachability radio;
  EXPECT_EQ(connectionTypeForStatus(ReachableViaEthernet, false, &radio), "ethernet");
  EXPECT_EQ(radio.radioQueries, 0);
}

// A status that matches no known value gives "unknown", which is kept apart from "none", the
// answer for no connection.
TEST(ConnectionType, StatusesOutsideTheThreeAreUnknown) {
  FakeReachability radio;
  EXPECT_EQ(connectionTypeForStatus(3, false, &radio), "unknown");
  EXPECT_EQ(connectionTypeForStatus(-1, false, &radio), "unknown");
  EXPECT_EQ(radio.radioQueries, 0);
}

// LTE is set on purpose: the answer must still be "cellular", and the query count must stay 0,
// because support is checked before the technology is read. A null radio source is accepted and
// gives the same answer.
TEST(ConnectionType, PlatformThatCannotTellTheRadioSaysCellular) {
  FakeReachability radio;
  radio.supportsRadio = false;
  radio.radioTechnology = CTRadioAccessTechnologyLTE;
  EXPECT_EQ(connectionTypeForStatus(ReachableViaWWAN, false, &radio), "cellular");
  EXPECT_EQ(connectionTypeForStatus(ReachableViaWWAN, false, nullptr), "cellular");
  EXPECT_EQ(radio.radioQueries, 0);
}

// The query count adds up over the calls. It is still 0 after WiFi, no connection and a wide area
// link whose second argument is true, and becomes 1 with the one call whose answer depends on the
// technology.
TEST(ConnectionType, RadioIsAskedOnlyForTheWideAreaStatus) {
  FakeReachability radio;
  radio.radioTechnology = CTRadioAccessTechnologyLTE;
  EXPECT_EQ(connectionTypeForStatus(ReachableViaWiFi, false, &radio), "wifi");
  EXPECT_EQ(connectionTypeForStatus(NotReachable, false, &radio), "none");
  EXPECT_EQ(connectionTypeForStatus(ReachableViaWWAN, true, &radio), "none");
  EXPECT_EQ(radio.radioQueries, 0);
  EXPECT_EQ(connectionTypeForStatus(ReachableViaWWAN, false, &radio), "4g");
  EXPECT_EQ(radio.radioQueries, 1);
}

// Fetching the plugin is enough to create a target, schedule it and measure the type. No callback
// id exists yet, since the page has not asked.
TEST(Connection, SetUpMeasuresStartsTheNotifierAndSendsNothing) {
  NetworkHost host;
  host.reachability.flags = R;
  auto plugin = host.plugin();
  EXPECT_EQ(plugin->connectionType(), "wifi");
  ASSERT_TRUE(plugin->internetReach());
  ASSERT_EQ(host.reachability.targets.size(), 1u);
  EXPECT_TRUE(host.reachability.targets[0]->scheduled());
  // Gives any posted task its chance to run, so the empty list below means nothing was sent late
  // either.
  host.runLoop.runUntilIdle();
  EXPECT_TRUE(host.callbacks().empty());
  EXPECT_FALSE(plugin->callbackId().has_value());
}

TEST(Connection, AnswersAtOnceAndKeepsTheCallback) {
  NetworkHost host;
  host.reachability.flags = R;
  host.queue().enqueueCommandBatch(R"([["Net1","NetworkStatus","getConnectionInfo",["ignored"]]])");
  // The run loop is not run here, so the answer must be sent while the command executes. The extra
  // argument in the batch has no effect.
  host.queue().executePending();
  EXPECT_EQ(host.callbacks(), std::vector<std::string>{NetworkHost::answer("Net1", "wifi")});
}

// A question is answered whatever the last answer was; the comparison with the previous type
// applies to pushed changes.
TEST(Connection, AskingAgainAnswersAgainEvenWithoutChange) {
  NetworkHost host;
  host.ask("Net1");
  host.ask("Net1");
  EXPECT_EQ(host.callbacks().size(), 2u);
}

// The single callback is the answer to ask(). The new flags do reach the plugin, but they map to
// the same type, and it is types that are compared, not flags.
TEST(Connection, ChangeThatKeepsTheTypeSendsNothing) {
  NetworkHost host;
  host.reachability.flags = R;
  host.ask();
  host.change(R | Required | Demand);  // other flags, still "wifi"
  EXPECT_EQ(host.callbacks().size(), 1u);
}

// A second question replaces the remembered callback id. Three results are expected: one answer
// for Net1, one for Net2, and one push, which goes to Net2 alone.
TEST(Connection, WifiToLteSends4gOnTheLastCallback) {
  NetworkHost host;
  host.reachability.flags = R;
  host.ask("Net1");
  host.ask("Net2");
  host.change(R | WWAN, CTRadioAccessTechnologyLTE);
  const auto sent = host.callbacks();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent.back(), NetworkHost::answer("Net2", "4g"));
  EXPECT_EQ(host.plugin()->connectionType(), "4g");
}

TEST(Connection, EveryChangeOfTypeIsPushed) {
  NetworkHost host;
  host.reachability.flags = R;
  host.ask();
  host.change(0);
  host.change(R | WWAN, CTRadioAccessTechnologyWCDMA);
  // The flags equal those of the step before, so the push from "3g" to "4g" depends on the
  // technology being read again when the change is delivered.
  host.change(R | WWAN, CTRadioAccessTechnologyLTE);  // a new generation on the same link
  host.change(R);
  EXPECT_EQ(host.callbacks(),
            (std::vector<std::string>{NetworkHost::answer("Net1", "wifi"), NetworkHost::answer("Net1", "none"),
                                      NetworkHost::answer("Net1", "3g"), NetworkHost::answer("Net1", "4g"),
                                      NetworkHost::answer("Net1", "wifi")}));
}

// The technology is set directly on the fake, without change(), so no reachability callback is
// posted. The notification by itself makes the plugin neither measure nor send, and its stored
// type stays "3g".
TEST(Connection, RadioTechnologyNotificationAloneSendsNothing) {
  NetworkHost host;
  host.reachability.flags = R | WWAN;
  host.reachability.radioTechnology = CTRadioAccessTechnologyWCDMA;
  host.ask();
  host.reachability.radioTechnology = CTRadioAccessTechnologyLTE;
  NotificationCenter::defaultCenter().post(kRadioAccessTechnologyDidChangeNotification, &host.reachability);
  host.runLoop.runUntilIdle();
  EXPECT_EQ(host.callbacks().size(), 1u);
  EXPECT_EQ(host.plugin()->connectionType(), "3g");
}

TEST(Connection, ChangeNotificationsWithoutAReachabilityObjectAreIgnored) {
  NetworkHost host;
  host.reachability.flags = R;
  host.ask();
  // Set directly, so no real callback is posted. Should one of the posts below make the plugin
  // measure again, the type would turn into "none" and the checks would fail.
  host.reachability.flags = 0;
  auto& center = NotificationCenter::defaultCenter();
  center.post(kNetworkReachabilityChangedNotification, nullptr);
  center.post(kNetworkReachabilityChangedNotification, &host, std::any(std::string("not a reachability")));
  // This object has the right type but holds null, so checking the type alone would not be enough
  // to ignore it.
  center.post(kNetworkReachabilityChangedNotification, &host, std::any(std::shared_ptr<PLMReachability>()));
  EXPECT_EQ(host.callbacks().size(), 1u);
  EXPECT_EQ(host.plugin()->connectionType(), "wifi");
}

// The change from "wifi" to "none" is noted and a result is attempted, but without a callback id
// the delegate drops it and logs one line. The later question then answers "none", so the early
// change is not lost.
TEST(Connection, ChangeBeforeThePageAskedIsRefusedByTheDelegate) {
  NetworkHost host;
  host.reachability.flags = R;
  host.plugin();
  host.change(0);
  EXPECT_TRUE(host.callbacks().empty());
  EXPECT_EQ(host.log.count("Invalid callback id received by sendPluginResult"), 1u);
  host.ask();
  EXPECT_EQ(host.callbacks(), std::vector<std::string>{NetworkHost::answer("Net1", "none")});
}

// Called directly with null, the update skips the measurement but still sends the stored type, so
// "wifi" arrives twice. A change notification without an object, by contrast, sends nothing.
TEST(Connection, UpdateWithoutReachabilityAnswersTheTypeUnchanged) {
  NetworkHost host;
  host.reachability.flags = R;
  host.ask();
  host.plugin()->updateReachability(nullptr);
  host.runLoop.runUntilIdle();
  EXPECT_EQ(host.callbacks(),
            (std::vector<std::string>{NetworkHost::answer("Net1", "wifi"), NetworkHost::answer("Net1", "wifi")}));
}

TEST(Connection, BackgroundStopsTheWatchAndForegroundAnswersOnlyAChange) {
  NetworkHost host;
  host.reachability.flags = R;
  host.ask();
  auto& center = NotificationCenter::defaultCenter();
  auto* target = host.reachability.targets.at(0);

  center.post(kApplicationDidEnterBackgroundNotification);
  EXPECT_FALSE(target->scheduled());
  // The target is unscheduled now, so neither change is delivered. The flags end where they began,
  // which leaves nothing to report on return.
  host.change(0);
  host.change(R);
  EXPECT_EQ(host.callbacks().size(), 1u) << "no callbacks while in the background";

  center.post(kApplicationWillEnterForegroundNotification);
  host.runLoop.runUntilIdle();
  EXPECT_TRUE(target->scheduled());
  EXPECT_EQ(host.callbacks().size(), 1u) << "back with the type it had: nothing to say";

  center.post(kApplicationDidEnterBackgroundNotification);
  // Changed while the watch is stopped, so no callback can announce it. The plugin has to measure
  // again on returning to the foreground, finds "2g" in place of "wifi", and pushes the second
  // result.
  host.reachability.flags = R | WWAN;
  host.reachability.radioTechnology = CTRadioAccessTechnologyEdge;
  center.post(kApplicationWillEnterForegroundNotification);
  host.runLoop.runUntilIdle();
  EXPECT_EQ(host.callbacks().back(), NetworkHost::answer("Net1", "2g"));
  EXPECT_EQ(host.callbacks().size(), 2u);
}

// With no service to measure from, the type stays "unknown". Going to the background and back must
// cope with the absent reachability object and has no change to send.
TEST(Connection, WithoutReachabilityServiceTheTypeIsUnknown) {
  NetworkHost host(/*withReachability=*/false);
  host.ask();
  EXPECT_EQ(host.callbacks(), std::vector<std::string>{NetworkHost::answer("Net1", "unknown")});
  auto& center = NotificationCenter::defaultCenter();
  center.post(kApplicationDidEnterBackgroundNotification);
  center.post(kApplicationWillEnterForegroundNotification);
  host.runLoop.runUntilIdle();
  EXPECT_EQ(host.callbacks().size(), 1u);
}

TEST(Connection, PlatformThatCannotWatchTheInternetGivesUnknown) {
  NetworkHost host;
  // Must be set before the plugin is set up, since the target is requested then. The outcome
  // equals that of a platform without the service.
  host.reachability.refuseTargets = true;
  host.ask();
  EXPECT_EQ(host.callbacks(), std::vector<std::string>{NetworkHost::answer("Net1", "unknown")});
}

TEST(Connection, DisposeStopsTheWatch) {
  NetworkHost host;
  host.reachability.flags = R;
  host.ask();
  auto plugin = host.plugin();
  // Disposing unschedules the target but does not release it, which is why the target can still be
  // looked at afterwards.
  plugin->dispose();
  EXPECT_FALSE(host.reachability.targets.at(0)->scheduled());
  NotificationCenter::defaultCenter().post(kApplicationWillEnterForegroundNotification);
  EXPECT_FALSE(host.reachability.targets.at(0)->scheduled()) << "no longer observing the application";
  host.change(0);
  EXPECT_EQ(host.callbacks().size(), 1u);
}

TEST(Connection, HostTeardownReleasesTheTarget) {
  auto host = std::make_unique<NetworkHost>();
  // The returned pointer is dropped at once. If it were kept, it would hold the plugin, and with
  // it the target, beyond the controller's reset.
  host->plugin();
  ASSERT_EQ(host->reachability.targets.size(), 1u);
  host->controller.reset();
  EXPECT_TRUE(host->reachability.targets.empty());
  // Posted after the plugin is gone: a leftover observer would be called on a destroyed object
  // here.
  NotificationCenter::defaultCenter().post(kApplicationWillEnterForegroundNotification);
}

}  // namespace
}  // namespace pelmora
