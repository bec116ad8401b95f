#pragma once
// Measures and logs how long named steps take (plugin creation at start-up).

#include <mutex>
#include <string>
#include <unordered_map>

namespace pelmora {

class Clock;

struct PLMTimerItem {
  std::string name;
  double started = 0;
  double ended = 0;
};

class PLMTimer {
 public:
  // The one shared timer, created on first use (safe against concurrent first use).
  // Its items are not locked: the timer is used on the main thread only.
  static PLMTimer& sharedInstance();

  static void start(const std::string& name) { sharedInstance().add(name); }
  static void stop(const std::string& name) { sharedInstance().remove(name); }

  // Names are compared lower-cased.
  void add(const std::string& name);
  void remove(const std::string& name);
  void removeAll() { items_.clear(); }

  // The clock used for start and end times; the system clock by default.
  void setClock(Clock* clock) { clock_ = clock; }

 private:
  PLMTimer();
  Clock* clock_;
  std::unordered_map<std::string, PLMTimerItem> items_;
};

}  // namespace pelmora
