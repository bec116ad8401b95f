#pragma once
// ZipPlugin: the unzip service, reached by the page as "Zip".
//
//   unzip [archive URL text, destination URL text]
//
// Both URLs are file-system URLs ("plmfile:") resolved through the file service registered as
// "File", or "file:" URLs, whose path is confined by the file system that holds it (when one
// does). Both follow the file service's rule up to the items they name (a link inside the root
// is followed, one out is refused): the archive is opened once as a regular file, without
// blocking (a FIFO or a device is refused at once), and the destination folder (made when
// missing) is held by descriptor, below which no link is ever followed. The extraction, and the
// resolution of the URLs, run on the command delegate's background queue; it sends a progress
// result {"loaded": index, "total": entry count} (keep-callback set) before each entry, then one
// final result: OK without a message, or Error with "Error occurred during unzipping" and the
// reason in the log line "Error occurred during unzipping - <reason>". Every result, progress
// included, goes to the callback of the command that started that extraction, so overlapping
// extractions never mix their progress. Arguments that are missing or not texts get the error
// result at once; URLs that resolve to no path get it before anything is extracted.

#include "pelmora/plugin.h"
#include "plugins/zip/zip_archive.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pelmora {

class PLMFile;

class ZipPlugin : public PLMPlugin, public std::enable_shared_from_this<ZipPlugin> {
 public:
  static constexpr char kErrorMessage[] = "Error occurred during unzipping";

  explicit ZipPlugin(const std::shared_ptr<PLMWebViewEngineProtocol>& engine);

  void unzip(const PLMInvokedUrlCommand& command);

  // The item a file-system or "file:" URL text names, confined as the file service confines it;
  // none when it names none (or leaves its root). Any thread: `file` is the file service,
  // found in the plugin registry on the main thread.
  static std::optional<ItemPath> itemForURL(const std::shared_ptr<PLMFile>& file, const std::string& text);

  // Sends the progress result of the entry at `fileIndex` to `command`'s callback.
  void zipArchiveWillUnzipFileAtIndex(std::int64_t fileIndex, std::int64_t totalFiles, const std::string& archivePath,
                                      const ZipEntryInfo& fileInfo, const PLMInvokedUrlCommand& command) const;

  // How the extractions run (block size, nesting limit); tests and benchmarks change it.
  void setOptions(ZipArchive::Options options) { options_ = std::move(options); }

 private:
  void fail(const PLMInvokedUrlCommand& command, const std::string& reason) const;

  ZipArchive::Options options_;
};

}  // namespace pelmora
