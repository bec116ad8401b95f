#pragma once
// PLMFileTransferDelegate: one transfer's connection events, progress and final result; and
// PLMFileTransferEntityLengthRequest, the HEAD request that asks for a download's length when
// its response announces none.
//
// Events arrive on the HTTP client's worker, one at a time; abort and reset come from the main
// thread. A response body that is kept (an error's, an upload's) is kept up to 1 MiB, cut on a
// character boundary, and the result says when it was cut ("bodyTruncated" in an error object,
// "responseTruncated" in an upload's success). Every way out (finish, failure, target failure,
// cancel) is claimed once, so the
// final result is sent at most once and a cancelled transfer sends nothing more. The download
// body goes to a temporary file beside the target; the target is replaced by a rename when the
// download succeeds and is never touched otherwise.

#include "pelmora/json.h"
#include "platform/file_manager.h"
#include "platform/http_client.h"
#include "pelmora/url.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pelmora {

class PLMFileTransfer;
class PLMFileTransferDelegate;

class PLMFileTransferEntityLengthRequest final : public HttpConnectionDelegate {
 public:
  // Sends a HEAD request for `originalRequest` with "Accept-Encoding: identity" at once.
  static std::shared_ptr<PLMFileTransferEntityLengthRequest> initWithOriginalRequest(
      HttpClient& client, const HttpRequest& originalRequest, const std::shared_ptr<PLMFileTransferDelegate>& andDelegate);

  void didReceiveResponse(const HttpResponse& response) override;
  void cancel();

 private:
  std::shared_ptr<HttpConnection> connection_;
  std::weak_ptr<PLMFileTransferDelegate> originalDelegate_;
};

class PLMFileTransferDelegate final : public HttpConnectionDelegate,
                                      public std::enable_shared_from_this<PLMFileTransferDelegate> {
 public:
  PLMFileTransferDelegate() = default;
  ~PLMFileTransferDelegate() override;

  // Set before the connection starts.
  std::shared_ptr<PLMFileTransfer> command;
  int direction = 0;
  std::optional<std::string> callbackId;
  std::string objectId;
  std::string source;
  std::string target;
  std::optional<Url> targetURL;
  bool trustAllHosts = false;
  std::shared_ptr<HttpConnection> connection;
  HttpRequest request;  // what was sent, for the HEAD request
  std::uint64_t backgroundTaskID = 0;

  // Connection events.
  void didSendBodyData(std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                       std::int64_t totalBytesExpectedToWrite) override;
  void didReceiveResponse(const HttpResponse& response) override;
  void didReceiveData(const std::uint8_t* data, std::size_t length) override;
  void didFinishLoading() override;
  void didFailWithError(const HttpError& error) override;

  // Stops the transfer silently: true when this call ended it (false when it had ended).
  bool cancelTransfer();
  // Stops the transfer and reports a target failure (code 1, IOError).
  void cancelTransferWithError(const std::string& errorMessage);
  // The download target as the file service confines it (below its file system's root, a
  // final link taken as itself, as a rename replaces it); none when no file system holds it
  // (or refuses it).
  std::optional<ItemPath> targetFilePath() const;
  void updateBytesExpected(std::int64_t expected);
  void updateProgress();

  int responseCode() const { return responseCode_.load(); }
  std::int64_t bytesTransfered() const { return bytesTransfered_.load(); }
  // The temporary file being written, or "" (for tests).
  std::string temporaryFilePath() const;

 private:
  // True for the one caller that ends the transfer.
  bool claimEnd() { return !ended_.exchange(true); }
  // Ends the background time and leaves the table.
  void leave();
  // Removes the temporary download file, if this transfer made one.
  void removeTemporaryFile();
  bool prepareTarget(std::string& failure);
  // The kept response body as text, and whether it is shorter than what arrived: past the cap
  // of PLMFileTransfer::kMaximumResponseBody, or, when `mayEndMidCharacter`, by an incomplete
  // character at its end.
  struct ResponseText {
    std::optional<std::string> text;
    bool truncated = false;
  };
  ResponseText decodedResponse(bool latin1Fallback, bool mayEndMidCharacter) const;

  std::atomic<bool> ended_{false};
  std::atomic<int> responseCode_{0};
  std::atomic<std::int64_t> bytesTransfered_{0};
  std::atomic<std::int64_t> bytesExpected_{0};
  std::atomic<bool> lengthRequestRunning_{false};
  // Made on the HTTP worker, cancelled from the main thread by abort and reset: both under the
  // lock, and none is made once the transfer has ended.
  mutable std::mutex lengthRequestLock_;
  std::shared_ptr<PLMFileTransferEntityLengthRequest> entityLengthRequest_;
  HttpHeaderFields responseHeaders_;
  std::string mimeType_;

  // Guards the temporary file and the kept response bytes against a cancel from another
  // thread. Never held while the table lock is taken.
  mutable std::mutex bodyLock_;
  std::string temporaryPath_;
  std::optional<ItemPath> temporaryItem_;
  std::optional<ItemPath> targetItem_;
  bool writingTarget_ = false;
  Bytes responseData_;  // at most PLMFileTransfer::kMaximumResponseBody bytes
  bool responseCut_ = false;  // bytes past the cap arrived and were dropped
};

}  // namespace pelmora
