#pragma once
// The shared background queues as thread pools: several workers at default priority, one at
// low priority. Portable C++ threads.

#include "platform/background_queue.h"

#include <chrono>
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
  // Finishes queued tasks, then joins the workers (unless finish did already).
  ~ThreadPoolQueue() override;

  void submit(Task task, QueuePriority priority) override;

  // Takes no more tasks, lets the workers run what is queued and joins them, waiting at most
  // `timeout` in all. False when a worker is still in a task then (one stuck in a system call,
  // a FIFO opened for reading, a device that never answers): the caller must then end the
  // process without destroying the queue or anything its tasks use, since the task may go on
  // at any moment. A task submitted meanwhile runs while a worker is left to take it, and is
  // dropped once none is. Call once, from a thread that runs no task of the queue.
  bool finish(std::chrono::milliseconds timeout);

 private:
  struct Pool {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable workerEnded;
    std::deque<Task> tasks;
    bool stopping = false;
    unsigned running = 0;  // workers that have not returned yet
    std::vector<std::thread> workers;
  };
  static void work(Pool& pool);
  static void stop(Pool& pool);

  Pool defaultPool_;
  Pool lowPool_;
};

}  // namespace pelmora
