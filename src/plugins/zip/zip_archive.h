#pragma once
// ZipArchive: extracts a ZIP archive (minizip over zlib) into a directory.
//
// Entries are taken in the order of the archive's central directory. Before each one the
// receiver hears its index and the archive's entry count. Names are placed below the
// destination as entry_name.h says; a refused name is skipped (it still counts). Every path
// is opened through ConfinedDirectory (platform/confined_path.h) with links refused, so a symbolic link already standing in the
// destination is never followed; entries whose mode says "symbolic link" are written as
// regular files holding the link text.
//
// A file entry is written to a fresh temporary file beside its target, checked (CRC, size) and
// only then renamed over the target: an existing file is either replaced whole or left as it
// was, and a failed entry leaves no partial file. Permission bits (0777 only) come from the
// entry's Unix mode when it has one; the modification date from its MS-DOS date. Directory
// dates are set last, after their contents were written. An entry whose name ends in ".zip"
// (any case) is extracted in turn into the folder that holds it and removed when that
// succeeds, down to `nestingLimit` levels; a deeper one stays as it is.
//
// Before writing anything the archive's declared total size is compared with the free space
// of the destination's file system; an archive that does not fit is refused. Entries already
// written when a later entry fails stay in place.
//
// Thread-safe: every call works on its own handles. The receiver is called on the calling
// thread.

#include "platform/confined_path.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pelmora {

// What the receiver is told about the entry about to be extracted.
struct ZipEntryInfo {
  std::string name;  // as stored, NUL bytes included
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint32_t crc = 0;
  std::uint32_t externalAttributes = 0;
  std::uint32_t dosDate = 0;
  int compressionMethod = 0;
};

class ZipArchiveDelegate {
 public:
  virtual ~ZipArchiveDelegate() = default;
  virtual void zipArchiveWillUnzipFileAtIndex(std::int64_t fileIndex, std::int64_t totalFiles,
                                              const std::string& archivePath, const ZipEntryInfo& fileInfo) = 0;
};

struct ZipError {
  std::string description;
};

class ZipArchive {
 public:
  static constexpr char kFailedToOpenZipFile[] = "failed to open zip file";
  static constexpr char kFailedToOpenFirstFile[] = "failed to open first file in zip file";
  static constexpr char kCrcCheckFailed[] = "crc check failed for file";

  struct Options {
    // Bytes copied per read; memory does not grow with entry size.
    std::size_t blockSize = 256 * 1024;
    // How many levels of archives inside archives are extracted.
    int nestingLimit = 4;
    // Threads writing file entries of an archive with at least `parallelFromEntries` entries;
    // 0: up to four, as the machine has cores. Progress, folders and directory dates stay on
    // the calling thread, in archive order. Archives inside archives use the calling thread.
    unsigned workers = 0;
    std::uint64_t parallelFromEntries = 64;
    // The free bytes for extracting into the destination (given as named); none when unknown
    // (the check is then skipped). Unset: statvfs of the destination's nearest existing folder.
    std::function<std::optional<std::uint64_t>(const std::string&)> freeSpace;
  };

  // unzipFileAtPath:toDestination:overwrite:password:error:delegate:. True on success; on
  // failure `error` (when given) receives the reason, or stays empty when there is none to
  // tell. Without `overwrite`, existing files are kept. `delegate` may be null.
  static bool unzipFileAtPath(const std::optional<std::string>& path, const std::string& destination, bool overwrite,
                              const std::optional<std::string>& password, std::optional<ZipError>* error,
                              ZipArchiveDelegate* delegate);
  static bool unzipFileAtPath(const std::optional<std::string>& path, const std::string& destination, bool overwrite,
                              const std::optional<std::string>& password, std::optional<ZipError>* error,
                              ZipArchiveDelegate* delegate, const Options& options);

  // Opens the destination folder (made when missing) once the archive has entries and fits;
  // its walks must refuse links (LinkRule::Refuse). Sets the error number on failure.
  using DestinationOpener = std::function<ConfinedDirectory(int& error)>;
  // The same for an archive and a destination the caller resolved: `archive` open for reading
  // (a regular file, as platform/confined_path.h opens one), named `archivePath` in progress
  // and logs; `destinationPath` names the destination in logs and for its free space.
  static bool unzipFile(UniqueFd archive, const std::string& archivePath, const std::string& destinationPath,
                        const DestinationOpener& openDestination, bool overwrite,
                        const std::optional<std::string>& password, std::optional<ZipError>* error,
                        ZipArchiveDelegate* delegate, const Options& options);
};

}  // namespace pelmora
