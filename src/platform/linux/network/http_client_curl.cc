/*
 * Runs HTTP requests, and reads of file URLs, through one libcurl multi handle driven by one
 * worker thread per client. createConnection() only packs the request; start() and cancel() queue
 * the transfer under Core's lock and wake the worker, which drives curl and calls the delegate.
 * There a transfer passes through prepare(), curl's callbacks and finish(), so the delegate gets
 * the response, then the body, then one ending. Once it is cancelled or its delegate is released,
 * a transfer reports nothing more. The client's destructor joins the worker before it frees the
 * multi handle.
 */
#include "platform/linux/network/http_client_curl.h"

#include "base/http_text.h"
#include "base/log.h"

#include <curl/curl.h>
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace pelmora {

namespace {

constexpr long kBufferSize = 512 * 1024;
constexpr long kMaximumRedirects = 20;
// A connection that moves no byte for this long fails as timed out (the platform's default
// request timeout is one of inactivity, not of the whole transfer).
constexpr long kInactivitySeconds = 60;

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts keep bytes above 127 from reaching tolower as negative numbers, which it does not accept.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The result is a view into the caller's text. White space alone comes back empty, which is how
// onHeader() finds the end of the headers.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Keeps one entry per field name, whatever its case: "Vary: b" after "vary: a" leaves one entry,
// vary, with the value "a, b".
void addJoined(HttpHeaderFields& fields, std::string_view name, std::string_view value) {
  for (auto& [existingName, existingValue] : fields) {
    if (equalsIgnoringCase(existingName, name)) {
      existingValue.append(", ").append(value);
      return;
    }
  }
  fields.emplace_back(std::string(name), std::string(value));
}

const std::string* headerValue(const HttpHeaderFields& fields, std::string_view name) {
  for (const auto& [fieldName, value] : fields) {
    if (equalsIgnoringCase(fieldName, name)) return &value;
  }
  return nullptr;
}

// The proxy GIO chooses for `url`, in curl's form: "" for a direct connection.
std::string proxyForURL(const std::string& url) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  if (!resolver) return "";
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  std::string chosen;
  // Only the first proxy of GIO's list is used. A failed lookup leaves no list, and so a direct
  // connection.
  if (proxies && proxies[0]) {
    std::string first = proxies[0];
    if (first.starts_with("socks://")) first = "socks5h://" + first.substr(8);
    if (!first.starts_with("direct://")) chosen = first;
  }
  g_strfreev(proxies);
  return chosen;
}

}  // namespace

HttpError httpErrorForCurlCode(int curlCode, const std::string& detail) {
  const auto code = static_cast<CURLcode>(curlCode);
  // Codes not listed below stay kUnknown; the description still carries curl's own text for them.
  int mapped = HttpErrorCode::kUnknown;
  switch (code) {
    case CURLE_URL_MALFORMAT: mapped = HttpErrorCode::kBadURL; break;
    case CURLE_UNSUPPORTED_PROTOCOL: mapped = HttpErrorCode::kUnsupportedURL; break;
    case CURLE_OPERATION_TIMEDOUT: mapped = HttpErrorCode::kTimedOut; break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: mapped = HttpErrorCode::kCannotFindHost; break;
    case CURLE_COULDNT_CONNECT: mapped = HttpErrorCode::kCannotConnectToHost; break;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING: mapped = HttpErrorCode::kNetworkConnectionLost; break;
    case CURLE_TOO_MANY_REDIRECTS: mapped = HttpErrorCode::kTooManyRedirects; break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: mapped = HttpErrorCode::kBadServerResponse; break;
    case CURLE_FILE_COULDNT_READ_FILE: mapped = HttpErrorCode::kFileDoesNotExist; break;
    case CURLE_BAD_CONTENT_ENCODING: mapped = HttpErrorCode::kCannotDecodeContentData; break;
    // A read callback that returns CURL_READFUNC_ABORT ends up here. Cancelling stops an upload
    // the same way, but finish() then reports nothing.
    case CURLE_READ_ERROR:
    case CURLE_ABORTED_BY_CALLBACK: mapped = HttpErrorCode::kRequestBodyStreamExhausted; break;
    case CURLE_PEER_FAILED_VERIFICATION: mapped = HttpErrorCode::kServerCertificateUntrusted; break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: mapped = HttpErrorCode::kSecureConnectionFailed; break;
    default: break;
  }
  std::string description = curl_easy_strerror(code);
  if (!detail.empty()) description += ": " + detail;
  return HttpError{mapped, description};
}

namespace {

// A request whose method or header fields could write lines of their own onto the wire (a CR
// or LF in them) is never handed to curl, which sends such texts as they are.
std::optional<HttpError> unsendable(const HttpRequest& request) {
  // One bad name or value refuses the whole request; nothing is dropped or rewritten. The worker
  // asks this before prepare(), so a refused request has no curl handle yet.
  bool sendable = http_text::isToken(request.method);
  for (const auto& [name, value] : request.headers) {
    sendable = sendable && http_text::isToken(name) && http_text::isFieldValue(value);
  }
  if (sendable) return std::nullopt;
  return HttpError{HttpErrorCode::kBadURL, "the request's method or a header field holds what a request may not carry"};
}

}  // namespace

// One request in flight. Fields other than the atomics belong to the worker thread once the
// transfer has been handed to it.
struct CurlTransfer {
  HttpRequest request;
  // Released when the transfer has ended or been cancelled. live() is false from then on, so no
  // later event can reach the receiver.
  std::shared_ptr<HttpConnectionDelegate> delegate;
  // Set by cancel() from whichever thread calls it. The worker checks it around delegate calls and
  // in curl's body callbacks, which then make curl abort.
  std::atomic<bool> cancelled{false};
  std::atomic<bool> started{false};

  CURL* easy = nullptr;
  // curl keeps pointers to this list and to errorBuffer without copying them, so both must last as
  // long as the handle can run.
  curl_slist* headerList = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  HttpHeaderFields responseHeaders;
  bool headersComplete = false;
  bool responseDelivered = false;
  bool bodySourceFailed = false;
  std::int64_t bodyBytesSent = 0;
  // Body bytes read from the connection and not yet handed over. A socket read on a fast link
  // gives a few KiB at a time; what one pass of the multi loop reads goes over in one piece (up
  // to kBufferSize), so that the receiver handles pieces of a useful size.
  std::vector<std::uint8_t> pending;

  // The easy handle must be out of the multi handle by now. work() removes it on cancelling, on
  // completion and when stopping, while it still holds the transfer.
  ~CurlTransfer() {
    if (headerList) curl_slist_free_all(headerList);
    if (easy) curl_easy_cleanup(easy);
  }

  bool live() const { return !cancelled.load(std::memory_order_acquire) && delegate; }

  void deliverResponse() {
    // Runs at the first body bytes or, for a response without a body, from finish(). The end of
    // the headers would be too early, since a redirect's headers end too and another response
    // follows them.
    if (responseDelivered || !live()) return;
    responseDelivered = true;
    HttpResponse response;
    const char* scheme = nullptr;
    curl_easy_getinfo(easy, CURLINFO_SCHEME, &scheme);
    response.isHTTP = scheme && (equalsIgnoringCase(scheme, "http") || equalsIgnoringCase(scheme, "https"));
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // A file URL has no HTTP status, so it is reported as 200.
    response.statusCode = response.isHTTP ? static_cast<int>(status) : 200;
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    response.expectedContentLength = length;
    // The announced length of an encoded body is not the length of what is delivered.
    if (const std::string* encoding = headerValue(responseHeaders, "Content-Encoding");
        encoding && !equalsIgnoringCase(trimmed(*encoding), "identity") && !request.headOnly) {
      response.expectedContentLength = -1;
    }
    const char* contentType = nullptr;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &contentType);
    if (contentType) {
      std::string_view type = contentType;
      // "text/html; charset=utf-8" is cut at the semicolon to "text/html". Without a semicolon
      // find() gives npos and the whole text stays.
      response.mimeType = std::string(trimmed(type.substr(0, type.find(';'))));
    }
    const char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    response.url = effective ? effective : request.url;
    response.headers = responseHeaders;
    delegate->didReceiveResponse(response);
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<CurlTransfer*>(self);
    const std::string_view line(data, size * count);
    // A status line begins a new response, such as the one after a redirect or an interim 100. The
    // earlier fields are dropped, so the delegate sees those of the last response only.
    if (line.starts_with("HTTP/")) {
      transfer->responseHeaders.clear();
      transfer->headersComplete = false;
    } else if (trimmed(line).empty()) {
      transfer->headersComplete = true;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      addJoined(transfer->responseHeaders, trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    // curl takes a different count as a failed write and ends the transfer, so lines that are
    // passed over must be counted as well.
    return size * count;
  }

  // Hands the pending body bytes over; false when the receiver has cancelled meanwhile.
  bool flush() {
    if (pending.empty()) return live();
    if (!live()) return false;
    delegate->didReceiveData(pending.data(), pending.size());
    pending.clear();
    // The receiver may have cancelled from within didReceiveData(), so live() is asked again.
    return live();
  }

  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<CurlTransfer*>(self);
    if (!transfer->live()) return CURL_WRITEFUNC_ERROR;
    transfer->deliverResponse();
    if (!transfer->live()) return CURL_WRITEFUNC_ERROR;
    const std::size_t length = size * count;
    // Pending bytes go first whenever the new piece would take them past 512 KiB, which keeps the
    // order of the body. With 500 KiB pending, 16 KiB more would make 516, so the 500 are handed
    // over and the 16 wait. A piece of 512 KiB or more thus finds pending empty below and is
    // passed on without a copy.
    if (transfer->pending.size() + length > static_cast<std::size_t>(kBufferSize) && !transfer->flush()) {
      return CURL_WRITEFUNC_ERROR;
    }
    if (length >= static_cast<std::size_t>(kBufferSize)) {
      transfer->delegate->didReceiveData(reinterpret_cast<const std::uint8_t*>(data), length);
    } else {
      transfer->pending.insert(transfer->pending.end(), data, data + length);
    }
    return transfer->live() ? length : CURL_WRITEFUNC_ERROR;
  }

  static size_t onReadBody(char* buffer, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<CurlTransfer*>(self);
    if (!transfer->live()) return CURL_READFUNC_ABORT;
    // No value means that the source failed; 0 is the end of the body, for the source as for curl.
    std::optional<std::size_t> read =
        transfer->request.bodySource(reinterpret_cast<std::uint8_t*>(buffer), size * count);
    if (!read) {
      transfer->bodySourceFailed = true;
      return CURL_READFUNC_ABORT;
    }
    if (*read > 0) {
      transfer->bodyBytesSent += static_cast<std::int64_t>(*read);
      transfer->delegate->didSendBodyData(static_cast<std::int64_t>(*read), transfer->bodyBytesSent,
                                          static_cast<std::int64_t>(transfer->request.bodyLength));
      if (!transfer->live()) return CURL_READFUNC_ABORT;
    }
    return *read;
  }

  // False when the request cannot even be set up; the caller then fails it.
  bool prepare() {
    easy = curl_easy_init();
    if (!easy) return false;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    // Without this curl may use signals for its timeouts, which is unsuitable in a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kBufferSize);
    // A body goes to servers only: never let an upload write a local file.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, request.bodySource ? "http,https" : "http,https,file");
    // A redirect is held to http and https even where the first URL may be a file.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaximumRedirects);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    // Together these two end the transfer with CURLE_OPERATION_TIMEDOUT once it stays below 1 byte
    // a second for 60 seconds. Connecting has a limit of the same length.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kInactivitySeconds);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kInactivitySeconds);
    if (request.trustAllHosts) {
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (!request.url.starts_with("file:")) curl_easy_setopt(easy, CURLOPT_PROXY, proxyForURL(request.url).c_str());

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);

    for (const auto& [name, value] : request.headers) {
      // "Name;" is curl's way of sending a field with an empty value.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      headerList = curl_slist_append(headerList, line.c_str());
    }
    // No "Expect: 100-continue" round trip before a body.
    headerList = curl_slist_append(headerList, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);

    // A head-only request sends no body, even when it has a source.
    if (request.headOnly) {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.bodySource) {
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, &CurlTransfer::onReadBody);
      curl_easy_setopt(easy, CURLOPT_READDATA, this);
      const auto length = static_cast<curl_off_t>(request.bodyLength);
      // POST and PUT have modes of their own in curl. Another method with a body, such as PATCH,
      // is set up as an upload and then has its name replaced.
      if (request.method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, length);
      } else {
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, length);
        if (request.method != "PUT") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      }
    } else if (request.method != "GET") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    return true;
  }

  // Fails a request that never reached curl.
  void refuse(const HttpError& error) {
    if (!live()) return;
    const std::shared_ptr<HttpConnectionDelegate> receiver = delegate;
    receiver->didFailWithError(error);
    delegate.reset();
  }

  void finish(CURLcode result) {
    if (!live()) return;
    // The copy keeps the receiver alive until this method is done with it, and flush() sends the
    // last body bytes before the ending.
    const std::shared_ptr<HttpConnectionDelegate> receiver = delegate;
    flush();
    if (result == CURLE_OK) {
      deliverResponse();
      if (live()) receiver->didFinishLoading();
    } else {
      // If the headers were complete before the failure, the delegate gets the response and then
      // the error; otherwise it gets the error alone.
      if (headersComplete) deliverResponse();
      HttpError error = bodySourceFailed
                            ? HttpError{HttpErrorCode::kRequestBodyStreamExhausted, "the request body could not be read"}
                            : httpErrorForCurlCode(result, errorBuffer);
      if (live()) receiver->didFailWithError(error);
    }
    delegate.reset();
  }
};

struct CurlHttpClient::Core {
  std::mutex lock;
  std::vector<std::shared_ptr<CurlTransfer>> toStart;
  std::vector<std::shared_ptr<CurlTransfer>> toCancel;
  bool stopping = false;
  CURLM* multi = nullptr;
  std::thread worker;

  void wake() {
    if (multi) curl_multi_wakeup(multi);
  }

  void work() {
    std::map<CURL*, std::shared_ptr<CurlTransfer>> running;
    for (;;) {
      std::vector<std::shared_ptr<CurlTransfer>> starting;
      std::vector<std::shared_ptr<CurlTransfer>> cancelling;
      {
        // The lock covers only the exchange of the queues. Delegates are called without it, so
        // they can call start() or cancel() themselves.
        std::lock_guard guard(lock);
        if (stopping) break;
        starting.swap(toStart);
        cancelling.swap(toCancel);
      }
      // Cancelled transfers go first: one that was both started and cancelled since the last pass
      // is then no longer live and is skipped below. One that has already finished is not in the
      // map, so its handle is not removed twice.
      for (auto& transfer : cancelling) {
        if (transfer->easy && running.erase(transfer->easy)) curl_multi_remove_handle(multi, transfer->easy);
        transfer->delegate.reset();
      }
      for (auto& transfer : starting) {
        if (!transfer->live()) continue;
        if (std::optional<HttpError> refused = unsendable(transfer->request)) {
          transfer->refuse(*refused);
          continue;
        }
        if (!transfer->prepare() || curl_multi_add_handle(multi, transfer->easy) != CURLM_OK) {
          // The multi handle will send no message for this transfer, so its failure is reported
          // here.
          transfer->finish(CURLE_FAILED_INIT);
          continue;
        }
        running.emplace(transfer->easy, transfer);
      }
      int stillRunning = 0;
      curl_multi_perform(multi, &stillRunning);
      // What this pass has read is handed over now, before the endings are looked at.
      for (auto& [easy, transfer] : running) {
        transfer->flush();
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto found = running.find(message->easy_handle);
        if (found == running.end()) continue;
        std::shared_ptr<CurlTransfer> transfer = found->second;
        running.erase(found);
        curl_multi_remove_handle(multi, transfer->easy);
        transfer->finish(message->data.result);
      }
      // Waits for socket activity, for wake() or for one second at most. A wake that came before
      // this call ends the wait at once, so a newly queued transfer is not held up.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (auto& [easy, transfer] : running) {
      curl_multi_remove_handle(multi, easy);
      transfer->delegate.reset();
    }
  }
};

namespace {

class CurlConnection final : public HttpConnection {
 public:
  CurlConnection(std::weak_ptr<CurlHttpClient::Core> core, std::shared_ptr<CurlTransfer> transfer)
      : core_(std::move(core)), transfer_(std::move(transfer)) {}
  // Letting go of the connection does not cancel the request: once started, the transfer is held
  // by the queue or by the worker's map too.
  ~CurlConnection() override = default;

  void start() override {
    if (transfer_->started.exchange(true) || transfer_->cancelled.load()) return;
    if (auto core = core_.lock()) {
      std::lock_guard guard(core->lock);
      core->toStart.push_back(transfer_);
      core->wake();
    }
  }
  void cancel() override {
    // The flag is set before the queue is touched, so the worker stops at its next check. A
    // delegate call already under way is not waited for.
    if (transfer_->cancelled.exchange(true, std::memory_order_acq_rel)) return;
    if (auto core = core_.lock()) {
      std::lock_guard guard(core->lock);
      core->toCancel.push_back(transfer_);
      core->wake();
    }
  }

 private:
  std::weak_ptr<CurlHttpClient::Core> core_;
  std::shared_ptr<CurlTransfer> transfer_;
};

}  // namespace

CurlHttpClient::CurlHttpClient() : core_(std::make_shared<Core>()) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  core_->multi = curl_multi_init();
  // The thread gets a plain pointer, which holds because the destructor joins it while core_ still
  // owns the Core.
  core_->worker = std::thread([core = core_.get()] { core->work(); });
}

CurlHttpClient::~CurlHttpClient() {
  {
    std::lock_guard guard(core_->lock);
    core_->stopping = true;
    core_->wake();
  }
  // This waits for the worker's current pass with its delegate calls, so the client must not be
  // destroyed from within one of them.
  core_->worker.join();
  core_->toStart.clear();
  core_->toCancel.clear();
  curl_multi_cleanup(core_->multi);
  core_->multi = nullptr;
}

std::shared_ptr<HttpConnection> CurlHttpClient::createConnection(HttpRequest request,
                                                                 std::shared_ptr<HttpConnectionDelegate> delegate) {
  auto transfer = std::make_shared<CurlTransfer>();
  transfer->request = std::move(request);
  transfer->delegate = std::move(delegate);
  return std::make_shared<CurlConnection>(core_, std::move(transfer));
}

}  // namespace pelmora
