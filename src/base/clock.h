#pragma once
// Time sources: a monotonic clock for budgets and durations, and the wall clock.

#include <chrono>

namespace pelmora {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds on a monotonic scale with an arbitrary origin; strictly positive.
  virtual double monotonicSeconds() const = 0;
  // Seconds since the Unix epoch.
  virtual double wallSeconds() const = 0;
};

// std::chrono on both scales.
class SystemClock final : public Clock {
 public:
  double monotonicSeconds() const override;
  double wallSeconds() const override;
  static SystemClock& shared();
};

}  // namespace pelmora
