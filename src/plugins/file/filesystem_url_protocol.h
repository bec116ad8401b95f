#pragma once
// PLMFilesystemURLProtocol: serves "plmfile" URLs to the web view, so that a page can use a
// file-system URL wherever it would use any other resource URL (an image, a script, fetch()).
//
// Each request reads the whole item through the file system its URL names and is answered
// once: status 200 with the bytes, "Content-Type" (the MIME type the read reported) and
// "Cache-Control: no-cache"; or, for an item that cannot be read, a URL that names no
// registered file system or no running file service, status 404 with an empty body and
// "Cache-Control: no-cache". Every response also carries "Access-Control-Allow-Origin: *",
// because the start page is a "file:" page (its origin is "null") and fetch() from it needs
// the header to see the response. There is no streaming and no range support.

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

  // Reads the item `url` names through `service` (none: the 404 answer at once) and calls
  // `respond` exactly once: before returning for the local file systems, later and on another
  // thread for file systems that answer so.
  static void startLoading(const std::shared_ptr<PLMFile>& service, const Url& url, Responder respond);

  // The response for a read's outcome (bytes, MIME type, file error code).
  static URLSchemeResponse responseForRead(const std::optional<Bytes>& data, const std::optional<std::string>& mimeType,
                                           int errorCode);
  static URLSchemeResponse notFoundResponse();
};

// Registers the loader for "plmfile" with the web view of the service's engine, when it has
// one. Each request is read on the command delegate's background queue (never on the main
// thread) through the file service that was started last. False when there is no web view or
// it refused the scheme.
bool registerFilesystemURLProtocolWithWebView(PLMFile& service);

// The same registration with any handler registrar (a web view's registerURLSchemeHandler, or
// a test's recorder); `runInBackground` runs the reads.
bool registerFilesystemURLProtocol(const std::function<bool(const std::string& scheme, URLSchemeHandler handler)>& registrar,
                                   std::function<void(std::function<void()>)> runInBackground);

}  // namespace pelmora
