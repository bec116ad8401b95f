#pragma once
// A download whose source is a local file ("file:" URL). The file is opened by the caller, as
// every local source is (a regular file, without blocking, confined by the file service's rule
// where a file system holds it, and never one the kernel makes up), and this connection hands
// its bytes to the transfer through the same events an HTTP body takes: a response without an
// HTTP status whose length is the file's size when it was opened, the bytes in pieces, then the
// end. It never reads past that size (a file that grows meanwhile does not make the download
// grow), and a source that could not be opened fails the transfer with kFileDoesNotExist and
// the reason, at start, instead of ever waiting on it.
//
// Threads: start() delivers every event on the calling thread (the transfer starts it on a
// background queue); cancel() from any thread stops it before the next piece.

#include "platform/file_manager.h"
#include "platform/http_client.h"

#include <atomic>
#include <memory>
#include <string>

namespace pelmora {

// Why a local source could not be opened, in words: "not a regular file (a FIFO, a device, a
// socket or a file the kernel makes up)", "a folder", "it leads out of its file system", or the
// system's description.
std::string localSourceFailure(const FileStatus& status);

class FileSourceConnection final : public HttpConnection {
 public:
  // Bytes handed over per didReceiveData.
  static constexpr std::size_t kPieceBytes = 512 * 1024;

  FileSourceConnection(FileResult<std::shared_ptr<ReadableFile>> source, std::string url,
                       std::shared_ptr<HttpConnectionDelegate> delegate);

  void start() override;
  void cancel() override { cancelled_ = true; }

 private:
  FileResult<std::shared_ptr<ReadableFile>> source_;
  std::string url_;
  std::shared_ptr<HttpConnectionDelegate> delegate_;
  std::atomic<bool> started_{false};
  std::atomic<bool> cancelled_{false};
};

}  // namespace pelmora
