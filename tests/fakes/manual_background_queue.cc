/*
 * Holds submitted tasks in a first-in, first-out queue until a test runs them, one fresh thread at
 * a time; priority is ignored.
 */
#include "fakes/manual_background_queue.h"

#include <thread>

namespace pelmora::testing {

void ManualBackgroundQueue::submit(Task task, QueuePriority) {
  std::lock_guard guard(lock_);
  tasks_.push_back(std::move(task));
}

std::size_t ManualBackgroundQueue::runAllOnWorker() {
  std::size_t ran = 0;
  for (;;) {
    Task task;
    {
      // Locked only while taking a task, so the running task can submit more.
      std::lock_guard guard(lock_);
      if (tasks_.empty()) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    std::thread worker(std::move(task));
    worker.join();
    ++ran;
  }
}

std::size_t ManualBackgroundQueue::pendingCount() const {
  std::lock_guard guard(lock_);
  return tasks_.size();
}

}  // namespace pelmora::testing
