#pragma once
// A Reachability whose state the test sets. Every target reads the one shared flags word
// (none: unreadable); change() sets it and posts each scheduled target's callback to the run
// loop the target is scheduled on, as the real backend does. The fake must outlive its targets.

#include "platform/reachability.h"

#include <optional>
#include <string>
#include <vector>

namespace pelmora::testing {

class FakeReachability;

class FakeReachabilityTarget final : public ReachabilityTarget {
 public:
  FakeReachabilityTarget(FakeReachability& owner, sockaddr_in address);
  ~FakeReachabilityTarget() override;

  std::optional<ReachabilityFlags> flags() const override;
  bool setCallback(ReachabilityCallback callback, ReachabilityContext context) override;
  bool scheduleWithRunLoop(RunLoop& runLoop) override;
  void unscheduleFromRunLoop(RunLoop& runLoop) override;

  // Calls the callback now, as the platform would from its run loop, if scheduled.
  void deliver();

  const sockaddr_in& address() const { return address_; }
  bool scheduled() const { return runLoop_ != nullptr; }
  bool hasCallback() const { return callback_ != nullptr; }
  const std::any& info() const { return context_.info; }
  RunLoop* runLoop() const { return runLoop_; }

 private:
  friend class FakeReachability;

  FakeReachability& owner_;
  sockaddr_in address_;
  ReachabilityCallback callback_ = nullptr;
  ReachabilityContext context_;
  RunLoop* runLoop_ = nullptr;
  // Guards posted deliveries against the target's end.
  std::shared_ptr<FakeReachabilityTarget*> self_;
};

class FakeReachability final : public Reachability {
 public:
  std::unique_ptr<ReachabilityTarget> targetWithAddress(const sockaddr* address) override;
  bool supportsRadioAccessTechnology() const override { return supportsRadio; }
  std::optional<std::string> currentRadioAccessTechnology() const override {
    ++radioQueries;
    return radioTechnology;
  }

  // Sets the flags and posts every scheduled target's callback.
  void change(std::optional<ReachabilityFlags> newFlags);
  // Posts every scheduled target's callback without changing anything.
  void notifyTargets();

  std::optional<ReachabilityFlags> flags = kReachabilityFlagsReachable;
  bool supportsRadio = true;
  std::optional<std::string> radioTechnology;
  bool refuseTargets = false;
  bool refuseCallbacks = false;
  bool refuseSchedule = false;

  mutable int radioQueries = 0;
  int targetsCreated = 0;
  int scheduleCount = 0;
  int unscheduleCount = 0;
  std::vector<FakeReachabilityTarget*> targets;  // live targets, in creation order
};

}  // namespace pelmora::testing
