#pragma once
// An HTTP client that forwards to a real one and, on demand, fails the next connections
// before they reach the network, as a dropped network would: once started, such a connection
// reports didFailWithError with the chosen error from a thread of its own. It can also hold the
// caller that makes the next HEAD connection until the test lets it go, and tell whether that
// connection was cancelled afterwards.

#include "platform/http_client.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace pelmora::testing {

class FailingHttpClient final : public HttpClientWrapper {
 public:
  explicit FailingHttpClient(HttpClient& target) : HttpClientWrapper(target) {}

  // Fails the next `times` connections with `error`.
  void failConnections(HttpError error, int times = 1);
  // Requests made so far, failed ones included.
  int connections() const;

  // The next HEAD connection is made only after releaseHead(); waitForHeldHead() waits until a
  // caller is held there. headCancelled(): whether that connection has been cancelled since.
  void holdNextHead();
  bool waitForHeldHead(std::chrono::seconds limit);
  void releaseHead();
  bool headCancelled() const;

  std::shared_ptr<HttpConnection> createConnection(HttpRequest request,
                                                   std::shared_ptr<HttpConnectionDelegate> delegate) override;

 private:
  mutable std::mutex lock_;
  std::optional<HttpError> failure_;
  int remaining_ = 0;
  int connections_ = 0;
  std::condition_variable headChanged_;
  bool holdHead_ = false;
  bool headHeld_ = false;
  bool headReleased_ = false;
  std::shared_ptr<std::atomic<bool>> headCancelled_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace pelmora::testing
