#include "platform/thread_pool_queue.h"

#include "base/log.h"

#include <algorithm>
#include <exception>

namespace pelmora {

ThreadPoolQueue::ThreadPoolQueue(unsigned defaultWorkers) {
  if (defaultWorkers == 0) defaultWorkers = std::max(2u, std::thread::hardware_concurrency());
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
    pool.stopping = true;
  }
  pool.wake.notify_all();
  for (auto& worker : pool.workers) worker.join();
}

void ThreadPoolQueue::submit(Task task, QueuePriority priority) {
  Pool& pool = priority == QueuePriority::Low ? lowPool_ : defaultPool_;
  {
    std::lock_guard guard(pool.lock);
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
      if (pool.tasks.empty()) return;
      task = std::move(pool.tasks.front());
      pool.tasks.pop_front();
    }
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
