#include "plugins/file/filesystem_url_protocol.h"

#include "pelmora/command_delegate.h"
#include "plugins/file/file.h"

namespace pelmora {

namespace {

void addCommonHeaders(URLSchemeResponse& response) {
  response.headers.emplace_back("Cache-Control", "no-cache");
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");
}

}  // namespace

bool PLMFilesystemURLProtocol::canInitWithRequest(const Url& url) { return url.scheme() == PLMFilesystemURL::kScheme; }

bool PLMFilesystemURLProtocol::requestIsCacheEquivalent(const Url& a, const Url& toRequest) {
  return a.resourceSpecifier() == toRequest.resourceSpecifier();
}

URLSchemeResponse PLMFilesystemURLProtocol::notFoundResponse() {
  URLSchemeResponse response;
  response.status = 404;
  addCommonHeaders(response);
  return response;
}

URLSchemeResponse PLMFilesystemURLProtocol::responseForRead(const std::optional<Bytes>& data,
                                                            const std::optional<std::string>& mimeType, int errorCode) {
  if (errorCode != 0 || !data) return notFoundResponse();
  URLSchemeResponse response;
  response.status = 200;
  addCommonHeaders(response);
  response.headers.emplace_back("Content-Type", mimeType.value_or("application/octet-stream"));
  response.body = *data;
  return response;
}

void PLMFilesystemURLProtocol::startLoading(const std::shared_ptr<PLMFile>& service, const Url& url, Responder respond) {
  if (!service || !canInitWithRequest(url)) return respond(notFoundResponse());
  const PLMFilesystemURL fileSystemURL = PLMFilesystemURL::fileSystemURLWithURL(url);
  std::shared_ptr<PLMFileSystem> fileSystem = service->filesystemForURL(fileSystemURL);
  if (!fileSystem) return respond(notFoundResponse());
  fileSystem->readFileAtURL(fileSystemURL, 0, -1,
                            [respond](std::optional<Bytes> data, std::optional<std::string> mimeType, std::int32_t code) {
                              respond(responseForRead(data, mimeType, code));
                            });
}

bool registerFilesystemURLProtocol(const std::function<bool(const std::string& scheme, URLSchemeHandler handler)>& registrar,
                                   std::function<void(std::function<void()>)> runInBackground) {
  if (!registrar || !runInBackground) return false;
  return registrar(std::string(PLMFilesystemURL::kScheme),
                   [runInBackground](const URLSchemeRequest& request, URLSchemeResponder respond) {
                     std::shared_ptr<PLMFile> service = PLMFile::sharedInstance();
                     if (!service) return respond(PLMFilesystemURLProtocol::notFoundResponse());
                     runInBackground([service, url = request.url, respond] {
                       PLMFilesystemURLProtocol::startLoading(service, url,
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
  std::weak_ptr<PLMCommandDelegate> weakDelegate = delegate;
  return registerFilesystemURLProtocol(
      [webView](const std::string& scheme, URLSchemeHandler handler) {
        return webView->registerURLSchemeHandler(scheme, std::move(handler));
      },
      [weakDelegate](std::function<void()> task) {
        auto delegate = weakDelegate.lock();
        // Without a delegate the request is dropped, and its responder fails the load.
        if (delegate) delegate->runInBackground(std::move(task));
      });
}

}  // namespace pelmora
