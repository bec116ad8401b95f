/*
 * Decides, for each connection asked for, whether it fails, is held back or goes straight to the
 * wrapped client. createConnection counts the request, spends an armed failure first, then parks a
 * HEAD request if a hold is set, and otherwise forwards. The hold is a handshake over one
 * condition variable: holdNextHead arms it, the parked caller announces itself to waitForHeldHead,
 * and releaseHead lets it continue. One mutex guards the counters and hold flags; the cancelled
 * flag is an atomic shared with the connection handed out.
 */
#include "fakes/failing_http_client.h"

#include <atomic>
#include <thread>

namespace pelmora::testing {

namespace {

class FailedConnection final : public HttpConnection {
 public:
  FailedConnection(HttpError error, std::shared_ptr<HttpConnectionDelegate> delegate)
      : state_(std::make_shared<State>()) {
    state_->error = std::move(error);
    state_->delegate = std::move(delegate);
  }
  void start() override {
    // Only the first start has an effect: its thread moves the delegate out of the state, so a
    // second thread would find a null pointer.
    if (started_.exchange(true)) return;
    // Detached, holding only the shared state: the delegate may own this connection.
    std::thread([state = state_] {
      // Moving the delegate out lets it go when the thread ends, even after a cancel, which breaks
      // the ownership cycle if the delegate holds this connection.
      std::shared_ptr<HttpConnectionDelegate> delegate = std::move(state->delegate);
      if (!state->cancelled.load()) delegate->didFailWithError(state->error);
    }).detach();
  }
  void cancel() override { state_->cancelled = true; }

 private:
  struct State {
    HttpError error;
    std::shared_ptr<HttpConnectionDelegate> delegate;
    std::atomic<bool> cancelled{false};
  };
  std::shared_ptr<State> state_;
  std::atomic<bool> started_{false};
};

// A real connection whose cancel() is recorded.
class WatchedConnection final : public HttpConnection {
 public:
  WatchedConnection(std::shared_ptr<HttpConnection> target, std::shared_ptr<std::atomic<bool>> cancelled)
      : target_(std::move(target)), cancelled_(std::move(cancelled)) {}
  void start() override { target_->start(); }
  void cancel() override {
    *cancelled_ = true;
    target_->cancel();
  }

 private:
  std::shared_ptr<HttpConnection> target_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

}  // namespace

void FailingHttpClient::holdNextHead() {
  std::lock_guard guard(lock_);
  holdHead_ = true;
  headHeld_ = false;
  headReleased_ = false;
  *headCancelled_ = false;
}

bool FailingHttpClient::waitForHeldHead(std::chrono::seconds limit) {
  std::unique_lock guard(lock_);
  return headChanged_.wait_for(guard, limit, [&] { return headHeld_; });
}

void FailingHttpClient::releaseHead() {
  std::lock_guard guard(lock_);
  headReleased_ = true;
  headChanged_.notify_all();
}

bool FailingHttpClient::headCancelled() const { return headCancelled_->load(); }

void FailingHttpClient::failConnections(HttpError error, int times) {
  std::lock_guard guard(lock_);
  failure_ = std::move(error);
  remaining_ = times;
}

int FailingHttpClient::connections() const {
  std::lock_guard guard(lock_);
  return connections_;
}

std::shared_ptr<HttpConnection> FailingHttpClient::createConnection(HttpRequest request,
                                                                    std::shared_ptr<HttpConnectionDelegate> delegate) {
  bool watched = false;
  {
    std::unique_lock guard(lock_);
    ++connections_;
    // After failConnections(error, 2) the count goes 2, 1, 0 and the third request is forwarded,
    // although failure_ is still set. A HEAD request that fails here leaves the hold armed for the
    // next one.
    if (failure_ && remaining_ > 0) {
      --remaining_;
      return std::make_shared<FailedConnection>(*failure_, std::move(delegate));
    }
    if (request.headOnly && holdHead_) {
      holdHead_ = false;
      headHeld_ = true;
      headChanged_.notify_all();
      // Waiting gives up the mutex, so releaseHead and connections can take it meanwhile. Without
      // a release the caller goes on after 30 seconds.
      headChanged_.wait_for(guard, std::chrono::seconds(30), [&] { return headReleased_; });
      watched = true;
    }
  }
  std::shared_ptr<HttpConnection> connection = HttpClientWrapper::createConnection(std::move(request), std::move(delegate));
  if (watched) return std::make_shared<WatchedConnection>(std::move(connection), headCancelled_);
  return connection;
}

}  // namespace pelmora::testing
