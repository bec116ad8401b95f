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
//   radio            ModemManager's access technologies of the modem in use (a connected
//                    modem first), mapped onto the CTRadioAccessTechnology names.
//
// NetworkManager and ModemManager are asked over a connection of this backend's own to the
// system bus, asynchronously only; their answers are the properties D-Bus proxies cache and
// keep current from change signals, so reading the state never blocks. When the bus closes,
// the backend goes on without it. Without a system bus, without NetworkManager or without
// ModemManager, the missing part is simply absent: reachability then comes from the network
// monitor alone, every link counts as non-cellular and there is no radio technology.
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
    // Ask NetworkManager and ModemManager on the system bus. Off: the network monitor alone.
    bool useSystemBus = true;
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

// The radio access technology name for ModemManager's access-technology bits (the most
// advanced one set wins; LTE together with 5G NR is non-standalone 5G); none for no bits, or
// only ones without a cellular data generation.
std::optional<std::string> radioAccessTechnologyForModemManager(std::uint32_t accessTechnologies);

}  // namespace pelmora
