/*
 * Turns the page's upload, download and abort commands into running transfers. upload() and
 * download() check their arguments, open a local source where there is one, build the request and
 * pass it with a PLMFileTransferDelegate to startTransfer(), which makes the connection, enters
 * the transfer in activeTransfers_ and starts it. From then on the delegate receives the
 * connection's events, answers the page and takes itself out of the table. abort() and onReset()
 * find transfers through that table and let its lock go before they cancel one.
 */
#include "plugins/file_transfer/file_transfer.h"

#include "base/log.h"
#include "pelmora/base64.h"
#include "pelmora/command_delegate.h"
#include "pelmora/plugin_result.h"
#include "pelmora/url.h"
#include "platform/application.h"
#include "platform/file_manager.h"
#include "platform/platform.h"
#include "plugins/file/file.h"
#include "plugins/file/filesystem_url.h"
#include "plugins/file_transfer/file_source_connection.h"
#include "plugins/file_transfer/file_transfer_delegate.h"
#include "plugins/file_transfer/multipart_body.h"
#include "plugins/file_transfer/request_headers.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace pelmora {

namespace {

constexpr auto kError = PLMCommandStatus::Error;
constexpr auto kIOError = PLMCommandStatus::IOError;

// Gives none for a value that is not a string, so the number 5 is treated like no value at all. An
// empty string is still a value, which is why an empty transfer id passes the callers' checks.
std::optional<std::string> textAt(const PLMInvokedUrlCommand& command, std::size_t index) {
  Json value = command.argumentAtIndex(index);
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

std::string textAt(const PLMInvokedUrlCommand& command, std::size_t index, const std::string& fallback) {
  return textAt(command, index).value_or(fallback);
}

// Numbers count as flags: 0 is false, 1 and 0.5 are true. A string such as "true" is neither kind
// and gives the fallback.
bool boolAt(const PLMInvokedUrlCommand& command, std::size_t index, bool fallback) {
  Json value = command.argumentAtIndex(index);
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  return fallback;
}

// A server URL the client can send to: an absolute http or https URL (a "file:" source too for
// a download).
std::optional<Url> serverURL(const std::string& text, bool allowFile) {
  std::optional<Url> url = Url::parse(text);
  if (!url || !url->hasScheme()) return std::nullopt;
  const std::string scheme = url->schemeLowercased().value_or("");
  if (scheme == "http" || scheme == "https") return url->host() ? url : std::nullopt;
  if (allowFile && scheme == "file") return url;
  return std::nullopt;
}

// Skips a slash that follows one already kept: "/a//b///c" becomes "/a/b/c". Dot parts and a
// single trailing slash stay.
std::string collapsedSlashes(const std::string& path) {
  std::string collapsed;
  collapsed.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !collapsed.empty() && collapsed.back() == '/') continue;
    collapsed.push_back(c);
  }
  return collapsed;
}

// The characters of the Base64 alphabet only, so that line breaks and other noise in inline
// data are skipped rather than refused.
std::string base64Alphabet(std::string_view text) {
  // Padding is not in the kept set, so it is dropped with the noise and made anew from the count:
  // "QU I=" keeps "QUI", three characters, and gets one "=" back. With nothing kept the result is
  // empty.
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/') {
      kept.push_back(c);
    }
  }
  while (kept.size() % 4 != 0) kept.push_back('=');
  return kept;
}

}  // namespace

PLMFileTransfer::PLMFileTransfer(const std::shared_ptr<PLMWebViewEngineProtocol>& engine) : PLMPlugin(engine) {
  registerAction("upload", &PLMFileTransfer::upload);
  registerAction("download", &PLMFileTransfer::download);
  registerAction("abort", &PLMFileTransfer::abort);
}

PLMFileTransfer::~PLMFileTransfer() = default;

void PLMFileTransfer::pluginInitialize() {
  std::lock_guard guard(activeTransfersLock_);
  activeTransfers_.clear();
}

// Transfers are cancelled before the base class is disposed of, because cancelling still reaches
// the file manager and the application through commandDelegate().
void PLMFileTransfer::dispose() {
  onReset();
  PLMPlugin::dispose();
}

// Errors ------------------------------------------------------------------------------------

Json PLMFileTransfer::createFileTransferError(int code, const std::optional<std::string>& source,
                                              const std::optional<std::string>& target) {
  Json error = Json::object();
  error["code"] = code;
  if (source) error["source"] = *source;
  if (target) error["target"] = *target;
  logf("FileTransferError {}", error.dump());
  return error;
}

// This form writes http_status in every case; callers in this class pass 0 for a request that was
// never sent. bodyTruncated appears only together with a body.
Json PLMFileTransfer::createFileTransferError(int code, const std::optional<std::string>& source,
                                              const std::optional<std::string>& target, int httpStatus,
                                              const std::optional<std::string>& body, bool bodyTruncated) {
  Json error = Json::object();
  error["code"] = code;
  if (source) error["source"] = *source;
  if (target) error["target"] = *target;
  error["http_status"] = httpStatus;
  if (body) error["body"] = *body;
  if (body && bodyTruncated) error["bodyTruncated"] = true;
  logf("FileTransferError {}", error.dump());
  return error;
}

// Shared pieces -----------------------------------------------------------------------------

void PLMFileTransfer::send(const PLMPluginResult& result, const std::optional<std::string>& callbackId) const {
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, callbackId);
}

std::shared_ptr<PLMFile> PLMFileTransfer::filePlugin() const {
  auto delegate = commandDelegate();
  return delegate ? std::dynamic_pointer_cast<PLMFile>(delegate->getCommandInstance("File")) : nullptr;
}

HttpClient* PLMFileTransfer::httpClient() const {
  auto delegate = commandDelegate();
  return delegate ? delegate->platform().httpClient : nullptr;
}

void PLMFileTransfer::applyRequestHeaders(const Json& headers, RequestHeaders& request) const {
  request.setValue("XMLHttpRequest", "X-Requested-With");
  if (auto delegate = commandDelegate()) {
    const std::string userAgent = delegate->userAgent();
    if (!userAgent.empty()) request.setValue(userAgent, "User-Agent");
  }
  if (!headers.is_object()) return;
  for (const auto& [name, given] : headers.items()) {
    const Json value = given.is_null() ? Json("null") : given;
    // The name is cleared once and then added to for each element, so {"Accept": ["a", "b"]}
    // replaces an earlier Accept with a and b, and a page field takes the place of a default set
    // above. An empty list leaves the field out, and an element without a string value is skipped.
    request.remove(name);
    const Json list = value.is_array() ? value : Json::array({value});
    for (const Json& element : list) {
      if (std::optional<std::string> text = multipart::stringValue(element)) request.addValue(*text, name);
    }
  }
}

void PLMFileTransfer::refuseRequest(const std::optional<std::string>& callbackId, const std::string& source,
                                    const std::string& target, const std::string& problem) const {
  logf("File Transfer Error: {}", problem);
  send(PLMPluginResult::resultWithStatusMessageAsDictionary(
           kError, createFileTransferError(PLMFileTransferErrorInvalidURL, source, target, 0, problem)),
       callbackId);
}

std::size_t PLMFileTransfer::activeTransferCount() const {
  std::lock_guard guard(activeTransfersLock_);
  return activeTransfers_.size();
}

void PLMFileTransfer::removeActiveTransfer(const std::string& objectId, const PLMFileTransferDelegate* transfer) {
  std::lock_guard guard(activeTransfersLock_);
  // A later transfer that took over the id stays in the table.
  auto found = activeTransfers_.find(objectId);
  if (found != activeTransfers_.end() && found->second.get() == transfer) activeTransfers_.erase(found);
}

FileResult<std::shared_ptr<ReadableFile>> PLMFileTransfer::openLocalSource(const std::string& path) const {
  using Result = FileResult<std::shared_ptr<ReadableFile>>;
  auto delegate = commandDelegate();
  FileManager* files = delegate ? delegate->platform().fileManager : nullptr;
  if (!files) return Result::failed(FileStatus::failure(EIO, "open", path));
  // The path is cleaned as text, without asking the disk: "/a/./b/../c" becomes "/a/c" before the
  // file service is asked which file system holds it.
  const std::string cleaned = std::filesystem::path(path).lexically_normal().string();
  // A path held by a file system is opened through that file system's URL, which confines it below
  // the root. The plain open at the end serves paths that none holds, or a host without the file
  // service.
  if (std::shared_ptr<PLMFile> file = filePlugin()) {
    if (std::optional<PLMFilesystemURL> url = file->fileSystemURLforLocalPath(cleaned)) {
      return file->openForReading(*url, KernelFiles::Refuse);
    }
  }
  return files->openFileForReading(cleaned, KernelFiles::Refuse);
}

// Last step of both directions. The request copy, the connection, the background task and the
// table entry must be in place before start(), because the delegate's handlers use them and events
// may come at once, on this thread or another. When no connection can be made, the page gets code
// 3 and there is nothing to undo, as nothing has been registered yet.
void PLMFileTransfer::startTransfer(const std::shared_ptr<PLMFileTransferDelegate>& transfer, HttpRequest request,
                                    bool startInBackground, std::shared_ptr<HttpConnection> connection) {
  auto delegate = commandDelegate();
  HttpClient* client = httpClient();
  // The transfer keeps a copy because the original is moved into the connection;
  // didReceiveResponse() builds its HEAD request from this copy.
  transfer->request = request;
  // A "file:" download brings its own connection and so needs no HTTP client. The command delegate
  // is needed either way, for the platform and the background queue.
  if ((!client && !connection) || !delegate) {
    send(PLMPluginResult::resultWithStatusMessageAsDictionary(
             kError, createFileTransferError(PLMFileTransferErrorConnection, transfer->source, transfer->target, 0,
                                             std::nullopt)),
         transfer->callbackId);
    return;
  }
  transfer->connection = connection ? std::move(connection) : client->createConnection(std::move(request), transfer);
  if (Application* application = delegate->platform().application) {
    transfer->backgroundTaskID = application->beginBackgroundTask();
  }
  {
    std::lock_guard guard(activeTransfersLock_);
    // Entered before start(), so that leave() finds the entry to erase and an abort finds the
    // transfer to cancel. If it were entered afterwards, a transfer that ended at once would stay
    // in the table.
    activeTransfers_[transfer->objectId] = transfer;
  }
  if (startInBackground) {
    // The background job holds the connection by its own pointer, so the connection lives at least
    // until start() returns.
    std::shared_ptr<HttpConnection> connection = transfer->connection;
    delegate->runInBackground([connection] { connection->start(); });
  } else {
    transfer->connection->start();
  }
}

// Upload ------------------------------------------------------------------------------------

void PLMFileTransfer::upload(const PLMInvokedUrlCommand& command) {
  // This method only finds the bytes; uploadData() reads the remaining arguments from the same
  // command and sends them. Sources are tried in order: inline data, a file-system URL, an
  // absolute path, a "file:" URL. One that fits none of these gives code 1.
  const std::string source = textAt(command, 0, "");
  const std::string server = textAt(command, 1, "");
  auto refuse = [&](int code) {
    send(PLMPluginResult::resultWithStatusMessageAsDictionary(kError, createFileTransferError(code, source, server)),
         command.callbackId());
  };
  // Checked before a source is opened. uploadData() depends on it, as it dereferences the same
  // argument without another test.
  if (!textAt(command, 9)) {
    logLine("File Transfer Error: a transfer needs an id");
    return refuse(PLMFileTransferErrorInvalidURL);
  }

  // Inline data.
  if (source.starts_with("data:") && source.find("base64") != std::string::npos) {
    // The data starts after the first comma: "data:text/plain;base64,QUI=" leaves "QUI=", which
    // decodes to the two bytes "AB".
    const auto comma = source.find(',');
    if (comma == std::string::npos) return refuse(PLMFileTransferErrorInvalidURL);
    std::optional<std::vector<std::uint8_t>> decoded =
        base64Decode(base64Alphabet(std::string_view(source).substr(comma + 1)));
    // Data that does not decode gives no bytes; the server URL is checked before that is told.
    if (!decoded) return uploadData(command, std::nullopt);
    auto bytes = std::make_shared<const Bytes>(std::move(*decoded));
    return uploadData(command, UploadData{bytes, nullptr, bytes->size()});
  }

  std::shared_ptr<PLMFile> file = filePlugin();
  std::optional<FileResult<std::shared_ptr<ReadableFile>>> opened;
  const PLMFilesystemURL fileSystemURL = PLMFilesystemURL::fileSystemURLWithString(source);
  if (file && fileSystemURL.fileSystemName() && file->filesystemForURL(fileSystemURL)) {
    if (*fileSystemURL.fileSystemName() == "assets-library") {
      // Photo library items have no readable local path; their bytes come from their file system.
      std::weak_ptr<PLMFileTransfer> weakSelf = weak_from_this();
      // The bytes come through a callback, so upload() returns here and the rest happens there.
      // The lambda copies what it needs and holds the plugin weakly: if the plugin is gone by
      // then, nothing is uploaded and no answer is sent.
      file->filesystemForURL(fileSystemURL)
          ->readFileAtURL(fileSystemURL, 0, -1,
                          [weakSelf, command, source, server](std::optional<Bytes> data, std::optional<std::string>,
                                                               std::int32_t error) {
                            auto self = weakSelf.lock();
                            if (!self) return;
                            if (error != 0 || !data) {
                              self->send(PLMPluginResult::resultWithStatusMessageAsDictionary(
                                             kError, createFileTransferError(PLMFileTransferErrorFileNotFound, source, server)),
                                         command.callbackId());
                              return;
                            }
                            auto bytes = std::make_shared<const Bytes>(std::move(*data));
                            self->uploadData(command, UploadData{bytes, nullptr, bytes->size()});
                          });
      return;
    }
    // Read as the file service reads it: a link inside its root is followed, one out is not.
    opened = file->openForReading(fileSystemURL, KernelFiles::Refuse);
  } else if (source.starts_with("/")) {
    opened = openLocalSource(source);
  } else if (std::optional<Url> url = Url::parse(source); url && url->isFileURL() && !url->path().empty()) {
    opened = openLocalSource(url->path());
  }
  if (!opened) return refuse(PLMFileTransferErrorFileNotFound);
  if (!opened->ok()) {
    logf("Error opening file {}: {}", source, localSourceFailure(opened->status));
    return refuse(PLMFileTransferErrorFileNotFound);
  }
  std::shared_ptr<ReadableFile> opening = std::move(*opened->value);
  const std::uint64_t length = opening->size();
  uploadData(command, UploadData{nullptr, std::move(opening), length});
}

void PLMFileTransfer::uploadData(const PLMInvokedUrlCommand& command, std::optional<UploadData> data) {
  const std::string source = textAt(command, 0, "");
  const std::string server = textAt(command, 1, "");
  const std::string fileKey = textAt(command, 2, "file");
  const std::string fileName = textAt(command, 3, "image.jpg");
  // A value that is not a string, such as a number, passes no MIME type on, rather than falling
  // back to the default.
  const std::optional<std::string> mimeType = command.argumentAtIndex(4, "image/jpeg").is_string()
                                                  ? std::optional<std::string>(textAt(command, 4, "image/jpeg"))
                                                  : std::nullopt;
  const Json parameters = command.argumentAtIndex(5);
  const Json headers = command.argumentAtIndex(8);
  const std::string method = textAt(command, 10, "POST");

  std::optional<Url> url = serverURL(server, false);
  if (!url) {
    logf("File Transfer Error: Invalid server URL {}", server);
    send(PLMPluginResult::resultWithStatusMessageAsDictionary(
             kError, createFileTransferError(PLMFileTransferErrorInvalidURL, source, server)),
         command.callbackId());
    return;
  }
  if (!data) {
    send(PLMPluginResult::resultWithStatusMessageAsDictionary(
             kError, createFileTransferError(PLMFileTransferErrorFileNotFound, source, server)),
         command.callbackId());
    return;
  }

  RequestHeaders fields;
  // Set before the page's headers are applied, so that a "Cookie" among those headers replaces
  // this one instead of being overwritten by it.
  if (parameters.is_object() && parameters.contains("__cookie")) {
    if (std::optional<std::string> cookie = multipart::stringValue(parameters["__cookie"])) {
      fields.setValue(*cookie, "Cookie");
    }
  }
  // A "Content-Type" in the page's headers selects a raw body: the file's bytes alone, without the
  // multipart framing around them.
  const bool multipartUpload = !(headers.is_object() && headers.contains("Content-Type"));
  if (multipartUpload) fields.setValue(std::string("multipart/form-data; boundary=") + multipart::kBoundary, "Content-Type");
  applyRequestHeaders(headers, fields);
  // Nothing the page gives may write lines of its own into the request: part names are quoted
  // in the body; the method, the header fields and the part's MIME type must be sendable.
  std::optional<std::string> problem = problemWithRequest(method, fields.fields());
  if (!problem && multipartUpload && mimeType) problem = problemWithFieldValue("MIME type", *mimeType);
  if (problem) return refuseRequest(command.callbackId(), source, server, *problem);

  std::string before = multipart::beforePart(parameters, fileKey, fileName, mimeType, data->length);
  std::string after = multipart::afterPart();
  if (!multipartUpload) {
    before.clear();
    after.clear();
  }
  // With 180 bytes before the file, 1000 in it and 40 after, the total is 1220; a raw body would
  // give 1000. It is announced as Content-Length and as bodyLength, so it must match what the body
  // source delivers, and it is taken before the pieces are moved into that source.
  const std::uint64_t total = before.size() + data->length + after.size();
  fields.setValue(std::to_string(total), "Content-Length");

  auto delegate = commandDelegate();
  HttpRequest request;
  request.url = url->absoluteString();
  request.method = method;
  request.headers = fields.fields();
  request.trustAllHosts = boolAt(command, 6, false);
  request.bodyLength = total;
  request.bodySource = makeBodySource(std::move(*data), std::move(before), std::move(after));

  auto transfer = std::make_shared<PLMFileTransferDelegate>();
  // The transfer shares ownership of the plugin, so the plugin stays alive while a transfer that
  // may call back into it exists.
  transfer->command = shared_from_this();
  transfer->callbackId = command.callbackId();
  transfer->direction = PLMTransferDirectionUpload;
  transfer->objectId = *textAt(command, 9);
  transfer->source = source;
  transfer->target = server;
  transfer->trustAllHosts = request.trustAllHosts;
  startTransfer(transfer, std::move(request), false);
}

// Download ----------------------------------------------------------------------------------

void PLMFileTransfer::download(const PLMInvokedUrlCommand& command) {
  // Checks run in the order id, target, source URL, header fields, and the first failure answers
  // the page and ends the command. No file is created here; the delegate prepares the target once
  // a 2xx response has come.
  const std::string source = textAt(command, 0, "");
  std::string target = textAt(command, 1, "");
  const std::optional<std::string> objectId = textAt(command, 3);
  if (!objectId) {
    logLine("File Transfer Error: a transfer needs an id");
    send(PLMPluginResult::resultWithStatusMessageAsDictionary(
             kError, createFileTransferError(PLMFileTransferErrorInvalidURL, source, target)),
         command.callbackId());
    return;
  }

  std::shared_ptr<PLMFile> file = filePlugin();
  std::optional<Url> targetURL;
  if (target.starts_with("/")) {
    target = collapsedSlashes(target);
    if (file) {
      if (std::optional<PLMFilesystemURL> mapped = file->fileSystemURLforLocalPath(target)) targetURL = mapped->url();
    }
  } else {
    targetURL = Url::parse(target);
    // Only a "file:" URL or a file-system URL can name a place to write to.
    const bool fileURL = targetURL && targetURL->isFileURL();
    const bool fileSystemURL = PLMFilesystemURL::fileSystemURLWithString(target).fileSystemName().has_value();
    // Answered with kIOError and code 1, as a target that cannot be created later is. A bad source
    // URL gives kError and code 2.
    if (!fileURL && !fileSystemURL) {
      logf("File Transfer Error: Invalid file path or URL {}", target);
      send(PLMPluginResult::resultWithStatusMessageAsDictionary(
               kIOError, createFileTransferError(PLMFileTransferErrorFileNotFound, source, target)),
           command.callbackId());
      return;
    }
  }

  std::optional<Url> url = serverURL(source, true);
  if (!url) {
    logf("File Transfer Error: Invalid server URL {}", source);
    send(PLMPluginResult::resultWithStatusMessageAsDictionary(
             kError, createFileTransferError(PLMFileTransferErrorInvalidURL, source, target)),
         command.callbackId());
    return;
  }

  RequestHeaders fields;
  applyRequestHeaders(command.argumentAtIndex(4), fields);
  if (std::optional<std::string> problem = problemWithRequest("GET", fields.fields())) {
    return refuseRequest(command.callbackId(), source, target, *problem);
  }
  HttpRequest request;
  request.url = url->absoluteString();
  request.headers = fields.fields();
  request.trustAllHosts = boolAt(command, 2, false);

  auto transfer = std::make_shared<PLMFileTransferDelegate>();
  transfer->command = shared_from_this();
  transfer->direction = PLMTransferDirectionDownload;
  transfer->callbackId = command.callbackId();
  transfer->objectId = *objectId;
  transfer->source = source;
  // The target as the page will see it in results: the file-system URL of a local path, or
  // the text given when no file system holds that path.
  transfer->target = targetURL ? targetURL->absoluteString() : target;
  transfer->targetURL = targetURL;
  transfer->trustAllHosts = request.trustAllHosts;
  // A local source is opened here, by the rules every local source follows, and never handed
  // to the HTTP client to open by its path (a FIFO would hold its worker for ever, /dev/zero
  // would never end).
  std::shared_ptr<HttpConnection> fileSource;
  if (url->isFileURL()) {
    // The result of the open is not tested here. A failed one goes into the connection too, which
    // reports it at start, when the transfer is in the table and can end in the usual way.
    fileSource = std::make_shared<FileSourceConnection>(openLocalSource(url->path()), url->absoluteString(), transfer);
  }
  // Started in the background because a local source delivers all its pieces from within start(),
  // which would otherwise hold up the thread running the command.
  startTransfer(transfer, std::move(request), true, std::move(fileSource));
}

// Abort and reset ---------------------------------------------------------------------------

void PLMFileTransfer::abort(const PLMInvokedUrlCommand& command) {
  const std::optional<std::string> objectId = textAt(command, 0);
  if (!objectId) return;
  std::shared_ptr<PLMFileTransferDelegate> transfer;
  {
    std::lock_guard guard(activeTransfersLock_);
    auto found = activeTransfers_.find(*objectId);
    if (found == activeTransfers_.end()) return;
    transfer = found->second;
  }
  // False means that the transfer has already been ended elsewhere, so no abort error is sent on
  // top of that ending. The error goes to the callback of the command that started the transfer,
  // not to the abort command's own.
  if (!transfer->cancelTransfer()) return;
  send(PLMPluginResult::resultWithStatusMessageAsDictionary(
           kError, createFileTransferError(PLMFileTransferErrorAborted, transfer->source, transfer->target)),
       transfer->callbackId);
}

void PLMFileTransfer::onReset() {
  // Takes one entry per round and releases the lock before cancelling, because cancelling erases
  // the entry and an iterator kept across it would be invalid. Each round removes the entry it
  // picked, through leave() or the call below. The page is sent nothing.
  for (;;) {
    std::shared_ptr<PLMFileTransferDelegate> transfer;
    {
      std::lock_guard guard(activeTransfersLock_);
      if (activeTransfers_.empty()) return;
      transfer = activeTransfers_.begin()->second;
    }
    if (!transfer->cancelTransfer()) {
      // Ended by its own connection meanwhile; make sure it is out of the table.
      removeActiveTransfer(transfer->objectId, transfer.get());
    }
  }
}

PLM_REGISTER_PLUGIN_CLASS(PLMFileTransfer);

}  // namespace pelmora
