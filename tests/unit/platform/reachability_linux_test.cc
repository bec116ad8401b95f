#include "platform/linux/reachability_linux.h"

#include "fakes/log_capture.h"
#include "platform/linux/run_loop_glib.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>

namespace pelmora {
namespace {

constexpr ReachabilityFlags R = kReachabilityFlagsReachable;
constexpr ReachabilityFlags Portal = kReachabilityFlagsConnectionRequired | kReachabilityFlagsInterventionRequired;
constexpr ReachabilityFlags WWAN = kReachabilityFlagsIsWWAN;

struct LinkCase {
  const char* name;
  bool route;
  NetworkConnectivity connectivity;
  const char* primaryType;
  ReachabilityFlags flags;
};

class FlagsFromTheSystem : public ::testing::TestWithParam<LinkCase> {};

TEST_P(FlagsFromTheSystem, Map) {
  const LinkCase& c = GetParam();
  EXPECT_EQ(reachabilityFlagsFor(c.route, c.connectivity, c.primaryType), c.flags);
}

INSTANTIATE_TEST_SUITE_P(
    Links, FlagsFromTheSystem,
    ::testing::Values(LinkCase{"no_route", false, NetworkConnectivity::Full, "802-11-wireless", 0},
                      LinkCase{"no_route_on_a_modem", false, NetworkConnectivity::Full, "gsm", 0},
                      LinkCase{"wifi", true, NetworkConnectivity::Full, "802-11-wireless", R},
                      LinkCase{"ethernet", true, NetworkConnectivity::Full, "802-3-ethernet", R | kReachabilityFlagsIsWired},
                      LinkCase{"bridge", true, NetworkConnectivity::Full, "bridge", R | kReachabilityFlagsIsWired},
                      LinkCase{"ethernet_behind_a_portal", true, NetworkConnectivity::Portal, "802-3-ethernet",
                               R | Portal | kReachabilityFlagsIsWired},
                      LinkCase{"without_network_manager", true, NetworkConnectivity::Full, "", R},
                      LinkCase{"vpn", true, NetworkConnectivity::Full, "vpn", R},
                      LinkCase{"gsm_modem", true, NetworkConnectivity::Full, "gsm", R | WWAN},
                      LinkCase{"cdma_modem", true, NetworkConnectivity::Full, "cdma", R | WWAN},
                      LinkCase{"limited", true, NetworkConnectivity::Limited, "802-11-wireless", R},
                      LinkCase{"captive_portal", true, NetworkConnectivity::Portal, "802-11-wireless", R | Portal},
                      LinkCase{"captive_portal_on_a_modem", true, NetworkConnectivity::Portal, "gsm", R | Portal | WWAN}),
    [](const auto& info) { return info.param.name; });

struct RadioCase {
  const char* name;
  std::uint32_t bits;
  std::optional<std::string> technology;
};

class RadioFromModemManager : public ::testing::TestWithParam<RadioCase> {};

TEST_P(RadioFromModemManager, Maps) {
  EXPECT_EQ(radioAccessTechnologyForModemManager(GetParam().bits), GetParam().technology);
}

INSTANTIATE_TEST_SUITE_P(
    Bits, RadioFromModemManager,
    ::testing::Values(RadioCase{"none", 0, std::nullopt}, RadioCase{"pots", 1u << 0, std::nullopt},
                      RadioCase{"gsm", 1u << 1, CTRadioAccessTechnologyGPRS},
                      RadioCase{"gsm_compact", 1u << 2, CTRadioAccessTechnologyGPRS},
                      RadioCase{"gprs", 1u << 3, CTRadioAccessTechnologyGPRS},
                      RadioCase{"edge", 1u << 4, CTRadioAccessTechnologyEdge},
                      RadioCase{"gsm_and_edge", (1u << 1) | (1u << 4), CTRadioAccessTechnologyEdge},
                      RadioCase{"umts", 1u << 5, CTRadioAccessTechnologyWCDMA},
                      RadioCase{"hsdpa", 1u << 6, CTRadioAccessTechnologyHSDPA},
                      RadioCase{"hsupa", 1u << 7, CTRadioAccessTechnologyHSUPA},
                      RadioCase{"hspa", 1u << 8, CTRadioAccessTechnologyHSDPA},
                      RadioCase{"hspa_plus", 1u << 9, CTRadioAccessTechnologyHSDPA},
                      RadioCase{"one_x_rtt", 1u << 10, CTRadioAccessTechnologyCDMA1x},
                      RadioCase{"evdo0", 1u << 11, CTRadioAccessTechnologyCDMAEVDORev0},
                      RadioCase{"evdoa", 1u << 12, CTRadioAccessTechnologyCDMAEVDORevA},
                      RadioCase{"evdob", 1u << 13, CTRadioAccessTechnologyCDMAEVDORevB},
                      RadioCase{"lte", 1u << 14, CTRadioAccessTechnologyLTE},
                      RadioCase{"lte_with_umts_fallback", (1u << 14) | (1u << 5), CTRadioAccessTechnologyLTE},
                      RadioCase{"lte_cat_m", 1u << 16, CTRadioAccessTechnologyLTE},
                      RadioCase{"lte_nb_iot", 1u << 17, CTRadioAccessTechnologyLTE},
                      RadioCase{"nr_standalone", 1u << 15, CTRadioAccessTechnologyNR},
                      RadioCase{"nr_with_lte", (1u << 15) | (1u << 14), CTRadioAccessTechnologyNRNSA},
                      RadioCase{"unknown_bits_only", 1u << 30, std::nullopt}),
    [](const auto& info) { return info.param.name; });

sockaddr_in ipv4(const char* text) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  inet_pton(AF_INET, text, &address.sin_addr);
  return address;
}

int callbacks = 0;
void countCallback(ReachabilityTarget&, ReachabilityFlags, const std::any&) { ++callbacks; }

// Turns the GLib loop a bounded number of times without waiting, so pending set-up
// (including a refused connection to the system bus) can finish.
void settle(GLibRunLoop& loop) {
  for (int i = 0; i < 200 && loop.iterate(false); ++i) {
  }
}

// The real backend on this machine: whatever the network is, and with or without a system
// bus, NetworkManager or ModemManager, it answers at once and tears down cleanly.
TEST(LinuxReachabilityOnThisMachine, AnswersWithOrWithoutTheSystemServices) {
  testing::LogCapture log;
  GLibRunLoop loop;
  auto reachability = std::make_unique<LinuxReachability>(loop);
  auto wildcard = ipv4("0.0.0.0");
  auto internet = reachability->targetWithAddress(reinterpret_cast<const sockaddr*>(&wildcard));
  ASSERT_TRUE(internet);
  auto loopbackAddress = ipv4("127.0.0.1");
  auto loopback = reachability->targetWithAddress(reinterpret_cast<const sockaddr*>(&loopbackAddress));
  ASSERT_TRUE(loopback);

  ASSERT_TRUE(internet->setCallback(&countCallback, ReachabilityContext{std::any(1)}));
  ASSERT_TRUE(internet->scheduleWithRunLoop(loop));
  settle(loop);

  const std::optional<ReachabilityFlags> flags = internet->flags();
  ASSERT_TRUE(flags.has_value());
  EXPECT_EQ(*flags & ~(R | Portal | WWAN), 0u) << "only the bits this backend sets";
  ASSERT_TRUE(loopback->flags().has_value());
  const bool radio = reachability->supportsRadioAccessTechnology();
  const std::optional<std::string> technology = reachability->currentRadioAccessTechnology();
  if (!radio) {
    EXPECT_EQ(technology, std::nullopt);
  }
  std::cout << "[ network ] flags=0x" << std::hex << *flags << std::dec
            << " primary=" << (reachability->primaryConnectionType().empty() ? "(none)" : reachability->primaryConnectionType())
            << " radio=" << (radio ? technology.value_or("(none)") : "(no modem service)") << "\n";

  internet->unscheduleFromRunLoop(loop);
  // A target may outlive its backend; the backend's end must not disturb it.
  reachability.reset();
  EXPECT_TRUE(internet->flags().has_value());
  internet.reset();
  loopback.reset();
  settle(loop);
  EXPECT_TRUE(log.startingWith("ERROR").empty());
}

TEST(LinuxReachabilityOnThisMachine, EndsCleanlyWhileItsSetUpIsStillRunning) {
  GLibRunLoop loop;
  for (int i = 0; i < 3; ++i) {
    LinuxReachability reachability(loop);
  }
  settle(loop);  // the cancelled set-up calls come back and find nothing to touch
}

TEST(LinuxReachabilityOnThisMachine, WithoutTheSystemBusTheMonitorAnswersAlone) {
  GLibRunLoop loop;
  LinuxReachability reachability(loop, LinuxReachability::Options{.useSystemBus = false});
  auto wildcard = ipv4("0.0.0.0");
  auto target = reachability.targetWithAddress(reinterpret_cast<const sockaddr*>(&wildcard));
  ASSERT_TRUE(target);
  EXPECT_TRUE(target->flags().has_value());
  EXPECT_FALSE(reachability.supportsRadioAccessTechnology());
  EXPECT_EQ(reachability.currentRadioAccessTechnology(), std::nullopt);
  EXPECT_EQ(reachability.primaryConnectionType(), "");
  EXPECT_EQ(*target->flags() & WWAN, 0u);
}

TEST(LinuxReachability, RefusesAddressesItCannotWatch) {
  GLibRunLoop loop;
  LinuxReachability reachability(loop, LinuxReachability::Options{.useSystemBus = false});
  EXPECT_EQ(reachability.targetWithAddress(nullptr), nullptr);
  sockaddr local{};
  local.sa_family = AF_UNIX;
  EXPECT_EQ(reachability.targetWithAddress(&local), nullptr);
  sockaddr_in6 any6{};
  any6.sin6_family = AF_INET6;
  any6.sin6_addr = in6addr_any;
  EXPECT_NE(reachability.targetWithAddress(reinterpret_cast<const sockaddr*>(&any6)), nullptr);
}

}  // namespace
}  // namespace pelmora
