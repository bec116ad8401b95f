#include "platform/linux/files/append_journal_posix.h"

#include "base/log.h"
#include "base/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace pelmora {

namespace {

constexpr char kSuffix[] = ".append";
constexpr char kFirstLine[] = "pelmora append journal 1";
// A slot holds one record: the lines below and a path of up to PATH_MAX bytes.
constexpr std::size_t kSlotSize = 8192;

std::string trimmedLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The start time of a process (field 22 of /proc/PID/stat, in clock ticks since boot); "" when
// there is no such process.
std::string startTimeOf(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name (field 2) may hold spaces and parentheses; the fields after it may not.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int index = 3; index <= 22 && fields >> field; ++index) {
    if (index == 22) return field;
  }
  return "";
}

std::optional<std::string> readWhole(int directoryFd, const std::string& name) {
  const int fd = ::openat(directoryFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::string text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size < (1 << 20)) {
    char buffer[4096];
    for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) != 0;) {
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) break;
      text.append(buffer, static_cast<std::size_t>(count));
    }
  }
  ::close(fd);
  return text;
}

// The birth time of an open file, as "seconds.nanoseconds"; "-" where the file system keeps
// none. With the device and inode it tells a file from a later one that reuses its inode.
std::string birthOf(int fd) {
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &info) != 0 || !(info.stx_mask & STATX_BTIME)) return "-";
  return std::to_string(info.stx_btime.tv_sec) + "." + std::to_string(info.stx_btime.tv_nsec);
}

// What a record says.
struct Entry {
  std::string boot;
  std::string pid;
  std::string start;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t oldLength = 0;
  std::uint64_t newLength = 0;
  std::string birth;
  std::string path;
};

// None for a slot marked done, a record that was cut short (the process or the power ended
// while it was written, before its append began), or anything that is no record.
std::optional<Entry> parse(const std::string& text) {
  std::istringstream in(text);
  std::string line, word;
  Entry entry;
  std::size_t pathLength = 0;
  if (!std::getline(in, line) || line != kFirstLine) return std::nullopt;
  if (!(in >> word >> entry.boot) || word != "boot") return std::nullopt;
  if (!(in >> word >> entry.pid >> entry.start) || word != "process") return std::nullopt;
  if (!(in >> word >> entry.device >> entry.inode >> entry.birth >> entry.oldLength >> entry.newLength) ||
      word != "file") {
    return std::nullopt;
  }
  if (!(in >> word >> pathLength) || word != "path" || in.get() != '\n') return std::nullopt;
  entry.path.resize(pathLength);
  if (!in.read(entry.path.data(), static_cast<std::streamsize>(pathLength))) return std::nullopt;
  if (!std::getline(in, line) || !line.empty() || !std::getline(in, line) || line != "end") return std::nullopt;
  return entry;
}

// The name of a slot file: whose it is, then its number.
std::string slotName(const std::string& boot, pid_t pid, const std::string& start, std::size_t number) {
  return boot.substr(0, 8) + "-" + std::to_string(pid) + "-" + start + "-" + std::to_string(number) + kSuffix;
}

// Writes all of `text` at the start of a slot, padded to the slot's size with NUL bytes.
bool writeSlot(int fd, const std::string& text) {
  std::string block = text;
  block.resize(kSlotSize, '\0');
  std::size_t done = 0;
  while (done < block.size()) {
    const ssize_t count = ::pwrite(fd, block.data() + done, block.size() - done, static_cast<off_t>(done));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

const std::string kDone = std::string(kFirstLine) + "\ndone\n";

}  // namespace

AppendJournal::Record::Record(Record&& other) noexcept
    : journal_(std::exchange(other.journal_, nullptr)), slot_(std::exchange(other.slot_, -1)) {}

AppendJournal::Record& AppendJournal::Record::operator=(Record&& other) noexcept {
  if (this != &other) {
    finish();
    journal_ = std::exchange(other.journal_, nullptr);
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

AppendJournal::Record::~Record() { finish(); }

void AppendJournal::Record::finish() {
  if (journal_) journal_->release(slot_);
  journal_ = nullptr;
  slot_ = -1;
}

AppendJournal::AppendJournal(std::string directory) : directory_(std::move(directory)) {
  std::error_code ignored;
  std::filesystem::create_directories(directory_, ignored);
  directoryFd_ = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (directoryFd_ < 0) logf("Appends are not journalled: {} cannot be opened", escapedForLog(directory_));
  bootId_ = trimmedLine("/proc/sys/kernel/random/boot_id");
  processStart_ = startTimeOf("self");
  rollBack();
}

AppendJournal::~AppendJournal() {
  // No append is running any more: the slots go.
  for (const Slot& slot : slots_) {
    ::close(slot.fd);
    ::unlinkat(directoryFd_, slot.name.c_str(), 0);
  }
  if (directoryFd_ >= 0) ::close(directoryFd_);
}

int AppendJournal::takeSlot() {
  std::lock_guard guard(lock_);
  if (!free_.empty()) {
    const int slot = free_.back();
    free_.pop_back();
    return slot;
  }
  const std::string name = slotName(bootId_, ::getpid(), processStart_, slots_.size());
  const int fd = ::openat(directoryFd_, name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // Made whole and on storage once, with its name, so that later records change no metadata.
  if (!writeSlot(fd, kDone) || ::fsync(fd) != 0 || ::fsync(directoryFd_) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlinkat(directoryFd_, name.c_str(), 0);
    errno = error;
    return -1;
  }
  slots_.push_back(Slot{fd, name});
  return static_cast<int>(slots_.size() - 1);
}

void AppendJournal::release(int slot) {
  std::lock_guard guard(lock_);
  // Marked done without a flush: after a kill the mark stands (the kernel has it); after a
  // power loss that comes first, the append (whose bytes are on storage) is rolled back at the
  // next start, which leaves the old content, still whole.
  writeSlot(slots_[static_cast<std::size_t>(slot)].fd, kDone);
  free_.push_back(slot);
}

std::optional<AppendJournal::Record> AppendJournal::begin(int fd, const std::string& path, std::uint64_t oldLength,
                                                          std::uint64_t newLength) {
  if (directoryFd_ < 0) {
    errno = ENOENT;
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  std::ostringstream text;
  text << kFirstLine << "\nboot " << bootId_ << "\nprocess " << ::getpid() << " " << processStart_ << "\nfile "
       << info.st_dev << " " << info.st_ino << " " << birthOf(fd) << " " << oldLength << " " << newLength << "\npath "
       << path.size() << "\n"
       << path << "\nend\n";
  if (text.str().size() > kSlotSize) {
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  const int slot = takeSlot();
  if (slot < 0) return std::nullopt;
  int slotFd;
  {
    std::lock_guard guard(lock_);
    slotFd = slots_[static_cast<std::size_t>(slot)].fd;
  }
  // On storage before the file may change.
  if (!writeSlot(slotFd, text.str()) || ::fdatasync(slotFd) != 0) {
    const int error = errno;
    release(slot);
    errno = error;
    return std::nullopt;
  }
  return Record(this, slot);
}

void AppendJournal::rollBack() {
  if (directoryFd_ < 0) return;
  const int listing = ::dup(directoryFd_);
  DIR* directory = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!directory) {
    if (listing >= 0) ::close(listing);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* item = ::readdir(directory)) {
    const std::string name = item->d_name;
    if (name.size() > sizeof kSuffix - 1 && name.ends_with(kSuffix)) names.push_back(name);
  }
  ::closedir(directory);
  bool removed = false;
  for (const std::string& name : names) {
    if (rollBackSlot(name)) {
      ::unlinkat(directoryFd_, name.c_str(), 0);
      removed = true;
    }
  }
  if (removed) ::fsync(directoryFd_);
}

bool AppendJournal::rollBackSlot(const std::string& name) {
  // The slots of a living process are its own, records and all.
  std::istringstream parts(name);
  std::string boot, pid, start;
  if (std::getline(parts, boot, '-') && std::getline(parts, pid, '-') && std::getline(parts, start, '-') &&
      boot == bootId_.substr(0, 8) && !start.empty() && startTimeOf(pid) == start) {
    return false;
  }
  const std::optional<std::string> text = readWhole(directoryFd_, name);
  if (!text) return false;
  const std::optional<Entry> entry = parse(*text);
  if (!entry) return true;

  const std::string shown = escapedForLog(entry->path);
  const int fd = ::open(entry->path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;  // gone since: nothing to roll back
  struct stat info {};
  const bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                    static_cast<std::uint64_t>(info.st_dev) == entry->device &&
                    static_cast<std::uint64_t>(info.st_ino) == entry->inode && birthOf(fd) == entry->birth;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (same && size > entry->oldLength && size <= entry->newLength) {
    int result;
    do {
      result = ::ftruncate(fd, static_cast<off_t>(entry->oldLength));
    } while (result != 0 && errno == EINTR);
    if (result == 0 && ::fsync(fd) == 0) {
      logf("Rolled back an interrupted append to {}: cut from {} back to {} bytes", shown, size, entry->oldLength);
    } else {
      logf("Could not roll back an interrupted append to {}: {}", shown, std::strerror(errno));
      ::close(fd);
      return false;
    }
  } else if (same && size > entry->newLength) {
    // Longer than the append would have made it: written to since, by someone else.
    logf("Left {} as it is: it grew past an interrupted append", shown);
  }
  ::close(fd);
  return true;
}

}  // namespace pelmora
