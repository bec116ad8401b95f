// The real main loop and background queues, driven the way the bridge drives them: results
// sent from many threads reach the main thread in posting order per thread, and a long batch
// parsed in the background runs before a short one that arrived after it.

#include "bridge/command_queue.h"
#include "host/view_controller.h"
#include "fakes/log_capture.h"
#include "fakes/scripted_engine.h"
#include "fakes/test_host.h"
#include "fakes/test_plugins.h"
#include "base/clock.h"
#include "platform/linux/application/run_loop_glib.h"
#include "platform/thread_pool_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace pelmora {
namespace {

// Turns the loop until `done` holds, failing the test instead of hanging it.
template <typename Predicate>
bool turnUntil(GLibRunLoop& loop, Predicate done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  // A steady clock keeps the deadline right even if the wall clock is changed while the test runs.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // The predicate is tested before the deadline, so a condition that already holds passes
    // without turning the loop.
    if (std::chrono::steady_clock::now() > deadline) return false;
    loop.iterate(false);
    // The short sleep leaves time for worker threads between turns instead of spinning on the
    // loop.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

TEST(GLibRunLoop, PostsRunOnTheMainThreadInOrder) {
  GLibRunLoop loop;
  // Only posted tasks write to this vector, and they are expected on the main thread, so it has no
  // lock.
  std::vector<int> order;
  std::atomic<bool> offMain{false};
  for (int i = 0; i < 50; ++i) {
    loop.post([&, i] {
      if (!loop.isMainThread()) offMain = true;
      order.push_back(i);
    });
  }
  // Joining before the delayed post below fixes the posting order: 0 to 49, then 100 from the
  // other thread, then 200.
  std::thread([&] {
    EXPECT_FALSE(loop.isMainThread());
    loop.post([&] { order.push_back(100); });
  }).join();
  loop.post([&] { order.push_back(200); }, std::chrono::milliseconds(20));
  // 50 posts from the loop, one from the thread and one delayed make 52.
  ASSERT_TRUE(turnUntil(loop, [&] { return order.size() == 52; }));
  EXPECT_FALSE(offMain);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(order[50], 100);
  EXPECT_EQ(order[51], 200) << "the delayed post comes last";
}

TEST(GLibRunLoop, ThrowingTaskIsContained) {
  testing::LogCapture log;
  GLibRunLoop loop;
  bool after = false;
  loop.post([] { throw std::runtime_error("bad task"); });
  // Posted after the throwing task, so it runs only if the loop outlives the exception.
  loop.post([&] { after = true; });
  ASSERT_TRUE(turnUntil(loop, [&] { return after; }));
  EXPECT_EQ(log.count("ERROR: A main-loop task threw: bad task"), 1u);
}

TEST(ThreadPoolQueue, RunsEveryTaskAndSurvivesThrows) {
  testing::LogCapture log;
  // Atomic because four workers may increment it at the same time.
  std::atomic<int> ran{0};
  {
    ThreadPoolQueue queue(4);
    // Odd tasks go in as Low and even ones as Default, 100 of each, so a priority that is starved
    // or dropped shows in the count.
    for (int i = 0; i < 200; ++i) queue.submit([&] { ++ran; }, i % 2 ? QueuePriority::Low : QueuePriority::Default);
    queue.submit([] { throw std::runtime_error("bad"); }, QueuePriority::Default);
  }  // destruction finishes what was queued
  EXPECT_EQ(ran, 200);
  EXPECT_EQ(log.count("ERROR: A background task threw: bad"), 1u);
}

TEST(RealLoopBridge, ResultsFromManyThreadsAndBackgroundParses) {
  testing::LogCapture log;
  GLibRunLoop loop;
  ThreadPoolQueue background(4);
  testing::TemporaryPackage package;
  Platform platform;
  // The platform holds plain pointers to these locals. They are declared before the host, so they
  // are destroyed after it.
  platform.runLoop = &loop;
  platform.clock = &SystemClock::shared();
  platform.backgroundQueue = &background;
  auto engine = std::make_shared<testing::ScriptedEngine>();
  std::thread::id mainThread = std::this_thread::get_id();
  std::atomic<bool> evaluatedOffMain{false};
  engine->respond("", [&](const std::string&) {
    if (std::this_thread::get_id() != mainThread) evaluatedOffMain = true;
    return std::nullopt;
  });
  auto host = PLMViewController::create(platform, {package.path(), {}});
  host->setWebViewEngine(engine);
  (*host->pluginsMap())["echo"] = "PLMTestEcho";

  // A long batch (background parse) and a short one behind it.
  std::string longBatch = "[";
  // Entry 7 reads ["L7","Echo","echo",[7]]; the comma goes before each entry but the first.
  for (int i = 0; i < 300; ++i) longBatch += (i ? "," : "") + fmt::format(R"(["L{}","Echo","echo",[{}]])", i, i);
  longBatch += "]";
  // Guards the premise that the batch is long: 300 entries of at least 24 characters each come to
  // more than 7200.
  ASSERT_GE(longBatch.size(), 4096u);
  host->commandQueue()->enqueueCommandBatch(longBatch);
  host->commandQueue()->enqueueCommandBatch(R"([["S0","Echo","echo",[0]]])");
  host->commandQueue()->executePending();

  // Results from eight threads at once.
  std::vector<std::thread> senders;
  for (int t = 0; t < 8; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        host->commandDelegate()->sendPluginResult(
            PLMPluginResult::resultWithStatusMessageAsInt(PLMCommandStatus::OK, i), fmt::format("T{}x{}", t, i));
      }
    });
  }
  // By the time the loop is turned, all 400 results have been handed over, so the order seen below
  // is the order of posting.
  for (auto& sender : senders) sender.join();

  // Filters the evaluated scripts afresh on each call, since more arrive while the loop turns.
  // Scripts that are not callbacks are left out of the count.
  auto callbacks = [&] {
    std::vector<std::string> found;
    for (const auto& script : engine->scripts) {
      if (script.find("nativeCallback(") != std::string::npos) found.push_back(script);
    }
    return found;
  };
  // 300 long-batch commands and the short one make 301; eight threads with 50 results each make
  // 400.
  ASSERT_TRUE(turnUntil(loop, [&] { return callbacks().size() == 301 + 400; }));
  EXPECT_FALSE(evaluatedOffMain);

  std::vector<std::string> batchOrder;
  std::map<int, int> lastPerThread;
  for (const auto& script : callbacks()) {
    // 16 is the length of the searched text, quote included, so the id starts right after it and
    // runs to the next quote.
    const auto open = script.find("nativeCallback('") + 16;
    const std::string id = script.substr(open, script.find('\'', open) - open);
    if (id[0] == 'T') {
      // For T3x12 the thread is 3 and the index is 12. Reading one digit is enough because threads
      // are numbered 0 to 7.
      const int thread = id[1] - '0';
      const int index = std::stoi(id.substr(3));
      // emplace inserts -1 only at a thread's first result, so that one must have index 0 and each
      // later one must be exactly one higher. Results of different threads may interleave freely.
      auto [it, inserted] = lastPerThread.emplace(thread, -1);
      EXPECT_EQ(index, it->second + 1) << "results of one thread keep their order";
      it->second = index;
    } else {
      batchOrder.push_back(id);
    }
  }
  ASSERT_EQ(batchOrder.size(), 301u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(batchOrder[i], "L" + std::to_string(i));
  // The short batch had less to parse, yet its result must still follow all 300 of the long one.
  EXPECT_EQ(batchOrder[300], "S0");
}

}  // namespace
}  // namespace pelmora
