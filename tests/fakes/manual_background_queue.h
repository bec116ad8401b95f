#pragma once
// A background queue whose tasks wait until the test runs them, on the test's thread or on a
// real worker thread, so that "still being parsed" states can be held open.

#include "platform/background_queue.h"

#include <deque>
#include <mutex>

namespace pelmora::testing {

class ManualBackgroundQueue final : public BackgroundQueue {
 public:
  void submit(Task task, QueuePriority priority) override;

  // Runs every queued task (and those they submit) on a separate thread, waiting for each.
  std::size_t runAllOnWorker();
  std::size_t pendingCount() const;

 private:
  mutable std::mutex lock_;
  std::deque<Task> tasks_;
};

}  // namespace pelmora::testing
