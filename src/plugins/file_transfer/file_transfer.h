#pragma once
// PLMFileTransfer: uploads and downloads over HTTP with progress, abort and error objects.
//
// Actions (main thread): upload, download, abort. Every transfer answers on the callback id of
// the command that started it: progress results (OK, keep-callback, {"lengthComputable",
// "loaded", "total"}), then exactly one final result, unless it is cancelled silently (a page
// load resets the plugin, which cancels every transfer and sends nothing).
//
// Transfers run on the platform's HttpClient, whose worker delivers the connection events of
// all transfers; the table of active transfers is guarded by a recursive lock. Paths come from
// the file service ("File") only: targets and sources are resolved through its public look-ups.
// A download is written to a temporary file beside its target and renamed over the target
// only when it has succeeded, so a failed, aborted or reset download leaves the old target as
// it was. Each running transfer holds the application (Application::beginBackgroundTask).
//
// Local sources (an upload's file, a download's "file:" source) and download targets follow the
// file service's rules: a path that a file system holds is confined below its root (links
// followed only while they stay inside) and reached by descriptor; a source is opened once, as
// a regular file, without blocking, and never one the kernel makes up (/proc, /sys), and is read
// from that descriptor only. A source that cannot be opened so answers at once: code 1 for an
// upload, code 3 (the connection failed, with the reason in the log) for a download.

#include "pelmora/json.h"
#include "pelmora/plugin.h"
#include "pelmora/plugin_result.h"
#include "platform/file_manager.h"
#include "platform/http_client.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pelmora {

class PLMFile;
class PLMFileTransferDelegate;
class RequestHeaders;
struct UploadData;

enum PLMFileTransferDirection : int { PLMTransferDirectionUpload = 1, PLMTransferDirectionDownload = 2 };

enum PLMFileTransferError : int {
  PLMFileTransferErrorFileNotFound = 1,
  PLMFileTransferErrorInvalidURL = 2,
  PLMFileTransferErrorConnection = 3,
  PLMFileTransferErrorAborted = 4,
  PLMFileTransferErrorNotModified = 5,
};

class PLMFileTransfer : public PLMPlugin, public std::enable_shared_from_this<PLMFileTransfer> {
 public:
  // What a kept error "body" or an upload's response may hold; the rest is dropped (cut on a
  // character boundary when the body is UTF-8).
  static constexpr std::size_t kMaximumResponseBody = 1024 * 1024;

  explicit PLMFileTransfer(const std::shared_ptr<PLMWebViewEngineProtocol>& engine);
  ~PLMFileTransfer() override;

  void pluginInitialize() override;
  void onReset() override;
  void dispose() override;

  void upload(const PLMInvokedUrlCommand& command);
  void download(const PLMInvokedUrlCommand& command);
  void abort(const PLMInvokedUrlCommand& command);

  // The error objects: "code", then "source" and "target" when given; the long form adds
  // "http_status", "body" (when given) and "bodyTruncated": true when the body is only the first
  // part of what arrived. Both log "FileTransferError <object>".
  static Json createFileTransferError(int code, const std::optional<std::string>& source,
                                      const std::optional<std::string>& target);
  static Json createFileTransferError(int code, const std::optional<std::string>& source,
                                      const std::optional<std::string>& target, int httpStatus,
                                      const std::optional<std::string>& body, bool bodyTruncated = false);

  // The header rules shared by both directions: X-Requested-With, the host's user agent, then
  // the page's fields (null values become "null", lists become one comma-joined field).
  void applyRequestHeaders(const Json& headers, RequestHeaders& request) const;

  // The transfer ids in the table (for tests and diagnostics).
  std::size_t activeTransferCount() const;

  // Used by the per-transfer objects.
  void removeActiveTransfer(const std::string& objectId, const PLMFileTransferDelegate* transfer);
  void send(const PLMPluginResult& result, const std::optional<std::string>& callbackId) const;
  std::shared_ptr<PLMFile> filePlugin() const;
  HttpClient* httpClient() const;

  // A local path as a transfer source: lexically cleaned, confined by the file system that
  // holds it (when one does), opened by the rules above.
  FileResult<std::shared_ptr<ReadableFile>> openLocalSource(const std::string& path) const;

 private:
  // `connection`: one made already (a "file:" source's), else the HTTP client makes one.
  void startTransfer(const std::shared_ptr<PLMFileTransferDelegate>& transfer, HttpRequest request,
                     bool startInBackground, std::shared_ptr<HttpConnection> connection = nullptr);
  // `data` is none when the source gave no bytes (inline data that does not decode).
  void uploadData(const PLMInvokedUrlCommand& command, std::optional<UploadData> data);
  // Answers a request that may not be sent (code 2, the problem as "body") before it starts.
  void refuseRequest(const std::optional<std::string>& callbackId, const std::string& source,
                     const std::string& target, const std::string& problem) const;

  mutable std::recursive_mutex activeTransfersLock_;
  std::map<std::string, std::shared_ptr<PLMFileTransferDelegate>> activeTransfers_;
};

}  // namespace pelmora
