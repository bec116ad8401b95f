/*
 * Checks the Linux reachability backend from its pure mappings up to the whole object. Two
 * parameterized tables pin how route, connectivity and link type become flags, and how modem bits
 * become a radio technology. Further tests run the backend against whatever network the machine
 * has, so they check which answers are allowed and that teardown is orderly, not fixed values.
 * FakeKernel writes route tables and interface folders into a temporary root, which is handed
 * either to defaultRouteLinkType directly or to a backend through its options. Pending work
 * completes only while a test turns its GLibRunLoop.
 */
#include "platform/linux/network/reachability_linux.h"

#include "fakes/log_capture.h"
#include "fakes/temp_folder.h"
#include "platform/linux/application/run_loop_glib.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <vector>

namespace pelmora {
namespace {

constexpr ReachabilityFlags R = kReachabilityFlagsReachable;
// Two bits that are expected together: behind a captive portal a connection is still required and
// a person has to act. The table combines them with R, since the route itself exists.
constexpr ReachabilityFlags Portal = kReachabilityFlagsConnectionRequired | kReachabilityFlagsInterventionRequired;
constexpr ReachabilityFlags WWAN = kReachabilityFlagsIsWWAN;

struct LinkCase {
  // Becomes the suffix of the generated test name, so it must be unique and hold only letters,
  // digits and underscores.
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

// Without a route the result is 0 whatever the other inputs say, even for gsm with full
// connectivity. With a route, R is set and the other bits add up independently: a portal on a
// modem gives R | Portal | WWAN. Limited connectivity adds nothing to R, and neither does a vpn,
// whose type does not tell what link lies beneath it.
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
  // Empty when the bits name no radio technology that the mapping knows.
  std::optional<std::string> technology;
};

class RadioFromModemManager : public ::testing::TestWithParam<RadioCase> {};

TEST_P(RadioFromModemManager, Maps) {
  EXPECT_EQ(radioAccessTechnologyForModemManager(GetParam().bits), GetParam().technology);
}

// Several bits may be set at once, and the better technology wins: 2 | 16 = 18 reads as EDGE, and
// 16384 | 32 = 16416 as LTE. NR together with LTE is a case of its own, 32768 | 16384 = 49152, and
// gives NRNSA. Bits 16 and 17 are LTE variants although they lie above NR at bit 15, so the bit
// position alone does not rank technologies.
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

// The text must be a valid dotted quad: the result of inet_pton is not checked, and a text it
// rejects would leave the zeroed address, which is the wildcard.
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
  // Ends early once a turn finds nothing to do; 200 bounds it when sources keep becoming ready.
  for (int i = 0; i < 200 && loop.iterate(false); ++i) {
  }
}

// The real backend on this machine: whatever the network is, and with or without a system
// bus, NetworkManager or ModemManager, it answers at once and tears down cleanly.
TEST(LinuxReachabilityOnThisMachine, AnswersWithOrWithoutTheSystemServices) {
  // Declared first so that it is destroyed last and also hears what the teardown below logs.
  testing::LogCapture log;
  GLibRunLoop loop;
  // On the heap so that it can be ended before its targets further down.
  auto reachability = std::make_unique<LinuxReachability>(loop);
  auto wildcard = ipv4("0.0.0.0");
  auto internet = reachability->targetWithAddress(reinterpret_cast<const sockaddr*>(&wildcard));
  ASSERT_TRUE(internet);
  auto loopbackAddress = ipv4("127.0.0.1");
  // This target gets no callback and no schedule: flags can be asked for without either.
  auto loopback = reachability->targetWithAddress(reinterpret_cast<const sockaddr*>(&loopbackAddress));
  ASSERT_TRUE(loopback);

  ASSERT_TRUE(internet->setCallback(&countCallback, ReachabilityContext{std::any(1)}));
  ASSERT_TRUE(internet->scheduleWithRunLoop(loop));
  settle(loop);

  const std::optional<ReachabilityFlags> flags = internet->flags();
  ASSERT_TRUE(flags.has_value());
  // The mask clears every permitted bit, so whatever remains is a flag the backend should not
  // produce. The value itself depends on the machine and is only printed.
  EXPECT_EQ(*flags & ~(R | Portal | WWAN | kReachabilityFlagsIsWired), 0u) << "only the bits this backend sets";
  ASSERT_TRUE(loopback->flags().has_value());
  const bool radio = reachability->supportsRadioAccessTechnology();
  const std::optional<std::string> technology = reachability->currentRadioAccessTechnology();
  // A technology without a modem service would be a contradiction. The reverse is allowed: a
  // service may be there with no technology to report.
  if (!radio) {
    EXPECT_EQ(technology, std::nullopt);
  }
  std::cout << "[ network ] flags=0x" << std::hex << *flags << std::dec
            << " primary=" << (reachability->primaryConnectionType().empty() ? "(none)" : reachability->primaryConnectionType())
            << " radio=" << (radio ? technology.value_or("(none)") : "(no modem service)") << "\n";

  internet->unscheduleFromRunLoop(loop);
  // A target may outlive its backend; the backend's end must not disturb it.
  reachability.reset();
  // The target has to answer on its own now that its backend is gone.
  EXPECT_TRUE(internet->flags().has_value());
  internet.reset();
  loopback.reset();
  // Gives calls that were cancelled by the teardown their turn before the log is checked.
  settle(loop);
  EXPECT_TRUE(log.startingWith("ERROR").empty());
}

TEST(LinuxReachabilityOnThisMachine, EndsCleanlyWhileItsSetUpIsStillRunning) {
  GLibRunLoop loop;
  // Each backend ends before the loop has turned once, so its set-up is still pending. Three in a
  // row leave several sets of cancelled calls waiting for the one settle below.
  for (int i = 0; i < 3; ++i) {
    LinuxReachability reachability(loop);
  }
  settle(loop);  // the cancelled set-up calls come back and find nothing to touch
}

TEST(LinuxReachabilityOnThisMachine, WithoutTheSystemBusTheMonitorAnswersAlone) {
  GLibRunLoop loop;
  // With the bus switched off there is no NetworkManager or ModemManager to ask, so the radio
  // answers are fixed and can be checked exactly on any machine.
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

// A kernel's route tables and interfaces in a folder of the test's own.
struct FakeKernel {
  FakeKernel() {
    // The IPv4 table begins with the kernel's header line, and route() appends its rows beneath
    // it.
    write("proc/net/route", "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n");
    write("proc/net/ipv6_route", "");
  }
  void write(const std::string& relative, const std::string& text) const {
    // Parent folders are made on demand. The temporary stream replaces the old content and closes
    // at the end of the statement, so the text is on disk when the function returns.
    std::filesystem::create_directories((folder.path() / relative).parent_path());
    std::ofstream(folder.path() / relative, std::ios::binary) << text;
  }
  // An IPv4 route of `name`: the default one unless `destination` says otherwise.
  void route(const std::string& name, int metric, const std::string& flags = "0003",
             const std::string& destination = "00000000", const std::string& mask = "00000000") const {
    // Reads the whole table and writes it back with one more row, so rows keep the order of the
    // calls.
    std::ifstream in(folder.path() / "proc/net/route");
    std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    char metricText[16];
    std::snprintf(metricText, sizeof metricText, "%d", metric);
    // Addresses are the hexadecimal form of a little-endian word: 010200C0 holds the bytes C0 00
    // 02 01, the gateway 192.0.2.1. The default flags 0003 mean that the route is up and uses a
    // gateway.
    write("proc/net/route", table + name + "\t" + destination + "\t010200C0\t" + flags + "\t0\t0\t" + metricText +
                                "\t" + mask + "\t0\t0\t0\n");
  }
  // `type` is the kernel's hardware type: 1 for Ethernet, 65534 for a link without a link-layer
  // header. Wi-Fi also reports 1, so only DEVTYPE or the `wireless` folder sets it apart.
  void interface(const std::string& name, const std::string& type, const std::string& devType = "",
                 bool wireless = false) const {
    write("sys/class/net/" + name + "/type", type + "\n");
    write("sys/class/net/" + name + "/uevent",
          (devType.empty() ? "" : "DEVTYPE=" + devType + "\n") + "INTERFACE=" + name + "\nIFINDEX=3\n");
    if (wireless) std::filesystem::create_directories(folder.path() / "sys/class/net" / name / "wireless");
  }
  std::string root() const { return folder.path().string(); }
  // Owns the directory, so a backend given root() should end before this object does.
  testing::TempFolder folder;
};

TEST(LinuxReachability, TheLinkOfTheDefaultRouteIsReadFromTheKernel) {
  struct Case {
    const char* name;
    std::function<void(const FakeKernel&)> setUp;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"ethernet", [](const FakeKernel& k) { k.interface("eth0", "1"); k.route("eth0", 100); }, "802-3-ethernet"},
      {"wifi", [](const FakeKernel& k) { k.interface("wlan0", "1", "wlan", true); k.route("wlan0", 600); },
       "802-11-wireless"},
      {"wifi by its wireless folder alone", [](const FakeKernel& k) { k.interface("wlp2s0", "1", "", true); k.route("wlp2s0", 600); },
       "802-11-wireless"},
      {"a modem", [](const FakeKernel& k) { k.interface("wwan0", "65534", "wwan"); k.route("wwan0", 700); }, "gsm"},
      {"a bridge", [](const FakeKernel& k) { k.interface("br0", "1", "bridge"); k.route("br0", 425); }, "802-3-ethernet"},
      {"a tunnel", [](const FakeKernel& k) { k.interface("tun0", "65534"); k.route("tun0", 50); }, ""},
      {"no default route",
       [](const FakeKernel& k) { k.interface("eth0", "1"); k.route("eth0", 100, "0001", "000200C0", "00FFFFFF"); }, ""},
      {"the lowest metric wins",
       [](const FakeKernel& k) {
         // The Wi-Fi row is written first but has metric 600 against 100, so taking the first
         // default route would give the wrong link.
         k.interface("wlan0", "1", "wlan", true);
         k.interface("eth0", "1");
         k.route("wlan0", 600);
         k.route("eth0", 100);
       },
       "802-3-ethernet"},
      {"a route that is down or rejects is none",
       [](const FakeKernel& k) {
         k.interface("eth0", "1");
         k.interface("wlan0", "1", "wlan", true);
         // Flags 0002 lack the up bit, and 0201 is up but carries the reject bit 0200. Both rows
         // have lower metrics than Wi-Fi, 10 and 20 against 600, so ignoring the flags would
         // answer Ethernet.
         k.route("eth0", 10, "0002");
         k.route("eth0", 20, "0201");
         k.route("wlan0", 600);
       },
       "802-11-wireless"},
      {"IPv6 only",
       [](const FakeKernel& k) {
         k.interface("eth1", "1");
         // The second column is the prefix length in hexadecimal. The first row is fe80::/64 (40
         // is 64) and must be passed over although its metric 0x100 is lower than 0x400; the
         // second, with length 00, is the default route.
         k.write("proc/net/ipv6_route",
                 "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
                 "00000000000000000000000000000000 00000100 00000002 00000000 00000001     eth1\n"
                 "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                 "fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth1\n");
       },
       "802-3-ethernet"},
      {"a name that climbs out", [](const FakeKernel& k) { k.route("..", 1); }, ""},
      {"no files at all", [](const FakeKernel& k) { std::filesystem::remove_all(k.folder.path() / "proc"); }, ""},
  };
  for (const Case& c : cases) {
    // A fresh root for each case, so no routes or interfaces carry over.
    FakeKernel kernel;
    c.setUp(kernel);
    EXPECT_EQ(defaultRouteLinkType(kernel.root()), c.type) << c.name;
  }
}

TEST(LinuxReachability, AWiredLinkIsToldFromWifiWithoutNetworkManager) {
  // Without NetworkManager a wired link was answered as Wi-Fi.
  GLibRunLoop loop;
  // Both interfaces exist in each round and only the default route differs, so the answer has to
  // follow the route and not the mere presence of a wired card.
  for (const bool wired : {true, false}) {
    FakeKernel kernel;
    kernel.interface("eth0", "1");
    kernel.interface("wlan0", "1", "wlan", true);
    kernel.route(wired ? "eth0" : "wlan0", 100);
    // Built after the kernel folder, and so destroyed before it within the round.
    LinuxReachability reachability(loop, LinuxReachability::Options{.useSystemBus = false, .systemRoot = kernel.root()});
    auto wildcard = ipv4("0.0.0.0");
    auto target = reachability.targetWithAddress(reinterpret_cast<const sockaddr*>(&wildcard));
    ASSERT_TRUE(target);
    const ReachabilityFlags flags = target->flags().value_or(0);
    // The fake root supplies the link type only; whether there is a route still comes from the
    // machine's monitor. Without one no link bits can be expected, and the skip leaves the whole
    // test.
    if (!(flags & R)) GTEST_SKIP() << "this machine's network monitor sees no internet";
    EXPECT_EQ((flags & kReachabilityFlagsIsWired) != 0, wired) << std::hex << flags;
    EXPECT_EQ(flags & WWAN, 0u);
  }
}

TEST(LinuxReachability, RefusesAddressesItCannotWatch) {
  GLibRunLoop loop;
  LinuxReachability reachability(loop, LinuxReachability::Options{.useSystemBus = false});
  // A refusal is a null pointer, so callers must test the result before using it.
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
