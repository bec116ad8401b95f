#pragma once
// PLMFilesystemURLProtocol: serves "plmfile" URLs to the web view, so that a page can use a
// file-system URL wherever it would use any other resource URL (an image, a script, a <video>,
// fetch()).
//
// Who may read: the app's own pages only (filesystem_url_access.h); any other request is
// answered 403 with an empty body. "Access-Control-Allow-Origin" is sent only to a request that
// carries an Origin of the app's own pages, naming it.
//
// Items of the local file systems are streamed: the file is opened once (inside its root, only
// a regular file, see PLMLocalFilesystem::openForReading) and its body read in pieces as the
// web view asks, never held whole. Every answer carries "Cache-Control: no-cache" and
// "Accept-Ranges: bytes"; a body carries "Content-Length" and "Content-Type". A "Range" header
// (byte_range.h) is answered 206 with "Content-Range: bytes a-b/size" and those bytes, or 416
// with "Content-Range: bytes */size" and no body when it cannot be satisfied. Items of other
// file systems (the photo library) are read whole and answered 200. An item that cannot be
// read, a URL that names no registered file system, or no running file service: 404, empty.

#include "pelmora/url.h"
#include "platform/web_view.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pelmora {

class PLMFile;

class PLMFilesystemURLProtocol {
 public:
  using Responder = std::function<void(URLSchemeResponse response)>;

  // True exactly when the URL's scheme is "plmfile" (compared exactly).
  static bool canInitWithRequest(const Url& url);
  // True when the two URLs are equal after their schemes.
  static bool requestIsCacheEquivalent(const Url& a, const Url& toRequest);

  // Answers `request` through `service` (none: the 404 answer at once) and calls `respond`
  // exactly once: before returning for the local file systems (their bodies are read later, as
  // the web view asks), later and on another thread for file systems that answer so. Blocking
  // file work: call it off the main thread.
  static void startLoading(const std::shared_ptr<PLMFile>& service, const URLSchemeRequest& request, Responder respond);
  // A request with no headers and no known document (a tool's, or a test's).
  static void startLoading(const std::shared_ptr<PLMFile>& service, const Url& url, Responder respond);

  // The response for a read's outcome (bytes, MIME type, file error code).
  static URLSchemeResponse responseForRead(const std::optional<Bytes>& data, const std::optional<std::string>& mimeType,
                                           int errorCode);
  static URLSchemeResponse notFoundResponse();
  static URLSchemeResponse forbiddenResponse();
};

// Registers the loader for "plmfile" with the web view of the service's engine, when it has
// one. Each request is answered on the command delegate's background queue (never on the main
// thread) through the file service that was started last. False when there is no web view or
// it refused the scheme.
bool registerFilesystemURLProtocolWithWebView(PLMFile& service);

// The same registration with any handler registrar (a web view's registerURLSchemeHandler, or
// a test's recorder); `runInBackground` runs the reads.
bool registerFilesystemURLProtocol(const std::function<bool(const std::string& scheme, URLSchemeHandler handler)>& registrar,
                                   std::function<void(std::function<void()>)> runInBackground);

}  // namespace pelmora
