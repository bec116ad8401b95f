/*
 * Keeps a list of observations and delivers a posted notification to those whose name and sender
 * match, in the order they were added. lock_ guards the list and the removed flags but is released
 * while handlers run, so a handler can itself add, remove or post. Delivery works on a snapshot of
 * the matches, and the removed flag lets a removal reach a delivery already under way.
 */
#include "pelmora/notification_center.h"

#include <algorithm>

namespace pelmora {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

void NotificationCenter::addObserver(const void* observer, std::string name, const void* sender, Handler handler) {
  auto observation = std::make_shared<Observation>(Observation{observer, std::move(name), sender, std::move(handler)});
  std::lock_guard guard(lock_);
  observations_.push_back(std::move(observation));
}

void NotificationCenter::removeObserver(const void* observer) {
  std::lock_guard guard(lock_);
  std::erase_if(observations_, [&](const auto& observation) {
    if (observation->observer != observer) return false;
    // A post under way may still hold this observation in its snapshot; the flag tells it to skip
    // the handler.
    observation->removed = true;
    return true;
  });
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name) {
  std::lock_guard guard(lock_);
  std::erase_if(observations_, [&](const auto& observation) {
    if (observation->observer != observer || observation->name != name) return false;
    observation->removed = true;
    return true;
  });
}

void NotificationCenter::post(const PLMNotification& notification) {
  std::vector<std::shared_ptr<Observation>> matching;
  {
    std::lock_guard guard(lock_);
    for (const auto& observation : observations_) {
      // A null sender in the observation accepts any sender; otherwise the two pointers must be
      // equal.
      if (observation->name == notification.name &&
          (observation->sender == nullptr || observation->sender == notification.sender)) {
        matching.push_back(observation);
      }
    }
  }
  for (const auto& observation : matching) {
    bool removed;
    {
      std::lock_guard guard(lock_);
      removed = observation->removed;
    }
    if (!removed) observation->handler(notification);
  }
}

void NotificationCenter::post(std::string name, const void* sender, std::any object) {
  post(PLMNotification{std::move(name), sender, std::move(object)});
}

std::size_t NotificationCenter::observationCount() const {
  std::lock_guard guard(lock_);
  return observations_.size();
}

}  // namespace pelmora
