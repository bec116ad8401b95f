/*
 * Runs background tasks on two separate pools, so that low priority work, which has a single
 * thread, never takes a default worker. submit queues a task under its pool's lock and wakes one
 * worker, which runs it with the lock released. Stopping drains the queues first: a worker leaves
 * only when its pool is stopping and has no tasks left.
 */
#include "platform/thread_pool_queue.h"

#include "base/log.h"

#include <algorithm>
#include <exception>

namespace pelmora {

ThreadPoolQueue::ThreadPoolQueue(unsigned defaultWorkers) {
  // hardware_concurrency may answer 0 when the count is unknown; the floor of 2 covers that.
  if (defaultWorkers == 0) defaultWorkers = std::max(2u, std::thread::hardware_concurrency());
  // Set before any thread starts, because each worker counts itself down as it leaves.
  defaultPool_.running = defaultWorkers;
  lowPool_.running = 1;
  for (unsigned i = 0; i < defaultWorkers; ++i) defaultPool_.workers.emplace_back([this] { work(defaultPool_); });
  lowPool_.workers.emplace_back([this] { work(lowPool_); });
}

ThreadPoolQueue::~ThreadPoolQueue() {
  stop(defaultPool_);
  stop(lowPool_);
}

void ThreadPoolQueue::stop(Pool& pool) {
  {
    std::lock_guard guard(pool.lock);
    // Set under the lock so that a worker between its test and its sleep cannot miss the wake-up.
    pool.stopping = true;
  }
  pool.wake.notify_all();
  for (auto& worker : pool.workers) {
    // joinable lets the destructor call stop again after finish has joined the threads.
    if (worker.joinable()) worker.join();
  }
}

bool ThreadPoolQueue::finish(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (Pool* pool : {&defaultPool_, &lowPool_}) {
    {
      std::lock_guard guard(pool->lock);
      pool->stopping = true;
    }
    pool->wake.notify_all();
  }
  // Both pools share one deadline. On a timeout the workers go on draining, and the destructor
  // then waits for them without limit.
  for (Pool* pool : {&defaultPool_, &lowPool_}) {
    std::unique_lock guard(pool->lock);
    if (!pool->workerEnded.wait_until(guard, deadline, [&] { return pool->running == 0; })) return false;
  }
  // Every worker has returned: the joins cannot wait.
  stop(defaultPool_);
  stop(lowPool_);
  return true;
}

void ThreadPoolQueue::submit(Task task, QueuePriority priority) {
  Pool& pool = priority == QueuePriority::Low ? lowPool_ : defaultPool_;
  {
    std::lock_guard guard(pool.lock);
    // While a worker remains, a stopping pool still accepts tasks, so a running task can queue a
    // follow-up and it will run.
    if (pool.stopping && pool.running == 0) return;  // finished: nobody would run it
    pool.tasks.push_back(std::move(task));
  }
  pool.wake.notify_one();
}

void ThreadPoolQueue::work(Pool& pool) {
  for (;;) {
    Task task;
    {
      std::unique_lock guard(pool.lock);
      pool.wake.wait(guard, [&] { return pool.stopping || !pool.tasks.empty(); });
      if (pool.tasks.empty()) {
        --pool.running;
        pool.workerEnded.notify_all();
        return;
      }
      task = std::move(pool.tasks.front());
      pool.tasks.pop_front();
    }
    // An exception leaving a thread's function would end the whole process.
    try {
      task();
    } catch (const std::exception& error) {
      logf("ERROR: A background task threw: {}", error.what());
    } catch (...) {
      logLine("ERROR: A background task threw.");
    }
  }
}

}  // namespace pelmora
