/*
 * Answers the web view's requests for file-system URLs by turning each into a URLSchemeResponse.
 * Registration installs a handler that passes each request to a background runner, where
 * startLoading checks the scheme and the access rule before it looks for a file system. An item of
 * a local file system becomes a stream over one open file, read piece by piece; any other is read
 * whole through a callback and answered from memory. Refusals and failures go through
 * addCommonHeaders just as successes do.
 */
#include "plugins/file/filesystem_url_protocol.h"

#include "base/log.h"
#include "pelmora/command_delegate.h"
#include "plugins/file/byte_range.h"
#include "plugins/file/file.h"
#include "plugins/file/filesystem_url_access.h"
#include "plugins/file/local_filesystem.h"

#include <fmt/format.h>

namespace pelmora {

namespace {

// Without an allowed origin no cross-origin header is written at all, so a page of another origin
// cannot read the answer through fetch().
void addCommonHeaders(URLSchemeResponse& response, const std::optional<std::string>& allowOrigin) {
  response.headers.emplace_back("Cache-Control", "no-cache");
  response.headers.emplace_back("Accept-Ranges", "bytes");
  if (allowOrigin) {
    response.headers.emplace_back("Access-Control-Allow-Origin", *allowOrigin);
    // fetch() of the app's page sees the range headers too.
    response.headers.emplace_back("Access-Control-Expose-Headers", "Accept-Ranges, Content-Length, Content-Range");
  }
}

// The bytes [first, first + length) of an open file, read as the web view asks.
class FileRangeBody final : public URLSchemeBodyStream {
 public:
  FileRangeBody(std::shared_ptr<ReadableFile> file, std::uint64_t first, std::uint64_t length)
      : file_(std::move(file)), position_(first), end_(first + length) {}
  std::int64_t read(std::uint8_t* buffer, std::size_t length) override {
    // Zero tells the reader that the body is complete, while -1 below reports a failure.
    if (position_ >= end_) return 0;
    // The minimum is taken in 64 bits and is never above `length`, so the cast loses nothing. At
    // position 90 with the end at 100, a 64-byte buffer gets 10 bytes.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, end_ - position_));
    FileResult<std::size_t> read = file_->readAt(position_, buffer, want);
    if (!read.ok()) {
      logf("plmfile: {}", read.status.description());
      return -1;
    }
    // A file cut short meanwhile ends the body early; the load then fails on its length.
    if (*read.value == 0) return -1;
    // Advances by what was really read, so a short read is continued by the next call.
    position_ += *read.value;
    return static_cast<std::int64_t>(*read.value);
  }

 private:
  // Shared ownership keeps the file open for as long as the stream lives, which is after
  // startLoading has returned.
  std::shared_ptr<ReadableFile> file_;
  std::uint64_t position_;
  // One past the last byte: a body from byte 100 with length 100 ends at 200.
  std::uint64_t end_;
};

URLSchemeResponse streamedResponse(PLMFile& service, PLMLocalFilesystem& fileSystem, const PLMFilesystemURL& url,
                                   const URLSchemeRequest& request, const std::optional<std::string>& allowOrigin) {
  // Size, range and body below all come from this one open file, so they agree even if the path is
  // given to another file meanwhile.
  FileResult<std::shared_ptr<ReadableFile>> opened = fileSystem.openForReading(url);
  URLSchemeResponse response;
  if (!opened.ok()) {
    // Every failed open gets the same 404, a path that leads out of the root included.
    response.status = 404;
    addCommonHeaders(response, allowOrigin);
    return response;
  }
  const std::uint64_t size = (*opened.value)->size();
  const ByteRangeAnswer range = resolveByteRange(request.header("Range"), size);
  // Added before the range is judged, so that the 416 answer carries these headers too.
  addCommonHeaders(response, allowOrigin);
  if (range.kind == ByteRangeAnswer::Kind::Unsatisfiable) {
    response.status = 416;
    response.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
    return response;
  }
  const std::string mimeType =
      service.getMimeTypeFromPath(fileSystem.filesystemPathForFullPath(url.fullPath().value_or(""))).value_or("*/*");
  response.headers.emplace_back("Content-Type", mimeType);
  response.headers.emplace_back("Content-Length", std::to_string(range.length));
  if (range.kind == ByteRangeAnswer::Kind::Partial) {
    response.status = 206;
    // The last position is inclusive, hence the -1: first 100 and length 100 of a 500-byte file
    // give "bytes 100-199/500". A partial range must therefore hold at least one byte.
    response.headers.emplace_back("Content-Range",
                                  fmt::format("bytes {}-{}/{}", range.first, range.first + range.length - 1, size));
  } else {
    response.status = 200;
  }
  response.bodyStream = std::make_shared<FileRangeBody>(std::move(*opened.value), range.first, range.length);
  response.bodyStreamLength = range.length;
  return response;
}

}  // namespace

bool PLMFilesystemURLProtocol::canInitWithRequest(const Url& url) { return url.scheme() == PLMFilesystemURL::kScheme; }

bool PLMFilesystemURLProtocol::requestIsCacheEquivalent(const Url& a, const Url& toRequest) {
  return a.resourceSpecifier() == toRequest.resourceSpecifier();
}

URLSchemeResponse PLMFilesystemURLProtocol::notFoundResponse() {
  URLSchemeResponse response;
  response.status = 404;
  addCommonHeaders(response, std::nullopt);
  return response;
}

URLSchemeResponse PLMFilesystemURLProtocol::forbiddenResponse() {
  URLSchemeResponse response;
  response.status = 403;
  addCommonHeaders(response, std::nullopt);
  return response;
}

// An error code wins even when bytes came with it. Empty data without an error is still a 200,
// with length 0. No origin is added here; startLoading does that for its own answer.
URLSchemeResponse PLMFilesystemURLProtocol::responseForRead(const std::optional<Bytes>& data,
                                                            const std::optional<std::string>& mimeType, int errorCode) {
  if (errorCode != 0 || !data) return notFoundResponse();
  URLSchemeResponse response;
  response.status = 200;
  addCommonHeaders(response, std::nullopt);
  response.headers.emplace_back("Content-Type", mimeType.value_or("application/octet-stream"));
  response.headers.emplace_back("Content-Length", std::to_string(data->size()));
  response.body = *data;
  return response;
}

// Forwards to the full overload, so the access check applies to these requests as well.
void PLMFilesystemURLProtocol::startLoading(const std::shared_ptr<PLMFile>& service, const Url& url, Responder respond) {
  startLoading(service, URLSchemeRequest{url, "GET", {}, std::nullopt}, std::move(respond));
}

void PLMFilesystemURLProtocol::startLoading(const std::shared_ptr<PLMFile>& service, const URLSchemeRequest& request,
                                            Responder respond) {
  if (!service || !canInitWithRequest(request.url)) return respond(notFoundResponse());
  // Decided before the item is looked up, so a refused page cannot learn from the answer whether
  // the item exists.
  const FilesystemURLAccess access = filesystemURLAccess(request, service->packagePath(), service->devServerURL());
  if (!access.allowed) {
    logf("plmfile: refused {} for a page that is not the app's own ({})", request.url.absoluteString(),
         request.mainDocumentURL ? request.mainDocumentURL->absoluteString() : request.header("Origin").value_or("?"));
    return respond(forbiddenResponse());
  }
  const PLMFilesystemURL fileSystemURL = PLMFilesystemURL::fileSystemURLWithURL(request.url);
  std::shared_ptr<PLMFileSystem> fileSystem = service->filesystemForURL(fileSystemURL);
  if (!fileSystem) {
    // Built by hand because notFoundResponse() carries no origin, and without it the app's page
    // could not read the 404 through fetch().
    URLSchemeResponse response;
    response.status = 404;
    addCommonHeaders(response, access.allowOrigin);
    return respond(std::move(response));
  }
  if (auto* local = dynamic_cast<PLMLocalFilesystem*>(fileSystem.get())) {
    return respond(streamedResponse(*service, *local, fileSystemURL, request, access.allowOrigin));
  }
  // The range 0 to -1 asks for the whole item. The callback holds copies of `respond` and the
  // origin, since it may run after this function has returned.
  fileSystem->readFileAtURL(
      fileSystemURL, 0, -1,
      [respond, allowOrigin = access.allowOrigin](std::optional<Bytes> data, std::optional<std::string> mimeType,
                                                  std::int32_t code) {
        URLSchemeResponse response = responseForRead(data, mimeType, code);
        if (allowOrigin) response.headers.emplace_back("Access-Control-Allow-Origin", *allowOrigin);
        respond(std::move(response));
      });
}

bool registerFilesystemURLProtocol(const std::function<bool(const std::string& scheme, URLSchemeHandler handler)>& registrar,
                                   std::function<void(std::function<void()>)> runInBackground) {
  if (!registrar || !runInBackground) return false;
  return registrar(std::string(PLMFilesystemURL::kScheme),
                   [runInBackground](const URLSchemeRequest& request, URLSchemeResponder respond) {
                     // Looked up for each request and not captured at registration, so a service
                     // started later is the one that answers.
                     std::shared_ptr<PLMFile> service = PLMFile::sharedInstance();
                     if (!service) return respond(PLMFilesystemURLProtocol::notFoundResponse());
                     // Captured by value: the request reference is good only during the handler's
                     // call, and the shared pointer keeps the service alive until the task is
                     // done.
                     runInBackground([service, request, respond] {
                       PLMFilesystemURLProtocol::startLoading(service, request,
                                                              [respond](URLSchemeResponse response) {
                                                                respond(std::move(response));
                                                              });
                     });
                   });
}

bool registerFilesystemURLProtocolWithWebView(PLMFile& service) {
  WebView* webView = service.webView();
  std::shared_ptr<PLMCommandDelegate> delegate = service.commandDelegate();
  if (!webView || !delegate) return false;
  // Held weakly, so that the handler stored in the web view does not keep the delegate alive.
  std::weak_ptr<PLMCommandDelegate> weakDelegate = delegate;
  return registerFilesystemURLProtocol(
      [webView](const std::string& scheme, URLSchemeHandler handler) {
        // The raw pointer is used only while registering: the registrar is called once, before the
        // registration returns, and is not stored.
        return webView->registerURLSchemeHandler(scheme, std::move(handler));
      },
      [weakDelegate](std::function<void()> task) {
        auto delegate = weakDelegate.lock();
        // Without a delegate the request is dropped, and its responder fails the load.
        if (delegate) delegate->runInBackground(std::move(task));
      });
}

}  // namespace pelmora
