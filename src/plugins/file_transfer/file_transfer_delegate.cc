/*
 * Carries one transfer from its connection's events to its final result. A download's 2xx body is
 * appended to a temporary file beside the target and renamed over it at the end; other bodies are
 * kept in memory, up to a limit, for the result. Events, aborts and resets can meet on different
 * threads, so an ending must first win claimEnd(), and a loser sends nothing. bodyLock_ guards the
 * body and the temporary file, and lengthRequestLock_ guards the side request for an unknown
 * length.
 */
#include "plugins/file_transfer/file_transfer_delegate.h"

#include "base/log.h"
#include "base/text.h"
#include "pelmora/command_delegate.h"
#include "pelmora/plugin_result.h"
#include "platform/application.h"
#include "platform/file_manager.h"
#include "platform/platform.h"
#include "plugins/file/file.h"
#include "plugins/file_transfer/file_transfer.h"
#include "plugins/file_transfer/response_text.h"

#include <fmt/format.h>

#include <random>

namespace pelmora {

namespace {

constexpr auto kOK = PLMCommandStatus::OK;
constexpr auto kError = PLMCommandStatus::Error;
constexpr auto kIOError = PLMCommandStatus::IOError;

// Null when the plugin, its command delegate or the file manager is missing. The destructor can
// get here with no plugin set.
FileManager* fileManagerOf(const std::shared_ptr<PLMFileTransfer>& plugin) {
  auto delegate = plugin ? plugin->commandDelegate() : nullptr;
  return delegate ? delegate->platform().fileManager : nullptr;
}

Application* applicationOf(const std::shared_ptr<PLMFileTransfer>& plugin) {
  auto delegate = plugin ? plugin->commandDelegate() : nullptr;
  return delegate ? delegate->platform().application : nullptr;
}

// "/docs/a.pdf" gives "/docs", while "/a.pdf" gives "/" instead of an empty string. A path without
// a slash gives "/" as well.
std::string parentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One generator serves all transfers, whatever thread they run on, hence the lock. The number is
// padded to sixteen hex digits: 255 gives "00000000000000ff".
std::string randomSuffix() {
  static std::mutex lock;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard guard(lock);
  return fmt::format("{:016x}", generator());
}

Json headersObject(const HttpHeaderFields& fields) {
  Json object = Json::object();
  for (const auto& [name, value] : fields) object[name] = value;
  return object;
}

}  // namespace

// HEAD request ---------------------------------------------------------------------------------

std::shared_ptr<PLMFileTransferEntityLengthRequest> PLMFileTransferEntityLengthRequest::initWithOriginalRequest(
    HttpClient& client, const HttpRequest& originalRequest, const std::shared_ptr<PLMFileTransferDelegate>& andDelegate) {
  // Repeats the transfer's request as a HEAD to learn the body's length. The request body is taken
  // off, and Accept-Encoding becomes identity because a compressed length would not describe the
  // plain content. The transfer is held weakly, so a pending length request does not keep it
  // alive.
  auto self = std::make_shared<PLMFileTransferEntityLengthRequest>();
  self->originalDelegate_ = andDelegate;
  HttpRequest head = originalRequest;
  head.method = "HEAD";
  head.headOnly = true;
  head.bodySource = nullptr;
  head.bodyLength = 0;
  std::erase_if(head.headers, [](const auto& field) { return lowercased(field.first) == "accept-encoding"; });
  head.headers.emplace_back("Accept-Encoding", "identity");
  self->connection_ = client.createConnection(std::move(head), self);
  self->connection_->start();
  return self;
}

void PLMFileTransferEntityLengthRequest::didReceiveResponse(const HttpResponse& response) {
  if (auto delegate = originalDelegate_.lock()) delegate->updateBytesExpected(response.expectedContentLength);
}

void PLMFileTransferEntityLengthRequest::cancel() {
  if (connection_) connection_->cancel();
}

// The transfer ----------------------------------------------------------------------------------

PLMFileTransferDelegate::~PLMFileTransferDelegate() {
  // A transfer dropped without an ending (its client went away) leaves no temporary file.
  removeTemporaryFile();
}

std::string PLMFileTransferDelegate::temporaryFilePath() const {
  std::lock_guard guard(bodyLock_);
  return temporaryPath_;
}

std::optional<ItemPath> PLMFileTransferDelegate::targetFilePath() const {
  std::shared_ptr<PLMFile> file = command ? command->filePlugin() : nullptr;
  if (!file) return std::nullopt;
  // The file service maps "file:" URLs through the file system that holds their path and parses
  // everything else as a file-system URL; its file systems refuse paths that leave their root,
  // and every operation on the answer resolves it again below that root.
  std::optional<PLMFilesystemURL> url = file->fileSystemURLforArg(target);
  if (!url || !url->fileSystemName()) return std::nullopt;
  // With Keep, a link at the end of the path stands for itself, so a download replaces the link
  // and not the file it leads to.
  return file->itemPathForURL(*url, FinalLink::Keep);
}

void PLMFileTransferDelegate::didSendBodyData(std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                                              std::int64_t totalBytesExpectedToWrite) {
  if (ended_.load()) return;
  if (direction == PLMTransferDirectionUpload) {
    PLMPluginResult result = PLMPluginResult::resultWithStatusMessageAsDictionary(
        kOK, Json{{"lengthComputable", true}, {"loaded", totalBytesWritten}, {"total", totalBytesExpectedToWrite}});
    result.setKeepCallbackAsBool(true);
    command->send(result, callbackId);
  }
  bytesTransfered_ = totalBytesWritten;
}

bool PLMFileTransferDelegate::prepareTarget(std::string& failure) {
  // True means only that nothing failed: after a cancel in the meantime the new file is removed
  // again and writingTarget_ stays false. On false, failure holds the text for the page and no
  // temporary file remains.
  const std::optional<ItemPath> target = targetFilePath();
  FileManager* files = fileManagerOf(command);
  if (!target || !files) {
    failure = "Could not create target file";
    return false;
  }
  if (FileResult<ItemAttributes> existing = files->attributesOfItem(*target);
      existing.ok() && existing.value->type != ItemType::Regular && existing.value->type != ItemType::SymbolicLink) {
    // A directory or a device at the target is never replaced.
    failure = "Could not create target file";
    return false;
  }
  const std::string& path = target->path;
  // For "/docs/a.pdf" the folder is "/docs", made with its missing parents, and the temporary file
  // is named like "/docs/.a.pdf.download-00000000000000ff". A link as the folder's last part is
  // followed, unlike one at the target.
  ItemPath folder = *target;
  folder.path = parentOf(path);
  folder.finalLink = FinalLink::Follow;
  if (FileStatus made = files->createDirectory(folder, IntermediateDirectories::Create); !made) {
    failure = fmt::format("Could not create path to save downloaded file: {}", made.description());
    return false;
  }
  // The body goes beside the target (same directory, so the final rename is one step) under a
  // hidden name that no other transfer picks; a link put at that name is acted on as itself.
  std::optional<ItemPath> temporary;
  FileStatus created;
  // Only a name that is already taken is worth another try with a new suffix. Other errors end the
  // loop at once, and eight taken names fail the transfer.
  for (int attempt = 0; attempt < 8; ++attempt) {
    temporary = folder.child(fmt::format(".{}.download-{}", nameOf(path), randomSuffix()));
    created = files->createFile(*temporary);
    if (created || !created.is(std::errc::file_exists)) break;
  }
  if (!created) {
    failure = "Could not create target file";
    return false;
  }
  // cancelTransfer() claims the end before it takes this lock to clean up. So either the claim is
  // seen here and the new file is removed, or the fields below are set first and
  // removeTemporaryFile() finds them.
  std::unique_lock guard(bodyLock_);
  if (ended_.load()) {
    // Cancelled while the file was being made, and the cancel has cleaned up already: this
    // file is no one's but ours.
    guard.unlock();
    files->removeItem(*temporary);
    return true;
  }
  targetItem_ = *target;
  temporaryItem_ = *temporary;
  temporaryPath_ = temporary->path;
  writingTarget_ = true;
  return true;
}

void PLMFileTransferDelegate::didReceiveResponse(const HttpResponse& response) {
  if (ended_.load()) return;
  mimeType_ = response.mimeType;
  if (response.isHTTP) {
    responseCode_ = response.statusCode;
    bytesExpected_ = response.expectedContentLength;
    responseHeaders_ = response.headers;
    if (direction == PLMTransferDirectionDownload && response.statusCode == 200 && response.expectedContentLength == -1) {
      if (HttpClient* client = command->httpClient()) {
        // Asked of the request as it stands after redirects: the original URL may answer for
        // something else (or redirect a HEAD elsewhere).
        HttpRequest current = request;
        if (!response.url.empty()) current.url = response.url;
        std::lock_guard guard(lengthRequestLock_);
        // A cancel that came first has taken the lock already or will find this request.
        if (!ended_.load()) {
          // Set before the request starts, since updateProgress() sends nothing while the total is
          // unknown and this flag is up.
          lengthRequestRunning_ = true;
          entityLengthRequest_ =
              PLMFileTransferEntityLengthRequest::initWithOriginalRequest(*client, current, shared_from_this());
        }
      }
    }
  } else {
    // A local file has no HTTP status. Taking it as 200 sends it down the same path as a
    // successful download, target and final rename included.
    responseCode_ = 200;
    bytesExpected_ = response.expectedContentLength;
  }
  // An abort while the length was asked for has answered the page already: no target is made.
  if (ended_.load()) return;
  const int status = responseCode_.load();
  // Other bodies, such as the page sent with a 404, stay in memory and go into the error object.
  if (direction == PLMTransferDirectionDownload && status >= 200 && status <= 299) {
    std::string failure;
    if (!prepareTarget(failure)) cancelTransferWithError(failure);
  }
}

void PLMFileTransferDelegate::didReceiveData(const std::uint8_t* data, std::size_t length) {
  // A failure is carried out of the locked block because cancelTransferWithError() leads to
  // removeTemporaryFile(), which takes bodyLock_ itself.
  std::optional<std::string> failure;
  {
    std::lock_guard guard(bodyLock_);
    if (ended_.load()) return;
    bytesTransfered_ += static_cast<std::int64_t>(length);
    if (writingTarget_) {
      FileManager* files = fileManagerOf(command);
      if (!files) {
        failure = "Could not open target file for writing";
      } else if (FileResult<std::uint64_t> written =
                     files->writeFile(*temporaryItem_, Bytes(std::vector<std::uint8_t>(data, data + length)), FileManager::WriteMode::Append);
                 !written.ok()) {
        failure = fmt::format("Could not write to target file: {}", written.status.description());
      }
    } else {
      // The stored size never passes the limit, so the subtraction cannot wrap. With 1048000 of
      // 1048576 bytes held, a piece of 1000 finds room for 576; the other 424 are dropped and
      // responseCut_ records it.
      const std::size_t room = PLMFileTransfer::kMaximumResponseBody - responseData_.size();
      responseData_.insert(responseData_.end(), data, data + std::min(room, length));
      if (length > room) responseCut_ = true;
    }
  }
  if (failure) return cancelTransferWithError(*failure);
  updateProgress();
}

void PLMFileTransferDelegate::updateBytesExpected(std::int64_t expected) {
  bytesExpected_ = expected;
  // The length has been answered; progress now follows the rules for a known or unknown one.
  updateProgress();
}

void PLMFileTransferDelegate::updateProgress() {
  if (direction != PLMTransferDirectionDownload || ended_.load()) return;
  const std::int64_t expected = bytesExpected_.load();
  // Held back while a length request may still supply the total. Without such a request, an
  // unknown total is reported as -1 with lengthComputable false.
  if (expected == -1 && lengthRequestRunning_.load()) return;
  PLMPluginResult result = PLMPluginResult::resultWithStatusMessageAsDictionary(
      kOK, Json{{"lengthComputable", expected != -1}, {"loaded", bytesTransfered_.load()}, {"total", expected}});
  result.setKeepCallbackAsBool(true);
  command->send(result, callbackId);
}

PLMFileTransferDelegate::ResponseText PLMFileTransferDelegate::decodedResponse(bool latin1Fallback,
                                                                              bool mayEndMidCharacter) const {
  std::lock_guard guard(bodyLock_);
  // A complete body is decoded as it is. One cut at the limit, or possibly stopped inside a
  // character, goes through decodeCut(), and counts as truncated if bytes were dropped for either
  // reason.
  if (!responseCut_ && !mayEndMidCharacter) return ResponseText{response_text::decode(responseData_, latin1Fallback), false};
  response_text::CutText cut = response_text::decodeCut(responseData_, latin1Fallback);
  return ResponseText{std::move(cut.text), responseCut_ || cut.shortened};
}

void PLMFileTransferDelegate::didFinishLoading() {
  if (ended_.load()) return;
  const int status = responseCode_.load();
  logf("File Transfer Finished with response code {}", status);
  if (lengthRequestRunning_.exchange(false)) {
    std::lock_guard guard(lengthRequestLock_);
    if (entityLengthRequest_) entityLengthRequest_->cancel();
  }

  std::optional<PLMPluginResult> result;
  if (direction == PLMTransferDirectionUpload) {
    if (!claimEnd()) return;
    const ResponseText response = decodedResponse(true, false);
    if (status < 200 || status > 299) {
      result = PLMPluginResult::resultWithStatusMessageAsDictionary(
          kError, PLMFileTransfer::createFileTransferError(PLMFileTransferErrorConnection, source, target, status,
                                                           response.text, response.truncated));
    } else {
      Json success = Json::object();
      if (response.text) {
        success["response"] = *response.text;
        if (response.truncated) success["responseTruncated"] = true;
        success["headers"] = headersObject(responseHeaders_);
      }
      success["bytesSent"] = bytesTransfered_.load();
      success["responseCode"] = status;
      result = PLMPluginResult::resultWithStatusMessageAsDictionary(kOK, std::move(success));
    }
  } else {
    std::unique_lock guard(bodyLock_);
    if (writingTarget_) {
      // Claimed under the lock: an abort or reset that came first removes the temporary file
      // and the old target stays; one that comes later finds the download complete.
      if (!claimEnd()) return;
      FileManager* files = fileManagerOf(command);
      FileStatus moved = files ? files->moveItem(*temporaryItem_, *targetItem_, FileManager::ExistingTarget::Replace)
                               : FileStatus::failure(EIO, "rename", temporaryPath_);
      // Removed right away when the rename fails, because the fields naming the file are cleared
      // next and no later clean-up could find it.
      if (!moved && files) files->removeItem(*temporaryItem_);
      temporaryPath_.clear();
      temporaryItem_.reset();
      writingTarget_ = false;
      guard.unlock();
      if (!moved) {
        const std::string message = fmt::format("Could not create target file: {}", moved.description());
        Json object = PLMFileTransfer::createFileTransferError(PLMFileTransferErrorFileNotFound, source, target,
                                                               status, message);
        logf("File Transfer Error: {}", message);
        result = PLMPluginResult::resultWithStatusMessageAsDictionary(kIOError, std::move(object));
      } else {
        // The entry is asked for only after the rename, when the file is in place. Without one the
        // page still gets OK, with an empty object.
        std::shared_ptr<PLMFile> file = command->filePlugin();
        std::optional<Json> entry = file && targetURL ? file->makeEntryForURL(*targetURL) : std::nullopt;
        result = PLMPluginResult::resultWithStatusMessageAsDictionary(kOK, entry ? *entry : Json::object());
      }
    } else {
      guard.unlock();
      if (!claimEnd()) return;
      const ResponseText response = decodedResponse(true, false);
      // A 404 gives code 1, a 304 gives code 5, and other statuses, such as 500, give code 3.
      const int code = status == 404   ? PLMFileTransferErrorFileNotFound
                       : status == 304 ? PLMFileTransferErrorNotModified
                                       : PLMFileTransferErrorConnection;
      result = PLMPluginResult::resultWithStatusMessageAsDictionary(
          kError, PLMFileTransfer::createFileTransferError(code, source, target, status, response.text, response.truncated));
    }
  }
  // Out of the table before the page hears of the end, so that the page sees a finished
  // transfer gone.
  leave();
  command->send(*result, callbackId);
}

void PLMFileTransferDelegate::didFailWithError(const HttpError& error) {
  if (ended_.load()) return;
  // The connection may have ended inside a character: the body up to it is kept.
  const ResponseText response = decodedResponse(false, true);
  Json object = PLMFileTransfer::createFileTransferError(PLMFileTransferErrorConnection, source, target,
                                                         responseCode_.load(), response.text, response.truncated);
  logf("File Transfer Error: {}", error.description);
  if (!cancelTransfer()) return;
  command->send(PLMPluginResult::resultWithStatusMessageAsDictionary(kError, std::move(object)), callbackId);
}

void PLMFileTransferDelegate::cancelTransferWithError(const std::string& errorMessage) {
  // Serves failures to make or write the target, not those of the connection. The message takes
  // the place of a response body, and the page gets kIOError with code 1.
  if (ended_.load()) return;
  Json object = PLMFileTransfer::createFileTransferError(PLMFileTransferErrorFileNotFound, source, target,
                                                         responseCode_.load(), errorMessage);
  logf("File Transfer Error: {}", errorMessage);
  if (!cancelTransfer()) return;
  command->send(PLMPluginResult::resultWithStatusMessageAsDictionary(kIOError, std::move(object)), callbackId);
}

bool PLMFileTransferDelegate::cancelTransfer() {
  // Sends nothing itself: a caller that gets true sends its own result, or none on a reset. The
  // end is claimed before the connection is cancelled, so that an event caused by the cancel finds
  // ended_ set and is ignored.
  if (!claimEnd()) return false;
  if (connection) connection->cancel();
  std::shared_ptr<PLMFileTransferEntityLengthRequest> lengthRequest;
  {
    std::lock_guard guard(lengthRequestLock_);
    // didReceiveResponse() tests ended_ under this same lock, so after the claim above it either
    // starts no length request or has stored the one found here.
    lengthRequest = entityLengthRequest_;
  }
  if (lengthRequest) lengthRequest->cancel();
  leave();
  removeTemporaryFile();
  return true;
}

void PLMFileTransferDelegate::leave() {
  command->removeActiveTransfer(objectId, this);
  // An id of 0 means that no background task is held. It is put back to 0 so that the task is not
  // ended twice.
  if (backgroundTaskID != 0) {
    if (Application* application = applicationOf(command)) application->endBackgroundTask(backgroundTaskID);
    backgroundTaskID = 0;
  }
}

void PLMFileTransferDelegate::removeTemporaryFile() {
  std::lock_guard guard(bodyLock_);
  // Can run twice, from a cancel and again from the destructor; resetting temporaryItem_ makes the
  // second run do nothing. A finished download has reset it already, so the file now at the target
  // is not touched.
  writingTarget_ = false;
  if (!temporaryItem_) return;
  if (FileManager* files = fileManagerOf(command)) files->removeItem(*temporaryItem_);
  temporaryPath_.clear();
  temporaryItem_.reset();
}

}  // namespace pelmora
