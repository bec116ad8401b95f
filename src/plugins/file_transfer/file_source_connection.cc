/*
 * Plays a local file, opened beforehand, to a delegate as if it were a network download: a
 * response, the data in pieces, then a finish or an error. All events are delivered from within
 * the start call, on its thread. Start works once, as it gives away both the delegate and the
 * opened file. Cancelling ends the sequence silently at the next check, with neither a finish nor
 * an error.
 */
#include "plugins/file_transfer/file_source_connection.h"

#include <algorithm>
#include <vector>

namespace pelmora {

// Words the open failures that need explaining in terms of the source; other errors keep their own
// description.
std::string localSourceFailure(const FileStatus& status) {
  if (status.is(std::errc::no_such_device_or_address)) {
    return "not a regular file (a FIFO, a device, a socket or a file the kernel makes up)";
  }
  if (status.is(std::errc::is_a_directory)) return "a folder";
  if (status.is(std::errc::cross_device_link)) return "it leads out of its file system";
  return status.description();
}

FileSourceConnection::FileSourceConnection(FileResult<std::shared_ptr<ReadableFile>> source, std::string url,
                                           std::shared_ptr<HttpConnectionDelegate> delegate)
    : source_(std::move(source)), url_(std::move(url)), delegate_(std::move(delegate)) {}

void FileSourceConnection::start() {
  // The exchange lets only the first of several calls pass, even when they race. A start after a
  // cancel also ends here, with no event.
  if (started_.exchange(true) || cancelled_.load()) return;
  // The delegate is let go after the last event, as a network connection does.
  std::shared_ptr<HttpConnectionDelegate> delegate = std::move(delegate_);
  if (!delegate) return;
  if (!source_.ok()) {
    delegate->didFailWithError(
        HttpError{HttpErrorCode::kFileDoesNotExist, "Cannot read " + url_ + ": " + localSourceFailure(source_.status)});
    return;
  }
  std::shared_ptr<ReadableFile> file = std::move(*source_.value);
  // The size is taken once, so bytes appended during the transfer are not delivered.
  const std::uint64_t size = file->size();
  HttpResponse response;
  response.isHTTP = false;
  response.statusCode = 200;
  response.expectedContentLength = static_cast<std::int64_t>(size);
  response.url = url_;
  delegate->didReceiveResponse(response);
  // A file smaller than a piece gets a buffer of just its size. An empty file skips the loop and
  // goes from response to finish.
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(size, kPieceBytes)));
  for (std::uint64_t offset = 0; offset < size;) {
    if (cancelled_.load()) return;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, piece.size()));
    FileResult<std::size_t> read = file->readAt(offset, piece.data(), want);
    if (!read.ok()) {
      delegate->didFailWithError(HttpError{HttpErrorCode::kUnknown, "Cannot read " + url_ + ": " + read.status.description()});
      return;
    }
    // Cut short meanwhile: a part of the file is no copy of it.
    if (*read.value == 0) {
      delegate->didFailWithError(HttpError{HttpErrorCode::kNetworkConnectionLost,
                                           "Cannot read " + url_ + ": it ended before its " + std::to_string(size) +
                                               " bytes"});
      return;
    }
    delegate->didReceiveData(piece.data(), *read.value);
    // Advances by what was read, not by what was wanted, so a short read continues from where it
    // stopped.
    offset += *read.value;
  }
  if (cancelled_.load()) return;
  delegate->didFinishLoading();
}

}  // namespace pelmora
