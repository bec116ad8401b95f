#pragma once
// The main run loop: the one thread on which web view events, script evaluation,
// execution passes and plugin actions run. Work reaches it only through posts.
//
// Kinds of work a run loop handles:
//   - immediate posts (run on a later turn, in the order they were posted);
//   - delayed posts (run once their delay has passed, ordered by due time, then by post order).

#include <chrono>
#include <functional>

namespace pelmora {

class RunLoop {
 public:
  using Task = std::function<void()>;

  virtual ~RunLoop() = default;

  // Queues `task` to run on the main thread on a later turn of the loop, never inside this
  // call. Safe to call from any thread. Tasks with equal due time run in posting order.
  virtual void post(Task task, std::chrono::milliseconds delay = std::chrono::milliseconds{0}) = 0;

  // True when the calling thread is the loop's thread.
  virtual bool isMainThread() const = 0;
};

}  // namespace pelmora
