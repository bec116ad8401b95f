#pragma once
// The shared background queues as thread pools: several workers at default priority, one at
// low priority. Portable C++ threads.

#include "platform/background_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace pelmora {

class ThreadPoolQueue final : public BackgroundQueue {
 public:
  // `defaultWorkers` 0 picks the hardware concurrency (at least 2).
  explicit ThreadPoolQueue(unsigned defaultWorkers = 0);
  // Finishes queued tasks, then joins the workers.
  ~ThreadPoolQueue() override;

  void submit(Task task, QueuePriority priority) override;

 private:
  struct Pool {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Task> tasks;
    bool stopping = false;
    std::vector<std::thread> workers;
  };
  static void work(Pool& pool);
  static void stop(Pool& pool);

  Pool defaultPool_;
  Pool lowPool_;
};

}  // namespace pelmora
