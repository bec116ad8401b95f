#include "platform/thread_pool_queue.h"

#include "fakes/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace pelmora {
namespace {

using namespace std::chrono_literals;

TEST(ThreadPoolQueue, FinishRunsWhatIsQueuedAndJoins) {
  std::atomic<int> ran{0};
  ThreadPoolQueue queue(2);
  for (int i = 0; i < 20; ++i) {
    queue.submit([&] { ++ran; }, i % 2 ? QueuePriority::Low : QueuePriority::Default);
  }
  EXPECT_TRUE(queue.finish(10s));
  EXPECT_EQ(ran, 20);
  queue.submit([&] { ++ran; }, QueuePriority::Default);  // nobody is left to run it
  EXPECT_EQ(ran, 20);
}

TEST(ThreadPoolQueue, FinishGivesUpOnATaskStuckInASystemCall) {
  testing::TempFolder folder;
  const std::string fifo = (folder.path() / "stuck").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> opened{false};
  std::atomic<bool> others{false};
  ThreadPoolQueue queue(2);
  queue.submit(
      [&] {
        // No writer comes: open() blocks until the test below makes one.
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        if (fd >= 0) ::close(fd);
        opened = true;
      },
      QueuePriority::Default);
  queue.submit([&] { others = true; }, QueuePriority::Low);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(queue.finish(300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(others);
  EXPECT_FALSE(opened);
  // A writer lets the stuck task go; the queue then ends as usual.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  EXPECT_GE(writer, 0);
  while (!opened) std::this_thread::sleep_for(1ms);
  if (writer >= 0) ::close(writer);
}

}  // namespace
}  // namespace pelmora
