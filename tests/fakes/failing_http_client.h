#pragma once
// An HTTP client that forwards to a real one and, on demand, fails the next connections
// before they reach the network, as a dropped network would: once started, such a connection
// reports didFailWithError with the chosen error from a thread of its own.

#include "platform/http_client.h"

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

  std::shared_ptr<HttpConnection> createConnection(HttpRequest request,
                                                   std::shared_ptr<HttpConnectionDelegate> delegate) override;

 private:
  mutable std::mutex lock_;
  std::optional<HttpError> failure_;
  int remaining_ = 0;
  int connections_ = 0;
};

}  // namespace pelmora::testing
