/*
 * Measures named steps: add stores a start time under the lower-cased name, and remove logs the
 * time elapsed and drops the entry, so the name can be used again. A second add before that keeps
 * the first start time.
 */
#include "base/timer.h"

#include "base/text.h"
#include "base/clock.h"
#include "base/log.h"

namespace pelmora {

PLMTimer::PLMTimer() : clock_(&SystemClock::shared()) { items_.reserve(6); }

PLMTimer& PLMTimer::sharedInstance() {
  static PLMTimer timer;  // thread-safe initialisation
  return timer;
}

void PLMTimer::add(const std::string& name) {
  std::string key = lowercased(name);
  if (items_.contains(key)) {
    logf("Timer called '{}' already exists.", name);
    return;
  }
  items_.emplace(std::move(key), PLMTimerItem{name, clock_->monotonicSeconds(), 0});
}

void PLMTimer::remove(const std::string& name) {
  auto found = items_.find(lowercased(name));
  if (found == items_.end()) {
    logf("Timer called '{}' does not exist.", name);
    return;
  }
  PLMTimerItem& item = found->second;
  item.ended = clock_->monotonicSeconds();
  // Seconds become milliseconds: a start of 12.5 and an end of 12.75 log 250.000000ms.
  logf("[PLMTimer][{}] {:f}ms", item.name, (item.ended - item.started) * 1000.0);
  items_.erase(found);
}

}  // namespace pelmora
