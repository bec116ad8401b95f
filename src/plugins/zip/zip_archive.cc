#include "plugins/zip/zip_archive.h"

#include "base/log.h"
#include "platform/confined_path.h"
#include "plugins/zip/entry_name.h"
#include "plugins/zip/zip64_entry.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <cctype>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace pelmora {

namespace {

// minizip reads the archive through these: positioned reads on a descriptor the caller owns,
// so that an archive inside the destination is read through the descriptor it was written
// with, never reopened by name. minizip asks for header fields a byte at a time, so small reads
// are served from a window of the file; large ones go straight to the caller's buffer.
struct ArchiveStream {
  static constexpr std::size_t kWindowSize = 64 * 1024;

  int fd = -1;
  std::uint64_t position = 0;
  std::uint64_t size = 0;
  int error = 0;
  std::vector<char> window;
  std::uint64_t windowStart = 0;
  std::size_t windowLength = 0;

  // Reads at `offset` straight from the file; answers the bytes read.
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
      ssize_t got = ::pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = errno;
        break;
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }
};

voidpf ZCALLBACK openStream(voidpf opaque, const void* filename, int mode) {
  if (!filename || (mode & ZLIB_FILEFUNC_MODE_WRITE)) return nullptr;
  const int fd = *static_cast<const int*>(filename);
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
  auto* stream = new ArchiveStream();
  stream->fd = fd;
  stream->size = static_cast<std::uint64_t>(status.st_size);
  stream->window.resize(ArchiveStream::kWindowSize);
  return stream;
}

uLong ZCALLBACK readStream(voidpf opaque, voidpf stream, void* buffer, uLong size) {
  auto* archive = static_cast<ArchiveStream*>(stream);
  // Past the end there is nothing to read: a broken extra field makes minizip ask for bytes
  // there a few at a time, tens of thousands of times per entry, so this answer is the first.
  if (archive->position >= archive->size) return 0;
  char* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const std::uint64_t at = archive->position;
    if (at >= archive->size) break;
    if (at >= archive->windowStart && at < archive->windowStart + archive->windowLength) {
      const std::size_t offset = static_cast<std::size_t>(at - archive->windowStart);
      const std::size_t take = std::min<std::size_t>(archive->windowLength - offset, size - done);
      std::memcpy(out + done, archive->window.data() + offset, take);
      done += take;
      archive->position += take;
      continue;
    }
    const std::size_t wanted = size - done;
    if (wanted >= archive->window.size()) {
      const std::size_t got = archive->readAt(at, out + done, wanted);
      done += got;
      archive->position += got;
      break;
    }
    archive->windowStart = at;
    archive->windowLength = archive->readAt(at, archive->window.data(), archive->window.size());
    if (archive->windowLength == 0) break;
  }
  return static_cast<uLong>(done);
}

uLong ZCALLBACK writeStream(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK tellStream(voidpf opaque, voidpf stream) { return static_cast<ArchiveStream*>(stream)->position; }

long ZCALLBACK seekStream(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin) {
  auto* archive = static_cast<ArchiveStream*>(stream);
  std::uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = archive->position; break;
    case ZLIB_FILEFUNC_SEEK_END: base = archive->size; break;
    default: return -1;
  }
  archive->position = base + offset;
  return 0;
}

int ZCALLBACK closeStream(voidpf opaque, voidpf stream) {
  delete static_cast<ArchiveStream*>(stream);
  return 0;
}

int ZCALLBACK errorStream(voidpf opaque, voidpf stream) { return static_cast<ArchiveStream*>(stream)->error; }

zlib_filefunc64_def descriptorFunctions() {
  zlib_filefunc64_def functions{};
  functions.zopen64_file = openStream;
  functions.zread_file = readStream;
  functions.zwrite_file = writeStream;
  functions.ztell64_file = tellStream;
  functions.zseek64_file = seekStream;
  functions.zclose_file = closeStream;
  functions.zerror_file = errorStream;
  return functions;
}

struct UnzFileCloser {
  void operator()(void* file) const {
    if (file) unzClose(file);
  }
};
using UnzHandle = std::unique_ptr<void, UnzFileCloser>;

std::string errnoText(int error) { return std::strerror(error); }

// A name fit for a log line: control bytes shown as "?".
std::string printable(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return shown;
}

// The free bytes where a host's path (the path-based entry's destination) will be: the
// destination may not exist yet, and its nearest existing ancestor is on the same file system.
std::optional<std::uint64_t> statvfsFreeSpace(const std::string& path) {
  std::filesystem::path existing = path;
  std::error_code ignored;
  while (!existing.empty() && !std::filesystem::exists(existing, ignored) && existing.has_parent_path() &&
         existing.parent_path() != existing) {
    existing = existing.parent_path();
  }
  struct statvfs status {};
  if (::statvfs(existing.c_str(), &status) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

// The entry's MS-DOS date as local time; none when it has none.
std::optional<timespec> entryDate(const unz_file_info64& info) {
  if (info.dosDate == 0) return std::nullopt;
  std::tm local{};
  local.tm_year = static_cast<int>(info.tmu_date.tm_year) - 1900;
  local.tm_mon = static_cast<int>(info.tmu_date.tm_mon);
  local.tm_mday = static_cast<int>(info.tmu_date.tm_mday);
  local.tm_hour = static_cast<int>(info.tmu_date.tm_hour);
  local.tm_min = static_cast<int>(info.tmu_date.tm_min);
  local.tm_sec = static_cast<int>(info.tmu_date.tm_sec);
  local.tm_isdst = -1;
  // mktime reads the time zone into shared state; nested archives reach here from workers.
  static std::mutex timeZoneLock;
  std::time_t seconds;
  {
    std::lock_guard guard(timeZoneLock);
    seconds = std::mktime(&local);
  }
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return timespec{seconds, 0};
}

bool hasZipExtension(const std::string& name) {
  if (name.size() < 4) return false;
  std::string extension = name.substr(name.size() - 4);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".zip";
}

bool writeAll(int fd, const char* data, std::size_t size, int& error) {
  while (size > 0) {
    ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      error = errno;
      return false;
    }
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

std::atomic<std::uint64_t> temporaryCounter{0};

// A new, empty file beside the target, readable and writable, not following links.
UniqueFd createTemporary(int directory, std::string& name, int& error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = ".pelmora-unzip-" + std::to_string(::getpid()) + "-" + std::to_string(temporaryCounter++) + ".part";
    int fd = ::openat(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EEXIST && errno != EINTR) break;
  }
  error = errno;
  return {};
}

class ParallelWriter;

class Extraction {
 public:
  Extraction(bool overwrite, const std::optional<std::string>& password, const ZipArchive::Options& options,
             const ZipArchive::DestinationOpener* openDestination = nullptr)
      : overwrite_(overwrite), password_(password), options_(options), openDestination_(openDestination),
        buffer_(std::max<std::size_t>(options.blockSize, 4096)) {}

  // The archive the ZIP64 entries are read from (what extract() was given).
  void readFrom(int archiveFd) {
    archiveFd_ = archiveFd;
    struct stat status {};
    archiveSize_ = ::fstat(archiveFd, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  }

  // Extracts the archive read from `archiveFd` into `root` (shown as `rootPath` in logs and
  // asked for its free space). `depth` 0 is the archive the caller named.
  // An invalid `root` is opened at `rootPath` (made with its parents) once the archive has
  // entries and fits.
  bool extract(int archiveFd, const std::string& archivePath, ConfinedDirectory& root, const std::string& rootPath,
               int depth, ZipArchiveDelegate* delegate, std::optional<ZipError>& error);

 private:
  friend class ParallelWriter;
  enum class Outcome { Written, Skipped, Failed };

  struct RememberedDirectory {
    std::vector<std::string> components;
    timespec date;
  };

  bool fitsFreeSpace(void* zip, const std::string& rootPath, std::optional<ZipError>& error);
  // The current entry's information (name into `name`, when given), with the sizes of its ZIP64
  // field, which minizip misses; `zip64` is set for an entry whose bytes minizip cannot read.
  // False (with `failure`) when the information cannot be read.
  bool currentEntry(void* zip, unz_file_info64& info, std::vector<char>* name, std::optional<Zip64Entry>& zip64,
                    std::string& failure);
  // The folder at `components` below `root`, made when missing. The last folder opened is
  // kept: archives list a folder's entries together.
  std::shared_ptr<const ConfinedDirectory> directoryAt(const ConfinedDirectory& root,
                                                       std::span<const std::string> components, int& failure);
  // `date` is the entry's date (entryDate), worked out by the thread that reads the archive.
  // `zip` has the entry open, unless `zip64` says it is read from the archive directly.
  Outcome writeFile(void* zip, const unz_file_info64& info, const std::optional<Zip64Entry>& zip64,
                    std::optional<timespec> date, const ConfinedDirectory& parent, const std::string& name,
                    const std::string& shownName, std::optional<ZipError>& error, UniqueFd& written);
  void extractNested(UniqueFd archive, const ConfinedDirectory& parent, const std::string& name,
                     const std::string& shownPath, int depth);
  void setDirectoryDates(const ConfinedDirectory& root, const std::vector<RememberedDirectory>& remembered);

  bool overwrite_;
  std::optional<std::string> password_;
  const ZipArchive::Options& options_;
  const ZipArchive::DestinationOpener* openDestination_;
  std::vector<char> buffer_;
  std::vector<std::string> cachedComponents_;
  std::shared_ptr<ConfinedDirectory> cachedDirectory_;
  int archiveFd_ = -1;
  std::uint64_t archiveSize_ = 0;
};

bool Extraction::currentEntry(void* zip, unz_file_info64& info, std::vector<char>* name,
                              std::optional<Zip64Entry>& zip64, std::string& failure) {
  zip64.reset();
  char* nameBuffer = name ? name->data() : nullptr;
  const uLong nameSize = name ? static_cast<uLong>(name->size() - 1) : 0;
  if (unzGetCurrentFileInfo64(zip, &info, nameBuffer, nameSize, nullptr, 0, nullptr, 0) != UNZ_OK) {
    failure = "its record cannot be read";
    return false;
  }
  // Only an entry with a 32-bit field that says "see the ZIP64 field" has one; past 4 GiB of
  // archive any entry's offset may.
  const bool markedSize = info.compressed_size == kZip64Marker || info.uncompressed_size == kZip64Marker;
  if (!markedSize && archiveSize_ <= kZip64Marker) return true;
  std::string problem;
  zip64 = readZip64Entry(archiveFd_, archiveSize_, unzGetOffset64(zip), problem);
  if (zip64) {
    info.compressed_size = zip64->compressedSize;
    info.uncompressed_size = zip64->uncompressedSize;
  } else if (markedSize) {
    failure = problem.empty() ? "its ZIP64 field is missing" : problem;
    return false;
  }
  return true;
}

bool Extraction::fitsFreeSpace(void* zip, const std::string& rootPath, std::optional<ZipError>& error) {
  std::uint64_t declared = 0;
  int status = unzGoToFirstFile(zip);
  while (status == UNZ_OK) {
    unz_file_info64 info{};
    std::optional<Zip64Entry> zip64;
    std::string failure;
    if (!currentEntry(zip, info, nullptr, zip64, failure)) break;
    declared = info.uncompressed_size > UINT64_MAX - declared ? UINT64_MAX : declared + info.uncompressed_size;
    status = unzGoToNextFile(zip);
  }
  std::optional<std::uint64_t> free = options_.freeSpace ? options_.freeSpace(rootPath) : statvfsFreeSpace(rootPath);
  if (free && declared > *free) {
    error = ZipError{"not enough free space: the archive holds " + std::to_string(declared) + " bytes, " +
                     std::to_string(*free) + " are free"};
    return false;
  }
  return unzGoToFirstFile(zip) == UNZ_OK;
}

std::shared_ptr<const ConfinedDirectory> Extraction::directoryAt(const ConfinedDirectory& root,
                                                                 std::span<const std::string> components,
                                                                 int& failure) {
  const bool extendsCached = cachedDirectory_ && cachedComponents_.size() <= components.size() &&
                             std::equal(cachedComponents_.begin(), cachedComponents_.end(), components.begin());
  if (extendsCached && cachedComponents_.size() == components.size()) return cachedDirectory_;
  // Walk on from the cached folder when the path goes deeper, from the root otherwise.
  const std::size_t from = extendsCached ? cachedComponents_.size() : 0;
  ConfinedDirectory opened = (extendsCached ? *cachedDirectory_ : root)
                                  .openDirectory(components.subspan(from), MissingDirectories::Create, failure);
  if (!opened.valid()) return nullptr;
  cachedDirectory_ = std::make_shared<ConfinedDirectory>(std::move(opened));
  cachedComponents_.assign(components.begin(), components.end());
  return cachedDirectory_;
}

Extraction::Outcome Extraction::writeFile(void* zip, const unz_file_info64& info,
                                          const std::optional<Zip64Entry>& zip64, std::optional<timespec> date,
                                          const ConfinedDirectory& parent, const std::string& name,
                                          const std::string& shownName, std::optional<ZipError>& error,
                                          UniqueFd& written) {
  const int directory = parent.fd();
  if (!overwrite_) {
    struct stat existing {};
    if (::fstatat(directory, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) return Outcome::Skipped;
  }
  std::string temporary;
  int failure = 0;
  UniqueFd file = createTemporary(directory, temporary, failure);
  if (!file.valid()) {
    logf("Could not create {}: {}", shownName, errnoText(failure));
    return Outcome::Skipped;
  }
  auto discard = [&] { ::unlinkat(directory, temporary.c_str(), 0); };

  std::optional<Zip64EntryReader> direct;
  if (zip64) {
    direct.emplace(archiveFd_, archiveSize_, *zip64, static_cast<int>(info.compression_method),
                   static_cast<std::uint32_t>(info.flag), static_cast<std::uint32_t>(info.crc));
    std::string problem;
    if (!direct->findData(problem)) {
      discard();
      error = ZipError{"failed to read " + shownName + " from the zip file: " + problem};
      return Outcome::Failed;
    }
  }
  std::uint64_t total = 0;
  for (;;) {
    const unsigned capacity = static_cast<unsigned>(buffer_.size());
    const int got = direct ? direct->read(buffer_.data(), capacity) : unzReadCurrentFile(zip, buffer_.data(), capacity);
    if (got < 0) {
      discard();
      error = ZipError{"failed to read " + shownName + " from the zip file" +
                       (direct ? ": " + direct->failure() : std::string())};
      return Outcome::Failed;
    }
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    if (total > info.uncompressed_size) {
      discard();
      error = ZipError{"entry " + shownName + " is larger than the archive says"};
      return Outcome::Failed;
    }
    if (!writeAll(file.get(), buffer_.data(), static_cast<std::size_t>(got), failure)) {
      discard();
      error = ZipError{"failed to write " + shownName + ": " + errnoText(failure)};
      return Outcome::Failed;
    }
  }
  if (direct ? !direct->crcMatches() : unzCloseCurrentFile(zip) == UNZ_CRCERROR) {
    discard();
    error = ZipError{ZipArchive::kCrcCheckFailed};
    return Outcome::Failed;
  }

  // Only the permission bits: no set-user-id, set-group-id or sticky bit, no file type.
  if (info.external_fa >= 0x10000) ::fchmod(file.get(), static_cast<mode_t>((info.external_fa >> 16) & 0777));
  if (date) {
    const timespec times[2] = {*date, *date};
    ::futimens(file.get(), times);
  }
  const unsigned flags = overwrite_ ? 0 : RENAME_NOREPLACE;
  if (::renameat2(directory, temporary.c_str(), directory, name.c_str(), flags) != 0) {
    failure = errno;
    discard();
    if (failure == EEXIST && !overwrite_) return Outcome::Skipped;
    logf("Could not create {}: {}", shownName, errnoText(failure));
    return Outcome::Skipped;
  }
  written = std::move(file);
  return Outcome::Written;
}

void Extraction::extractNested(UniqueFd archive, const ConfinedDirectory& parent, const std::string& name,
                               const std::string& shownPath, int depth) {
  if (depth >= options_.nestingLimit) {
    logf("Left {} as it is: archives nest deeper than {} levels", shownPath, options_.nestingLimit);
    return;
  }
  int failure = 0;
  ConfinedDirectory folder = parent.duplicate(failure);
  if (!folder.valid()) return;
  std::filesystem::path folderPath = std::filesystem::path(shownPath).parent_path();
  Extraction nested(overwrite_, password_, options_);
  std::optional<ZipError> nestedError;
  if (!nested.extract(archive.get(), shownPath, folder, folderPath.string(), depth + 1, nullptr, nestedError)) {
    logf("Could not extract the archive {}: {}", shownPath, nestedError ? nestedError->description : "");
    return;
  }
  // Remove the archive only when its name still means the file extracted (an entry of the
  // nested archive may have replaced it).
  struct stat ours {}, named {};
  if (::fstat(archive.get(), &ours) == 0 && ::fstatat(parent.fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      ours.st_dev == named.st_dev && ours.st_ino == named.st_ino) {
    ::unlinkat(parent.fd(), name.c_str(), 0);
  }
}

void Extraction::setDirectoryDates(const ConfinedDirectory& root, const std::vector<RememberedDirectory>& remembered) {
  for (const RememberedDirectory& entry : remembered) {
    if (entry.components.empty()) continue;
    int failure = 0;
    std::span<const std::string> parent(entry.components.data(), entry.components.size() - 1);
    ConfinedDirectory folder = root.openDirectory(parent, MissingDirectories::Fail, failure);
    const timespec times[2] = {entry.date, entry.date};
    if (!folder.valid() ||
        ::utimensat(folder.fd(), entry.components.back().c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      if (!failure) failure = errno;
      logf("Could not set the date of {}: {}", printable(joinedComponents(entry.components)), errnoText(failure));
    }
  }
}

// Writes file entries on several threads, each with its own minizip handle on the archive.
// The extraction's own thread keeps everything that must stay in order (progress, folders,
// the dates of directories) and hands each file entry over with the folder it goes in. After
// a failure, entries that come later in the archive are no longer started; the failure of the
// earliest failing entry is the one reported.
class ParallelWriter {
 public:
  struct Task {
    std::int64_t index = 0;
    unz64_file_pos position{};
    unz_file_info64 info{};
    std::optional<Zip64Entry> zip64;
    std::optional<timespec> date;
    std::string name;
    std::string shownName;
    std::string shownPath;
    std::shared_ptr<const ConfinedDirectory> parent;
  };

  ParallelWriter(int archiveFd, unsigned workers, bool overwrite, const std::optional<std::string>& password,
                 const ZipArchive::Options& options, int depth)
      : depth_(depth) {
    for (unsigned i = 0; i < workers; ++i) {
      zlib_filefunc64_def functions = descriptorFunctions();
      UnzHandle zip(unzOpen2_64(&archiveFd, &functions));
      if (!zip) break;
      workers_.push_back(std::make_unique<Worker>(Worker{std::move(zip), Extraction(overwrite, password, options), {}}));
      workers_.back()->extraction.readFrom(archiveFd);
    }
    for (auto& worker : workers_) worker->thread = std::thread([this, &worker] { run(*worker); });
  }
  ~ParallelWriter() { finish(); }

  bool usable() const { return !workers_.empty(); }

  // True when an entry before `index` has failed: nothing after it should start.
  bool failedBefore(std::int64_t index) const { return firstFailure_.load() < index; }

  void submit(Task task) {
    std::unique_lock guard(lock_);
    notFull_.wait(guard, [&] { return tasks_.size() < 4 * workers_.size(); });
    tasks_.push_back(std::move(task));
    notEmpty_.notify_one();
  }

  // Waits for every task; answers the earliest failure (index and reason), if any.
  std::optional<std::pair<std::int64_t, ZipError>> finish() {
    {
      std::lock_guard guard(lock_);
      closed_ = true;
      notEmpty_.notify_all();
    }
    for (auto& worker : workers_) {
      if (worker->thread.joinable()) worker->thread.join();
    }
    std::lock_guard guard(lock_);
    if (!failure_) return std::nullopt;
    return std::make_pair(firstFailure_.load(), *failure_);
  }

 private:
  struct Worker {
    UnzHandle zip;
    Extraction extraction;
    std::thread thread;
  };

  void fail(std::int64_t index, ZipError reason) {
    std::lock_guard guard(lock_);
    if (index < firstFailure_.load()) {
      firstFailure_ = index;
      failure_ = std::move(reason);
    }
  }

  void run(Worker& worker) {
    void* zip = worker.zip.get();
    for (;;) {
      Task task;
      {
        std::unique_lock guard(lock_);
        notEmpty_.wait(guard, [&] { return !tasks_.empty() || closed_; });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
        notFull_.notify_one();
      }
      if (task.index > firstFailure_.load()) continue;
      const std::optional<std::string>& password = worker.extraction.password_;
      // A ZIP64 entry is read from the archive directly, never opened through minizip.
      if (unzGoToFilePos64(zip, &task.position) != UNZ_OK ||
          (!task.zip64 &&
           (password ? unzOpenCurrentFilePassword(zip, password->c_str()) : unzOpenCurrentFile(zip)) != UNZ_OK)) {
        fail(task.index, ZipError{"failed to open file " + std::to_string(task.index) + " in zip file"});
        continue;
      }
      UniqueFd written;
      std::optional<ZipError> error;
      const Extraction::Outcome outcome =
          worker.extraction.writeFile(zip, task.info, task.zip64, task.date, *task.parent, task.name, task.shownName,
                                      error, written);
      if (outcome == Extraction::Outcome::Failed) {
        unzCloseCurrentFile(zip);
        fail(task.index, error.value_or(ZipError{}));
        continue;
      }
      unzCloseCurrentFile(zip);
      if (outcome == Extraction::Outcome::Written && hasZipExtension(task.name)) {
        worker.extraction.extractNested(std::move(written), *task.parent, task.name, task.shownPath, depth_);
      }
    }
  }

  const int depth_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::mutex lock_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<Task> tasks_;
  bool closed_ = false;
  std::atomic<std::int64_t> firstFailure_{std::numeric_limits<std::int64_t>::max()};
  std::optional<ZipError> failure_;
};

bool Extraction::extract(int archiveFd, const std::string& archivePath, ConfinedDirectory& root,
                         const std::string& rootPath, int depth, ZipArchiveDelegate* delegate,
                         std::optional<ZipError>& error) {
  zlib_filefunc64_def functions = descriptorFunctions();
  UnzHandle zip(unzOpen2_64(&archiveFd, &functions));
  if (!zip) {
    error = ZipError{ZipArchive::kFailedToOpenZipFile};
    return false;
  }
  readFrom(archiveFd);
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK || unzGoToFirstFile(zip.get()) != UNZ_OK) {
    error = ZipError{ZipArchive::kFailedToOpenFirstFile};
    return false;
  }
  if (!fitsFreeSpace(zip.get(), rootPath, error)) {
    if (!error) error = ZipError{ZipArchive::kFailedToOpenFirstFile};
    return false;
  }
  if (!root.valid()) {
    int failure = 0;
    root = openDestination_ ? (*openDestination_)(failure)
                            : ConfinedDirectory::open(rootPath, LinkRule::Refuse, MissingDirectories::Create, failure);
    if (!root.valid()) {
      error = ZipError{"failed to open the destination " + rootPath + ": " + errnoText(failure)};
      return false;
    }
  }

  // Small archives and nested ones are written on this thread.
  std::unique_ptr<ParallelWriter> writer;
  const unsigned workers = options_.workers ? options_.workers : std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  if (depth == 0 && workers > 1 && global.number_entry >= options_.parallelFromEntries) {
    writer = std::make_unique<ParallelWriter>(archiveFd, workers, overwrite_, password_, options_, depth);
    if (!writer->usable()) writer.reset();
  }

  std::vector<RememberedDirectory> remembered;
  std::vector<char> nameBuffer(65536 + 1);
  bool succeeded = true;
  std::int64_t index = 0;
  for (;; ++index) {
    if (writer && writer->failedBefore(index)) break;
    unz_file_info64 info{};
    std::optional<Zip64Entry> zip64;
    std::string problem;
    if (!currentEntry(zip.get(), info, &nameBuffer, zip64, problem)) {
      error = ZipError{"failed to open file " + std::to_string(index) + " in zip file: " + problem};
      succeeded = false;
      break;
    }
    // With workers, a file entry is opened by the worker that writes it; a ZIP64 one is read
    // from the archive directly.
    const int opened = writer || zip64 ? UNZ_OK
                       : password_     ? unzOpenCurrentFilePassword(zip.get(), password_->c_str())
                                       : unzOpenCurrentFile(zip.get());
    if (opened != UNZ_OK) {
      error = ZipError{"failed to open file " + std::to_string(index) + " in zip file"};
      succeeded = false;
      break;
    }
    const std::string rawName(nameBuffer.data(), std::min<std::size_t>(info.size_filename, nameBuffer.size() - 1));
    if (delegate) {
      ZipEntryInfo shown{rawName,
                         info.compressed_size,
                         info.uncompressed_size,
                         static_cast<std::uint32_t>(info.crc),
                         static_cast<std::uint32_t>(info.external_fa),
                         static_cast<std::uint32_t>(info.dosDate),
                         static_cast<int>(info.compression_method)};
      delegate->zipArchiveWillUnzipFileAtIndex(index, static_cast<std::int64_t>(global.number_entry), archivePath,
                                               shown);
    }

    std::optional<EntryPath> path = entryPathForName(rawName);
    const std::string shownName = printable(rawName);
    int failure = 0;
    if (!path) {
      logf("Skipped {}: the name leads outside the destination", shownName);
    } else if (path->isDirectory) {
      if (!path->components.empty()) {
        if (!directoryAt(root, path->components, failure)) {
          logf("Could not create the folder {}: {}", shownName, errnoText(failure));
        }
        if (std::optional<timespec> date = entryDate(info)) remembered.push_back({path->components, *date});
      }
    } else if (std::shared_ptr<const ConfinedDirectory> parent = directoryAt(
                   root, std::span<const std::string>(path->components).first(path->components.size() - 1), failure)) {
      const std::string& name = path->components.back();
      const std::string shownPath = rootPath + "/" + printable(joinedComponents(path->components));
      if (writer) {
        ParallelWriter::Task task;
        task.index = index;
        task.info = info;
        task.zip64 = zip64;
        task.date = entryDate(info);
        task.name = name;
        task.shownName = shownName;
        task.shownPath = shownPath;
        task.parent = parent;
        if (unzGetFilePos64(zip.get(), &task.position) != UNZ_OK) {
          error = ZipError{"failed to open file " + std::to_string(index) + " in zip file"};
          succeeded = false;
          break;
        }
        writer->submit(std::move(task));
        goto next;
      }
      UniqueFd written;
      const Outcome outcome = writeFile(zip.get(), info, zip64, entryDate(info), *parent, name, shownName, error, written);
      if (outcome == Outcome::Failed) {
        unzCloseCurrentFile(zip.get());
        succeeded = false;
        break;
      }
      if (outcome == Outcome::Written && hasZipExtension(name)) {
        // The nested extraction may replace the cached folder's contents; its descriptor stays right.
        extractNested(std::move(written), *parent, name, shownPath, depth);
      }
    } else {
      logf("Could not create the folder of {}: {}", shownName, errnoText(failure));
    }
    // A written file's entry is closed (and checked) already; closing again changes nothing.
    if (!writer && unzCloseCurrentFile(zip.get()) == UNZ_CRCERROR) {
      error = ZipError{ZipArchive::kCrcCheckFailed};
      succeeded = false;
      break;
    }
  next:
    const int next = unzGoToNextFile(zip.get());
    if (next == UNZ_END_OF_LIST_OF_FILE) break;
    if (next != UNZ_OK) {
      error = ZipError{"failed to go to file " + std::to_string(index + 1) + " in zip file"};
      succeeded = false;
      break;
    }
  }
  if (writer) {
    // The earlier failure wins: a worker's, or this thread's.
    if (auto failed = writer->finish(); failed && (succeeded || failed->first < index)) {
      error = failed->second;
      succeeded = false;
    }
  }
  zip.reset();
  cachedDirectory_.reset();
  setDirectoryDates(root, remembered);
  return succeeded;
}

}  // namespace

bool ZipArchive::unzipFileAtPath(const std::optional<std::string>& path, const std::string& destination,
                                 bool overwrite, const std::optional<std::string>& password,
                                 std::optional<ZipError>* error, ZipArchiveDelegate* delegate) {
  return unzipFileAtPath(path, destination, overwrite, password, error, delegate, Options());
}

bool ZipArchive::unzipFileAtPath(const std::optional<std::string>& path, const std::string& destination,
                                 bool overwrite, const std::optional<std::string>& password,
                                 std::optional<ZipError>* error, ZipArchiveDelegate* delegate,
                                 const Options& options) {
  std::optional<ZipError> failure;
  auto fail = [&](std::string description) {
    if (error) *error = ZipError{std::move(description)};
    return false;
  };
  if (!path) return fail(kFailedToOpenZipFile);
  // A regular file only, opened without blocking: a FIFO would hold the worker for ever.
  int openError = 0;
  UniqueFd archive = openRegularFile(*path, openError);
  if (!archive.valid()) return fail(kFailedToOpenZipFile);
  const DestinationOpener openDestination = [&destination](int& error) {
    return ConfinedDirectory::open(destination, LinkRule::Refuse, MissingDirectories::Create, error);
  };
  return unzipFile(std::move(archive), *path, destination, openDestination, overwrite, password, error, delegate,
                   options);
}

bool ZipArchive::unzipFile(UniqueFd archive, const std::string& archivePath, const std::string& destinationPath,
                           const DestinationOpener& openDestination, bool overwrite,
                           const std::optional<std::string>& password, std::optional<ZipError>* error,
                           ZipArchiveDelegate* delegate, const Options& options) {
  std::optional<ZipError> failure;
  if (!archive.valid()) {
    if (error) *error = ZipError{kFailedToOpenZipFile};
    return false;
  }
  ConfinedDirectory root;
  Extraction extraction(overwrite, password, options, &openDestination);
  const bool succeeded = extraction.extract(archive.get(), archivePath, root, destinationPath, 0, delegate, failure);
  if (!succeeded && error) *error = std::move(failure);
  return succeeded;
}

}  // namespace pelmora
