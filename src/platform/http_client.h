#pragma once
// The HTTP client: asynchronous connections whose events arrive on the client's own worker.
//
// What a connection does:
//   - sends one request (method, header fields, an optional body pulled from a body source
//     in pieces) to an "http:", "https:" or "file:" URL, follows redirects to http and https
//     URLs, decodes gzip and deflate bodies, and uses the system's proxy settings and CA store;
//   - reports, in this order: body progress of an upload (didSendBodyData, any number of
//     times), the final response (didReceiveResponse, once, after any redirects), the body as
//     it arrives (didReceiveData, any number of times), then exactly one of didFinishLoading
//     and didFailWithError. A connection that is cancelled reports nothing after cancel().
//   - never sends a method that is not a token or a header field whose name is not a token or
//     whose value holds CR, LF, NUL or another control byte (base/http_text.h): such a request
//     fails with kBadURL before anything is sent;
//   - keeps nothing of the body in memory beyond the piece being handed over (up to 512 KiB:
//     what arrives in one pass over the network goes over in one didReceiveData).
//
// Threads: createConnection, start and cancel may be called from any thread. All events of
// every connection are delivered on one worker thread of the client, so the events of one
// connection arrive one at a time and never at the same time as another connection's. A
// delegate may call cancel() of its own connection from inside an event. cancel() does not
// wait for an event being delivered on the worker at that moment; after that event nothing
// more is delivered.
//
// Ownership: the connection holds its delegate strongly until its last event has been
// delivered (or until it is cancelled); the caller holds the connection.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelmora {

// Header fields in the order they are sent. Names compare case-insensitively.
using HttpHeaderFields = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  std::string method = "GET";
  HttpHeaderFields headers;
  // HEAD: the response's header fields only.
  bool headOnly = false;
  // Accept any server certificate, for this request only.
  bool trustAllHosts = false;
  // The body: `bodyLength` bytes pulled from `bodySource`, which fills at most `capacity`
  // bytes of `buffer` and answers how many it wrote, 0 at the end, or none on a read failure
  // (which fails the connection). Called on the client's worker. No body without a source.
  using BodySource = std::function<std::optional<std::size_t>(std::uint8_t* buffer, std::size_t capacity)>;
  BodySource bodySource;
  std::uint64_t bodyLength = 0;
};

struct HttpResponse {
  // Whether the URL was http or https; a "file:" response has no status of its own.
  bool isHTTP = false;
  int statusCode = 0;
  // The announced length of the body as it will be delivered; -1 when unknown (also when the
  // body arrives content-encoded, so that the announced length is not that of the delivered
  // bytes).
  std::int64_t expectedContentLength = -1;
  // The header fields of the final response, names as the server sent them; several fields
  // of one name are joined with ", ".
  HttpHeaderFields headers;
  std::string mimeType;
  // The URL after redirects.
  std::string url;
};

// Why a connection failed. `code` is one of the HttpErrorCode values; `description` is a
// readable text for the log.
struct HttpError {
  int code = 0;
  std::string description;
};

namespace HttpErrorCode {
inline constexpr int kUnknown = -1;
inline constexpr int kBadURL = -1000;
inline constexpr int kTimedOut = -1001;
inline constexpr int kUnsupportedURL = -1002;
inline constexpr int kCannotFindHost = -1003;
inline constexpr int kCannotConnectToHost = -1004;
inline constexpr int kNetworkConnectionLost = -1005;
inline constexpr int kTooManyRedirects = -1007;
inline constexpr int kBadServerResponse = -1011;
inline constexpr int kFileDoesNotExist = -1100;
inline constexpr int kCannotDecodeContentData = -1016;
inline constexpr int kRequestBodyStreamExhausted = -1021;
inline constexpr int kSecureConnectionFailed = -1200;
inline constexpr int kServerCertificateUntrusted = -1202;
}  // namespace HttpErrorCode

class HttpConnectionDelegate {
 public:
  virtual ~HttpConnectionDelegate() = default;
  virtual void didSendBodyData(std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                               std::int64_t totalBytesExpectedToWrite) {}
  virtual void didReceiveResponse(const HttpResponse& response) {}
  virtual void didReceiveData(const std::uint8_t* data, std::size_t length) {}
  virtual void didFinishLoading() {}
  virtual void didFailWithError(const HttpError& error) {}
};

class HttpConnection {
 public:
  virtual ~HttpConnection() = default;
  // Sends the request. Only the first call counts; a cancelled connection does not start.
  virtual void start() = 0;
  // Stops the connection; no event is delivered after the one (if any) running right now.
  virtual void cancel() = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // A connection for `request`, not started. Never null: a request the client cannot send
  // fails through didFailWithError once started.
  virtual std::shared_ptr<HttpConnection> createConnection(HttpRequest request,
                                                           std::shared_ptr<HttpConnectionDelegate> delegate) = 0;
};

// Forwards every call to another client, so that a test double overrides only what it needs
// (see tests/fakes/failing_http_client.h).
class HttpClientWrapper : public HttpClient {
 public:
  explicit HttpClientWrapper(HttpClient& target) : target_(target) {}
  std::shared_ptr<HttpConnection> createConnection(HttpRequest request,
                                                   std::shared_ptr<HttpConnectionDelegate> delegate) override {
    return target_.createConnection(std::move(request), std::move(delegate));
  }

 protected:
  HttpClient& target() { return target_; }

 private:
  HttpClient& target_;
};

}  // namespace pelmora
