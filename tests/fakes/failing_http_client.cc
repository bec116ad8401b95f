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
    if (started_.exchange(true)) return;
    // Detached, holding only the shared state: the delegate may own this connection.
    std::thread([state = state_] {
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

}  // namespace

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
  {
    std::lock_guard guard(lock_);
    ++connections_;
    if (failure_ && remaining_ > 0) {
      --remaining_;
      return std::make_shared<FailedConnection>(*failure_, std::move(delegate));
    }
  }
  return HttpClientWrapper::createConnection(std::move(request), std::move(delegate));
}

}  // namespace pelmora::testing
