/*
 * Tests PLMReachability from the bare flag rules up to the delivery of change notifications. An
 * object asks the platform for a target, and startNotifier gives that target a callback with a
 * weak pointer to the object and schedules it on the run loop. A platform change then becomes a
 * task of that loop, which ends in a post to the default NotificationCenter. That center is shared
 * between tests, so a test that adds an observer removes it before its locals go out of scope.
 */
#include "plugins/network_information/reachability.h"

#include "fakes/fake_reachability.h"
#include "fakes/log_capture.h"
#include "fakes/manual_run_loop.h"
#include "pelmora/notification_center.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

using testing::FakeReachability;
using testing::LogCapture;
using testing::ManualRunLoop;

constexpr ReachabilityFlags R = kReachabilityFlagsReachable;
constexpr ReachabilityFlags Required = kReachabilityFlagsConnectionRequired;
constexpr ReachabilityFlags Traffic = kReachabilityFlagsConnectionOnTraffic;
constexpr ReachabilityFlags Intervention = kReachabilityFlagsInterventionRequired;
constexpr ReachabilityFlags Demand = kReachabilityFlagsConnectionOnDemand;
constexpr ReachabilityFlags WWAN = kReachabilityFlagsIsWWAN;

// One row of flags and the status they must give; the name becomes the test's suffix.
struct FlagsCase {
  const char* name;
  ReachabilityFlags flags;
  int status;
};

class StatusForFlags : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(StatusForFlags, FollowsTheFirstRuleThatApplies) {
  EXPECT_EQ(PLMReachability::networkStatusForFlags(GetParam().flags), GetParam().status);
}

// The rules apply in order. Without the reachable bit no other bit matters, and the wide area bit
// wins even over a required connection. Otherwise a required connection counts only if it can come
// up on demand or on traffic without intervention: R | Required | Demand is WiFi, and adding
// Intervention makes it NotReachable. Intervention without Required changes nothing. The wired bit
// turns what would be WiFi into Ethernet, but does not make an unusable link usable.
INSTANTIATE_TEST_SUITE_P(
    Flags, StatusForFlags,
    ::testing::Values(FlagsCase{"nothing", 0, NotReachable},
                      FlagsCase{"every_bit_but_reachable", Required | Traffic | Intervention | Demand | WWAN, NotReachable},
                      FlagsCase{"reachable", R, ReachableViaWiFi},
                      FlagsCase{"reachable_wide_area", R | WWAN, ReachableViaWWAN},
                      FlagsCase{"wide_area_wins_over_connection_required", R | WWAN | Required, ReachableViaWWAN},
                      FlagsCase{"connection_required", R | Required, NotReachable},
                      FlagsCase{"required_on_demand", R | Required | Demand, ReachableViaWiFi},
                      FlagsCase{"required_on_traffic", R | Required | Traffic, ReachableViaWiFi},
                      FlagsCase{"required_on_demand_with_intervention", R | Required | Demand | Intervention,
                                NotReachable},
                      FlagsCase{"on_traffic_with_intervention_no_required", R | Traffic | Intervention, ReachableViaWiFi},
                      FlagsCase{"transient_bit_ignored", R | kReachabilityFlagsTransientConnection, ReachableViaWiFi},
                      FlagsCase{"wired", R | kReachabilityFlagsIsWired, ReachableViaEthernet},
                      FlagsCase{"wired_behind_a_portal", R | Required | Intervention | kReachabilityFlagsIsWired,
                                NotReachable},
                      FlagsCase{"wired_unreachable", kReachabilityFlagsIsWired, NotReachable}),
    [](const auto& info) { return info.param.name; });

TEST(Reachability, InternetConnectionWatchesTheIPv4WildcardAddress) {
  FakeReachability platform;
  ManualRunLoop loop;
  auto reach = PLMReachability::reachabilityForInternetConnection(platform, loop);
  ASSERT_TRUE(reach);
  ASSERT_EQ(platform.targets.size(), 1u);
  const sockaddr_in& address = platform.targets[0]->address();
  EXPECT_EQ(sizeof address, 16u);
  EXPECT_EQ(address.sin_family, AF_INET);
  EXPECT_EQ(address.sin_port, 0);
  EXPECT_EQ(address.sin_addr.s_addr, 0u);
}

// A refused target gives a null pointer instead of an object that cannot measure, so callers must
// check the result.
TEST(Reachability, NoObjectWhenThePlatformMakesNoTarget) {
  FakeReachability platform;
  platform.refuseTargets = true;
  ManualRunLoop loop;
  EXPECT_EQ(PLMReachability::reachabilityForInternetConnection(platform, loop), nullptr);
}

// The flags are read from the platform at each call, so the answers follow a change even though no
// notifier was started. A wide area link can be reachable and still require a connection, so a
// caller that needs both facts has to ask for both. Unreadable flags count as not reachable and
// nothing required.
TEST(Reachability, StatusAndConnectionRequiredReadTheFlags) {
  FakeReachability platform;
  ManualRunLoop loop;
  auto reach = PLMReachability::reachabilityForInternetConnection(platform, loop);
  platform.flags = R | WWAN | Required;
  EXPECT_EQ(reach->currentReachabilityStatus(), ReachableViaWWAN);
  EXPECT_TRUE(reach->connectionRequired());
  platform.flags = std::nullopt;  // unreadable
  EXPECT_EQ(reach->currentReachabilityStatus(), NotReachable);
  EXPECT_FALSE(reach->connectionRequired());
}

TEST(Reachability, NotifierRegistersTheCallbackAndSchedules) {
  FakeReachability platform;
  ManualRunLoop loop;
  auto reach = PLMReachability::reachabilityForInternetConnection(platform, loop);
  ASSERT_TRUE(reach->startNotifier());
  auto* target = platform.targets[0];
  EXPECT_TRUE(target->hasCallback());
  EXPECT_TRUE(target->scheduled());
  EXPECT_EQ(target->runLoop(), &loop);
  // The target is handed a weak pointer: a strong one would let the target keep alive the very
  // object that has to release it. The cast needs this exact pointer type and gives null for any
  // other.
  const auto* info = std::any_cast<std::weak_ptr<PLMReachability>>(&target->info());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->lock(), reach);
  reach->stopNotifier();
  EXPECT_FALSE(target->scheduled());
}

// Starting takes two steps, registering the callback and scheduling, and succeeds only if both do.
// A refused callback must leave the target unscheduled.
TEST(Reachability, NotifierFailsWhenEitherStepFails) {
  ManualRunLoop loop;
  {
    FakeReachability platform;
    platform.refuseCallbacks = true;
    auto reach = PLMReachability::reachabilityForInternetConnection(platform, loop);
    EXPECT_FALSE(reach->startNotifier());
    EXPECT_FALSE(platform.targets[0]->scheduled());
  }
  {
    FakeReachability platform;
    platform.refuseSchedule = true;
    auto reach = PLMReachability::reachabilityForInternetConnection(platform, loop);
    EXPECT_FALSE(reach->startNotifier());
  }
}

// Covers the moment when a delivery is already queued while the last reference goes away. The
// object must unschedule its target once and release it, and the queued task must then run without
// touching either.
TEST(Reachability, TeardownStopsTheNotifierAndReleasesTheTarget) {
  FakeReachability platform;
  ManualRunLoop loop;
  auto reach = PLMReachability::reachabilityForInternetConnection(platform, loop);
  reach->startNotifier();
  platform.change(R);  // a callback on its way
  reach.reset();
  EXPECT_EQ(platform.unscheduleCount, 1);
  EXPECT_TRUE(platform.targets.empty());
  loop.runUntilIdle();  // the posted delivery finds no target and does nothing
}

TEST(Reachability, CallbacksPostTheChangeNotificationWithTheObjectAsSender) {
  LogCapture log;
  FakeReachability platform;
  ManualRunLoop loop;
  auto reach = PLMReachability::reachabilityForInternetConnection(platform, loop);
  reach->startNotifier();
  // The variable's address serves as the observer's identity for adding and removing; its value is
  // not used.
  int observer = 0;
  std::vector<std::shared_ptr<PLMReachability>> received;
  std::vector<const void*> senders;
  // With nullptr as the sender the observer hears posts from any sender. The handler captures
  // locals by reference, so it must be removed before they are destroyed.
  NotificationCenter::defaultCenter().addObserver(
      &observer, kNetworkReachabilityChangedNotification, nullptr, [&](const PLMNotification& notification) {
        senders.push_back(notification.sender);
        if (auto* object = std::any_cast<std::shared_ptr<PLMReachability>>(&notification.object)) {
          received.push_back(*object);
        }
      });
  platform.change(R | WWAN);
  EXPECT_TRUE(received.empty()) << "delivered as a task of the run loop, not inside the change";
  loop.runUntilIdle();
  NotificationCenter::defaultCenter().removeObserver(&observer);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], reach);
  // The sender is the raw address of the same object that the notification carries as a shared
  // pointer.
  EXPECT_EQ(senders[0], reach.get());
  EXPECT_TRUE(log.lines().empty());
}

// One kind of callback info and the exact log line it must produce.
struct InfoCase {
  const char* name;
  std::any info;
  const char* line;
};

class CallbackInfo : public ::testing::TestWithParam<InfoCase> {};

TEST_P(CallbackInfo, WithoutAPLMReachabilityOnlyLogs) {
  LogCapture log;
  FakeReachability platform;
  ManualRunLoop loop;
  auto reach = PLMReachability::reachabilityForInternetConnection(platform, loop);
  int observer = 0;
  int posts = 0;
  NotificationCenter::defaultCenter().addObserver(&observer, kNetworkReachabilityChangedNotification, nullptr,
                                                  [&](const PLMNotification&) { ++posts; });
  // Calls the static callback directly, bypassing the fake's delivery, because the info that
  // startNotifier registers is of the right kind.
  PLMReachability::reachabilityCallback(reach->reachabilityRef(), R, GetParam().info);
  NotificationCenter::defaultCenter().removeObserver(&observer);
  EXPECT_EQ(posts, 0);
  EXPECT_EQ(log.lines(), std::vector<std::string>{GetParam().line});
}

// The type of the info is checked before its value. An empty any and an expired weak pointer both
// count as NULL, while a shared pointer that is itself null counts as the wrong class, since only
// a weak pointer is accepted.
INSTANTIATE_TEST_SUITE_P(
    Infos, CallbackInfo,
    ::testing::Values(InfoCase{"absent", std::any(), "info was NULL in ReachabilityCallback"},
                      InfoCase{"gone", std::any(std::weak_ptr<PLMReachability>()), "info was NULL in ReachabilityCallback"},
                      InfoCase{"other_kind", std::any(42), "info was wrong class in ReachabilityCallback"},
                      InfoCase{"strong_pointer_is_another_kind", std::any(std::shared_ptr<PLMReachability>()),
                               "info was wrong class in ReachabilityCallback"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pelmora
