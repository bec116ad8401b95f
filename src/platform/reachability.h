#pragma once
// Network reachability: whether an address (the wildcard address standing for the internet
// in general) can be reached now, and over what kind of link, as a word of flags; a
// callback when that may have changed; and the radio access technology of the cellular
// modem.
//
// A target watches one address. Its callback is set with a context whose `info` the target
// hands back unchanged, and runs only while the target is scheduled on a run loop, as a task
// of that loop (never inside the call that schedules it). A callback may come without any
// change of the flags, and several changes may come as one callback; whoever listens reads
// the flags and compares.
//
// Targets are created, scheduled and destroyed on the main thread; a target may outlive the
// Reachability that made it.

#include <netinet/in.h>
#include <sys/socket.h>

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pelmora {

class RunLoop;

using ReachabilityFlags = std::uint32_t;

inline constexpr ReachabilityFlags kReachabilityFlagsTransientConnection = 0x1;
inline constexpr ReachabilityFlags kReachabilityFlagsReachable = 0x2;
inline constexpr ReachabilityFlags kReachabilityFlagsConnectionRequired = 0x4;
inline constexpr ReachabilityFlags kReachabilityFlagsConnectionOnTraffic = 0x8;
inline constexpr ReachabilityFlags kReachabilityFlagsInterventionRequired = 0x10;
inline constexpr ReachabilityFlags kReachabilityFlagsConnectionOnDemand = 0x20;
inline constexpr ReachabilityFlags kReachabilityFlagsIsWWAN = 0x40000;
// The link is wired (Ethernet, or a bond, bridge, team or VLAN over it). The original platform
// had no such flag; Linux tells a wired link from Wi-Fi, and the page learns "ethernet".
inline constexpr ReachabilityFlags kReachabilityFlagsIsWired = 0x80000;

// Radio access technology names (what currentRadioAccessTechnology answers).
inline constexpr char CTRadioAccessTechnologyGPRS[] = "CTRadioAccessTechnologyGPRS";
inline constexpr char CTRadioAccessTechnologyEdge[] = "CTRadioAccessTechnologyEdge";
inline constexpr char CTRadioAccessTechnologyWCDMA[] = "CTRadioAccessTechnologyWCDMA";
inline constexpr char CTRadioAccessTechnologyHSDPA[] = "CTRadioAccessTechnologyHSDPA";
inline constexpr char CTRadioAccessTechnologyHSUPA[] = "CTRadioAccessTechnologyHSUPA";
inline constexpr char CTRadioAccessTechnologyCDMA1x[] = "CTRadioAccessTechnologyCDMA1x";
inline constexpr char CTRadioAccessTechnologyCDMAEVDORev0[] = "CTRadioAccessTechnologyCDMAEVDORev0";
inline constexpr char CTRadioAccessTechnologyCDMAEVDORevA[] = "CTRadioAccessTechnologyCDMAEVDORevA";
inline constexpr char CTRadioAccessTechnologyCDMAEVDORevB[] = "CTRadioAccessTechnologyCDMAEVDORevB";
inline constexpr char CTRadioAccessTechnologyeHRPD[] = "CTRadioAccessTechnologyeHRPD";
inline constexpr char CTRadioAccessTechnologyLTE[] = "CTRadioAccessTechnologyLTE";
inline constexpr char CTRadioAccessTechnologyNRNSA[] = "CTRadioAccessTechnologyNRNSA";
inline constexpr char CTRadioAccessTechnologyNR[] = "CTRadioAccessTechnologyNR";

// Posted on the default notification centre, on the main thread, when the modem's radio
// access technology changes; the sender is the Reachability concerned.
inline constexpr char kRadioAccessTechnologyDidChangeNotification[] = "PLMRadioAccessTechnologyDidChangeNotification";

class ReachabilityTarget;

// What a target hands back to its callback.
struct ReachabilityContext {
  std::any info;
};

using ReachabilityCallback = void (*)(ReachabilityTarget& target, ReachabilityFlags flags, const std::any& info);

class ReachabilityTarget {
 public:
  virtual ~ReachabilityTarget() = default;

  // The flags now; none when they cannot be read.
  virtual std::optional<ReachabilityFlags> flags() const = 0;

  // Sets the callback and its context, replacing earlier ones; a null callback removes it.
  // False when the target cannot call back.
  virtual bool setCallback(ReachabilityCallback callback, ReachabilityContext context) = 0;

  // Starts delivering callbacks as tasks of `runLoop` (the main run loop), which must outlive
  // the schedule. False when it cannot. Scheduling again moves the target to `runLoop`.
  virtual bool scheduleWithRunLoop(RunLoop& runLoop) = 0;
  // Stops delivering callbacks; one already posted is dropped.
  virtual void unscheduleFromRunLoop(RunLoop& runLoop) = 0;
};

class Reachability {
 public:
  virtual ~Reachability() = default;

  // A target watching `address`, an IPv4 (sockaddr_in) or IPv6 (sockaddr_in6) socket address;
  // the wildcard address 0.0.0.0 (or ::) means the internet in general. Null when the
  // platform cannot watch the address. Main thread.
  virtual std::unique_ptr<ReachabilityTarget> targetWithAddress(const sockaddr* address) = 0;

  // Whether the platform can tell the radio access technology at all (a modem service is
  // there to ask). When it cannot, a wide-area link is of no known generation.
  virtual bool supportsRadioAccessTechnology() const = 0;

  // The radio access technology of the modem in use (one of the names above), or none
  // without a modem or when it does not say. Main thread.
  virtual std::optional<std::string> currentRadioAccessTechnology() const = 0;
};

}  // namespace pelmora
