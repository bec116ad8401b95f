/*
 * Queues tasks with a due time on a manual clock and runs them on the thread that turns the loop.
 * Turning it takes one due task at a time, earliest first, and the task runs with the mutex
 * released, so it may post or advance the clock itself.
 */
#include "fakes/manual_run_loop.h"

#include <algorithm>

namespace pelmora::testing {

ManualRunLoop::ManualRunLoop() : mainThread_(std::this_thread::get_id()) {}

void ManualRunLoop::post(Task task, std::chrono::milliseconds delay) {
  std::lock_guard guard(lock_);
  // Due times are in seconds: a 250 ms delay posted at 1.0 is due at 1.25.
  entries_.push_back(Entry{now_ + std::chrono::duration<double>(delay).count(), nextOrder_++, std::move(task)});
}

double ManualRunLoop::monotonicSeconds() const {
  std::lock_guard guard(lock_);
  return now_;
}

void ManualRunLoop::advance(std::chrono::duration<double> by) {
  std::lock_guard guard(lock_);
  now_ += by.count();
}

bool ManualRunLoop::takeDue(Task& task) {
  std::lock_guard guard(lock_);
  auto best = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->due > now_) continue;
    // Equal due times fall back to posting order, which keeps runs repeatable.
    if (best == entries_.end() || it->due < best->due || (it->due == best->due && it->order < best->order)) best = it;
  }
  if (best == entries_.end()) return false;
  task = std::move(best->task);
  entries_.erase(best);
  return true;
}

bool ManualRunLoop::runOne() {
  Task task;
  if (!takeDue(task)) return false;
  task();
  return true;
}

std::size_t ManualRunLoop::runUntilIdle(std::size_t maxTasks) {
  std::size_t ran = 0;
  while (ran < maxTasks && runOne()) ++ran;
  return ran;
}

std::size_t ManualRunLoop::runAll(std::size_t maxTasks) {
  std::size_t ran = 0;
  while (ran < maxTasks) {
    // Passes on only the remaining budget, so maxTasks bounds the whole call.
    ran += runUntilIdle(maxTasks - ran);
    double nextDue;
    {
      std::lock_guard guard(lock_);
      if (entries_.empty()) break;
      nextDue = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
                  return a.due < b.due;
                })->due;
      // Jumps straight to the earliest due time, and never moves the clock backwards.
      if (nextDue > now_) now_ = nextDue;
    }
  }
  return ran;
}

std::size_t ManualRunLoop::pendingCount() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

}  // namespace pelmora::testing
