#pragma once
// Reachability on Linux, from what the system really knows:
//
//   reachable        GIO's network monitor: a route to the internet (network available and
//                    connectivity beyond the local network) for the wildcard address, a route
//                    to the address for any other one.
//   intervention     a captive portal (connectivity "portal") sets connection-required and
//                    intervention-required: the internet is there only after the user signs in.
//   wide area        NetworkManager's primary connection type ("gsm" or "cdma": a modem);
//                    Wi-Fi, Ethernet and everything else count as the local, non-cellular link.
//                    Without NetworkManager's answer (no NetworkManager, no system bus), the
//                    kernel's: the kind of the interface that carries the default route, from
//                    /proc/net/route (or ipv6_route) and /sys/class/net (defaultRouteLinkType).
//   radio            ModemManager's access technologies of the modem in use (a connected
//                    modem first), mapped onto the CTRadioAccessTechnology names.
//
// NetworkManager and ModemManager are asked over a connection of this backend's own to the
// system bus, asynchronously only; their answers are the properties D-Bus proxies cache and
// keep current from change signals, so reading the state never blocks. When the bus closes,
// the backend goes on without it. Without a system bus, without NetworkManager or without
// ModemManager, the missing part is simply absent: reachability then comes from the network
// monitor alone, the link's kind from the kernel, and there is no radio technology.
//
// Any change of the monitor, of NetworkManager's properties or of a modem reaches every
// scheduled target's callback as a task of its run loop; a change of the radio technology
// is also posted as kRadioAccessTechnologyDidChangeNotification.
//
// REQUIRES: created, used and destroyed on the main thread, whose thread-default GLib main
// context is the one the main loop runs.

#include "platform/reachability.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pelmora {

class RunLoop;

// GIO's connectivity levels (GNetworkConnectivity values).
enum class NetworkConnectivity : int { Local = 1, Limited = 2, Portal = 3, Full = 4 };

class LinuxReachability final : public Reachability {
 public:
  struct Options {
    // Ask NetworkManager and ModemManager on the system bus. Off: the network monitor and the
    // kernel alone.
    bool useSystemBus = true;
    // Where the kernel's files are read: `root`/proc/net and `root`/sys/class/net.
    std::string systemRoot = "/";
  };

  // Change handling is posted through `mainRunLoop`, which must outlive this object and its targets.
  explicit LinuxReachability(RunLoop& mainRunLoop, Options options);
  explicit LinuxReachability(RunLoop& mainRunLoop) : LinuxReachability(mainRunLoop, Options{}) {}
  ~LinuxReachability() override;

  LinuxReachability(const LinuxReachability&) = delete;
  LinuxReachability& operator=(const LinuxReachability&) = delete;

  std::unique_ptr<ReachabilityTarget> targetWithAddress(const sockaddr* address) override;
  bool supportsRadioAccessTechnology() const override;
  std::optional<std::string> currentRadioAccessTechnology() const override;

  // Whether the backend's own connection to the system bus is open.
  bool systemBusConnected() const;

  // NetworkManager's primary connection type ("802-11-wireless", "802-3-ethernet", "gsm",
  // ...), empty when NetworkManager is not known to be there.
  std::string primaryConnectionType() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The flags of a watched address: `routeExists` from the network monitor, the connectivity
// level and NetworkManager's primary connection type.
ReachabilityFlags reachabilityFlagsFor(bool routeExists, NetworkConnectivity connectivity,
                                       std::string_view primaryConnectionType);

// The kind of link of the interface that carries the default route (the IPv4 one with the
// lowest metric, else the IPv6 one), in NetworkManager's connection-type words: "802-11-wireless"
// (a wireless/ or phy80211 entry, or DEVTYPE=wlan), "gsm" (DEVTYPE=wwan), "802-3-ethernet" (an
// Ethernet-type link: type 1, bridges, bonds and VLANs included); empty without a default route
// or for a link of another kind (a tunnel, PPP). Read beneath `systemRoot` ("/" on the system):
// proc/net/route, proc/net/ipv6_route and sys/class/net/<interface>/.
std::string defaultRouteLinkType(const std::string& systemRoot);

// The radio access technology name for ModemManager's access-technology bits (the most
// advanced one set wins; LTE together with 5G NR is non-standalone 5G); none for no bits, or
// only ones without a cellular data generation.
std::optional<std::string> radioAccessTechnologyForModemManager(std::uint32_t accessTechnologies);

}  // namespace pelmora
