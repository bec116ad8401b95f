/*
 * Wraps one platform reachability target and turns its flags into a status number and a
 * process-wide notification. A factory obtains the target, startNotifier ties it to the run loop,
 * and reachabilityCallback finds the object again through a weak pointer and posts it. The flags
 * given to the callback are not passed on: an observer asks the object for its status, which reads
 * the flags afresh.
 */
#include "plugins/network_information/reachability.h"

#include "pelmora/notification_center.h"
#include "base/log.h"
#include "platform/run_loop.h"

#include <cstring>

namespace pelmora {

std::shared_ptr<PLMReachability> PLMReachability::reachabilityForInternetConnection(Reachability& platform,
                                                                                  RunLoop& runLoop) {
  sockaddr_in zeroAddress;
  std::memset(&zeroAddress, 0, sizeof zeroAddress);
  zeroAddress.sin_family = AF_INET;
  zeroAddress.sin_port = 0;
  zeroAddress.sin_addr.s_addr = htonl(INADDR_ANY);
  return reachabilityWithAddress(platform, runLoop, zeroAddress);
}

std::shared_ptr<PLMReachability> PLMReachability::reachabilityWithAddress(Reachability& platform, RunLoop& runLoop,
                                                                        const sockaddr_in& address) {
  auto target = platform.targetWithAddress(reinterpret_cast<const sockaddr*>(&address));
  if (!target) return nullptr;
  // The constructor is private, which rules out make_shared. The object must be held by a
  // shared_ptr, or weak_from_this in startNotifier would yield an empty pointer.
  return std::shared_ptr<PLMReachability>(new PLMReachability(std::move(target), runLoop));
}

PLMReachability::PLMReachability(std::unique_ptr<ReachabilityTarget> target, RunLoop& runLoop)
    : reachabilityRef_(std::move(target)), runLoop_(&runLoop) {}

PLMReachability::~PLMReachability() {
  stopNotifier();
  reachabilityRef_->setCallback(nullptr, {});
}

bool PLMReachability::startNotifier() {
  // A weak pointer avoids a cycle: the object owns the target, and a strong pointer in the
  // target's context would keep both alive for good. Its type must match the any_cast in
  // reachabilityCallback exactly.
  ReachabilityContext context{std::any(weak_from_this())};
  if (!reachabilityRef_->setCallback(&PLMReachability::reachabilityCallback, std::move(context))) return false;
  return reachabilityRef_->scheduleWithRunLoop(*runLoop_);
}

void PLMReachability::stopNotifier() { reachabilityRef_->unscheduleFromRunLoop(*runLoop_); }

int PLMReachability::networkStatusForFlags(ReachabilityFlags flags) {
  if ((flags & kReachabilityFlagsReachable) == 0) return NotReachable;
  // This comes before the connection-required test, so a wide-area link that needs a connection
  // still gives 1, and connectionRequired has to be asked separately.
  if ((flags & kReachabilityFlagsIsWWAN) != 0) return ReachableViaWWAN;
  // Reachable, connection required and on demand together give 2; adding intervention required
  // skips this rule and gives 0 below.
  if ((flags & (kReachabilityFlagsConnectionOnDemand | kReachabilityFlagsConnectionOnTraffic)) != 0 &&
      (flags & kReachabilityFlagsInterventionRequired) == 0) {
    return ReachableViaWiFi;
  }
  if ((flags & kReachabilityFlagsConnectionRequired) != 0) return NotReachable;
  return (flags & kReachabilityFlagsIsWired) != 0 ? ReachableViaEthernet : ReachableViaWiFi;
}

int PLMReachability::currentReachabilityStatus() const {
  const std::optional<ReachabilityFlags> flags = reachabilityRef_->flags();
  return flags ? networkStatusForFlags(*flags) : NotReachable;
}

bool PLMReachability::connectionRequired() const {
  const std::optional<ReachabilityFlags> flags = reachabilityRef_->flags();
  return flags && (*flags & kReachabilityFlagsConnectionRequired) != 0;
}

void PLMReachability::reachabilityCallback(ReachabilityTarget& target, ReachabilityFlags flags, const std::any& info) {
  if (!info.has_value()) {
    logLine("info was NULL in ReachabilityCallback");
    return;
  }
  const auto* weak = std::any_cast<std::weak_ptr<PLMReachability>>(&info);
  if (weak == nullptr) {
    logLine("info was wrong class in ReachabilityCallback");
    return;
  }
  // The strong pointer keeps the object alive while the handlers run inside post, even if one of
  // them drops the last other reference.
  std::shared_ptr<PLMReachability> reachability = weak->lock();
  if (!reachability) {
    // The object has gone while the callback was on its way: there is no one to tell.
    logLine("info was NULL in ReachabilityCallback");
    return;
  }
  NotificationCenter::defaultCenter().post(kNetworkReachabilityChangedNotification, reachability.get(),
                                           std::any(reachability));
}

}  // namespace pelmora
