/*
 * Simulates network changes for targets that share the flags held by their FakeReachability. Each
 * target lists itself with the owner while it lives; change stores the new flags and posts one
 * task per scheduled target to that target's run loop, where the callback runs. The owner must
 * outlive its targets, since they read its flags and switches and remove themselves from its list.
 */
#include "fakes/fake_reachability.h"

#include "platform/run_loop.h"

#include <algorithm>
#include <cstring>

namespace pelmora::testing {

FakeReachabilityTarget::FakeReachabilityTarget(FakeReachability& owner, sockaddr_in address)
    : owner_(owner), address_(address), self_(std::make_shared<FakeReachabilityTarget*>(this)) {
  owner_.targets.push_back(this);
}

FakeReachabilityTarget::~FakeReachabilityTarget() {
  *self_ = nullptr;
  std::erase(owner_.targets, this);
}

std::optional<ReachabilityFlags> FakeReachabilityTarget::flags() const { return owner_.flags; }

bool FakeReachabilityTarget::setCallback(ReachabilityCallback callback, ReachabilityContext context) {
  // Clearing the callback with null is accepted even while callbacks are refused.
  if (owner_.refuseCallbacks && callback != nullptr) return false;
  callback_ = callback;
  context_ = std::move(context);
  return true;
}

bool FakeReachabilityTarget::scheduleWithRunLoop(RunLoop& runLoop) {
  if (owner_.refuseSchedule) return false;
  ++owner_.scheduleCount;
  runLoop_ = &runLoop;
  return true;
}

void FakeReachabilityTarget::unscheduleFromRunLoop(RunLoop&) {
  if (runLoop_ != nullptr) ++owner_.unscheduleCount;
  runLoop_ = nullptr;
}

void FakeReachabilityTarget::deliver() {
  // Checked again on delivery, because the target may have been unscheduled or lost its callback
  // after the task was posted.
  if (runLoop_ == nullptr || callback_ == nullptr) return;
  // The flags are read now, not when posted: two changes before the loop runs give two calls, both
  // with the latest value. Unknown flags arrive as 0.
  callback_(*this, owner_.flags.value_or(0), context_.info);
}

std::unique_ptr<ReachabilityTarget> FakeReachability::targetWithAddress(const sockaddr* address) {
  if (refuseTargets || address == nullptr || address->sa_family != AF_INET) return nullptr;
  sockaddr_in copy;
  std::memcpy(&copy, address, sizeof copy);
  ++targetsCreated;
  return std::make_unique<FakeReachabilityTarget>(*this, copy);
}

void FakeReachability::change(std::optional<ReachabilityFlags> newFlags) {
  flags = newFlags;
  notifyTargets();
}

void FakeReachability::notifyTargets() {
  for (FakeReachabilityTarget* target : targets) {
    if (!target->scheduled()) continue;
    // The target may be destroyed before the task runs; the task then finds the weak pointer
    // expired and does nothing.
    std::weak_ptr<FakeReachabilityTarget*> guard = target->self_;
    target->runLoop()->post([guard] {
      if (auto self = guard.lock(); self && *self) (*self)->deliver();
    });
  }
}

}  // namespace pelmora::testing
