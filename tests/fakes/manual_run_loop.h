#pragma once
// A deterministic main run loop with a manual clock. Nothing runs until the test turns the
// loop; time moves only when the test (or a task) advances it. The test's thread is the main
// thread; posts from other threads are queued like any other.

#include "base/clock.h"
#include "platform/run_loop.h"

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace pelmora::testing {

class ManualRunLoop final : public RunLoop, public Clock {
 public:
  ManualRunLoop();

  void post(Task task, std::chrono::milliseconds delay = std::chrono::milliseconds{0}) override;
  bool isMainThread() const override { return std::this_thread::get_id() == mainThread_; }

  double monotonicSeconds() const override;
  double wallSeconds() const override { return 1'700'000'000.0 + monotonicSeconds(); }

  // Moves the clock forward without running anything.
  void advance(std::chrono::duration<double> by);
  // Runs the tasks that are due now, one turn each, including ones they post with no delay;
  // returns how many ran. Stops after `maxTasks` so a task that re-posts itself cannot hang a test.
  std::size_t runUntilIdle(std::size_t maxTasks = 100000);
  // Runs exactly one due task; false when none is due.
  bool runOne();
  // Advances to each delayed task in turn and runs it, until nothing is queued.
  std::size_t runAll(std::size_t maxTasks = 100000);
  std::size_t pendingCount() const;

 private:
  struct Entry {
    double due;
    std::uint64_t order;
    Task task;
  };
  bool takeDue(Task& task);

  std::thread::id mainThread_;
  mutable std::mutex lock_;
  double now_ = 1.0;
  std::uint64_t nextOrder_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace pelmora::testing
