#pragma once
// The platform's shared background queues: a default-priority queue for parsing long
// batches and for `runInBackground:` tasks, and a low-priority one for camera frames.
// Tasks may run concurrently and in any order.

#include <functional>

namespace pelmora {

enum class QueuePriority { Default, Low };

class BackgroundQueue {
 public:
  using Task = std::function<void()>;

  virtual ~BackgroundQueue() = default;

  // Runs `task` on a worker thread of the given priority. Safe to call from any thread.
  // A task must not throw; one that does is caught and logged by the queue.
  virtual void submit(Task task, QueuePriority priority = QueuePriority::Default) = 0;
};

}  // namespace pelmora
