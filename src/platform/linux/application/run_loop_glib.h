#pragma once
// The main run loop on the GLib main context of the thread that creates it.

#include "platform/run_loop.h"

#include <thread>

typedef struct _GMainContext GMainContext;

namespace pelmora {

class GLibRunLoop final : public RunLoop {
 public:
  // Uses the thread-default main context of the calling thread, which becomes the main thread.
  GLibRunLoop();
  ~GLibRunLoop() override;

  void post(Task task, std::chrono::milliseconds delay = std::chrono::milliseconds{0}) override;
  bool isMainThread() const override { return std::this_thread::get_id() == mainThread_; }

  // Turns the loop until `done()` holds (checked after each iteration).
  template <typename Predicate>
  void runUntil(Predicate done) {
    while (!done()) iterate(true);
  }
  // One iteration of the context; returns whether something was dispatched.
  bool iterate(bool mayBlock);

 private:
  GMainContext* context_;
  std::thread::id mainThread_;
};

}  // namespace pelmora
