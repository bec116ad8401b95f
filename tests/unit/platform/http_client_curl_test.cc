// The libcurl client against a server on 127.0.0.1 that keeps the bytes it received.

#include "platform/linux/network/http_client_curl.h"

#include "fakes/raw_http_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

namespace pelmora {
namespace {

// Waits for a connection's ending: the error it failed with, or none when it finished.
class EndingReceiver final : public HttpConnectionDelegate {
 public:
  void didFinishLoading() override { ended.set_value(std::nullopt); }
  void didFailWithError(const HttpError& error) override { ended.set_value(error); }
  // A promise takes one value and throws on a second, so the connection has to report its ending
  // exactly once.
  std::promise<std::optional<HttpError>> ended;
};

std::optional<HttpError> send(CurlHttpClient& client, HttpRequest request) {
  auto receiver = std::make_shared<EndingReceiver>();
  std::future<std::optional<HttpError>> ending = receiver->ended.get_future();
  std::shared_ptr<HttpConnection> connection = client.createConnection(std::move(request), receiver);
  connection->start();
  // The limit turns a connection that never reports into a failure instead of a test that hangs.
  // The returned error also fails a caller that expects a clean finish.
  if (ending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the connection never ended";
    return HttpError{};
  }
  return ending.get();
}

TEST(CurlHttpClientTest, MethodsAndFieldsThatWouldWriteLinesOfTheirOwnAreNeverSent) {
  testing::RawHttpServer server;
  CurlHttpClient client;
  struct Case {
    std::string method;
    HttpHeaderFields headers;
  };
  // A line break in the method, a field name or a value would start a line of its own in the
  // request. The other cases are a NUL in a value, a colon that would move the border between name
  // and value, and an empty method.
  for (const Case& c : {Case{"GET\r\nX-Injected: yes", {}}, Case{"GET", {{"X-A\r\nX-Injected", "1"}}},
                        Case{"GET", {{"X-A", "1\r\nX-Injected: yes"}}}, Case{"GET", {{"X-A", std::string("1\0", 2)}}},
                        Case{"GET", {{"X-A: b", "1"}}}, Case{"", {}}}) {
    SCOPED_TRACE(c.method + " " + (c.headers.empty() ? "" : c.headers[0].first));
    HttpRequest request;
    request.url = server.url("/a");
    request.method = c.method;
    request.headers = c.headers;
    const std::optional<HttpError> error = send(client, request);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, HttpErrorCode::kBadURL);
  }
  // No connection at all means that the requests were refused before anything was sent.
  EXPECT_EQ(server.connections(), 0);

  HttpRequest request;
  request.url = server.url("/a");
  // The counterpart: tabs and bytes above ASCII are allowed in a value and have to arrive
  // unchanged, so the check must not refuse too much.
  request.headers = {{"X-A", "one, two\tthree \xC3\xA9"}};
  EXPECT_EQ(send(client, request), std::nullopt);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].starts_with("GET /a HTTP/1.1\r\n"));
  EXPECT_NE(server.requests()[0].find("\r\nX-A: one, two\tthree \xC3\xA9\r\n"), std::string::npos);
}

}  // namespace
}  // namespace pelmora
