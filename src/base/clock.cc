#include "base/clock.h"

namespace pelmora {

double SystemClock::monotonicSeconds() const {
  // Offset by one second so that a valid reading is never 0 (0 means "no pass running").
  return 1.0 + std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double SystemClock::wallSeconds() const {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

SystemClock& SystemClock::shared() {
  static SystemClock clock;
  return clock;
}

}  // namespace pelmora
