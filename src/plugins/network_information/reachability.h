#pragma once
// PLMReachability: one watched reachability target of the platform, turned into a
// process-wide notification. Every callback of the target posts
// "kNetworkReachabilityChangedNotification" on the default centre, synchronously, with this
// object as the sender (and, as the notification's object, a shared_ptr to it), so that
// handlers run inside the callback.
//
// Main thread only. An object exists only when the platform could create its target; the
// target is released with the object, after the notifier is stopped.

#include "platform/reachability.h"

#include <any>
#include <memory>

namespace pelmora {

class RunLoop;

// What currentReachabilityStatus answers.
enum PLMNetworkStatus : int {
  NotReachable = 0,
  ReachableViaWWAN = 1,
  ReachableViaWiFi = 2,
  // A wired link (Linux tells it from Wi-Fi); numbered apart from the statuses above.
  ReachableViaEthernet = 10,
};

inline constexpr char kNetworkReachabilityChangedNotification[] = "kNetworkReachabilityChangedNotification";

class PLMReachability : public std::enable_shared_from_this<PLMReachability> {
 public:
  // A watch of the internet in general: the IPv4 wildcard address 0.0.0.0, port 0.
  static std::shared_ptr<PLMReachability> reachabilityForInternetConnection(Reachability& platform, RunLoop& runLoop);
  // A watch of `address`; null when the platform cannot create a target for it. Callbacks
  // arrive on `runLoop`, which must outlive the object.
  static std::shared_ptr<PLMReachability> reachabilityWithAddress(Reachability& platform, RunLoop& runLoop,
                                                                  const sockaddr_in& address);

  ~PLMReachability();
  PLMReachability(const PLMReachability&) = delete;
  PLMReachability& operator=(const PLMReachability&) = delete;

  // Registers the callback and schedules the target on the run loop; true only when both succeed.
  bool startNotifier();
  void stopNotifier();

  // The status of the target's flags; NotReachable when they cannot be read.
  int currentReachabilityStatus() const;
  // The status a flags word stands for (first rule that applies): not reachable → 0; wide
  // area → 1; connection on demand or on traffic without intervention required → 2;
  // connection required → 0; otherwise 2.
  static int networkStatusForFlags(ReachabilityFlags flags);
  // The connection-required bit of the flags; false when they cannot be read.
  bool connectionRequired() const;

  ReachabilityTarget& reachabilityRef() const { return *reachabilityRef_; }

  // The platform callback: posts the notification for the PLMReachability named by `info`
  // (a std::weak_ptr<PLMReachability>), or logs "info was NULL in ReachabilityCallback" /
  // "info was wrong class in ReachabilityCallback" and does nothing.
  static void reachabilityCallback(ReachabilityTarget& target, ReachabilityFlags flags, const std::any& info);

 private:
  PLMReachability(std::unique_ptr<ReachabilityTarget> target, RunLoop& runLoop);

  std::unique_ptr<ReachabilityTarget> reachabilityRef_;
  RunLoop* runLoop_;
};

}  // namespace pelmora
