#pragma once
// The HTTP client on libcurl: one multi handle driven by a worker thread of the client's own,
// which delivers every connection's events. Bodies come in pieces of up to 512 KiB
// (CURLOPT_BUFFERSIZE); gzip and deflate are decoded; redirects are followed to http and
// https only; TLS uses the system's CA store; the proxy for each URL comes from GIO's
// default GProxyResolver, so GNOME's proxy settings and the proxy environment variables both
// apply. Cookies are never stored or sent by the client itself.

#include "platform/http_client.h"

#include <memory>

namespace pelmora {

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient();
  // Stops the worker; connections still running end without further events.
  ~CurlHttpClient() override;

  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  std::shared_ptr<HttpConnection> createConnection(HttpRequest request,
                                                   std::shared_ptr<HttpConnectionDelegate> delegate) override;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// The one place where libcurl's result codes become HttpError values. `detail` is curl's
// error buffer text (may be empty).
struct HttpError;
HttpError httpErrorForCurlCode(int curlCode, const std::string& detail);

}  // namespace pelmora
