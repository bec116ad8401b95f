/*
 * Opens, creates, locates and removes items relative to a directory's descriptor, keeping confined
 * paths from leaving the root through ".." or links. A relative path is first reduced to plain
 * names, then tried in a single openat2 call that refuses links. When that call cannot settle the
 * matter, a walk takes the names one at a time, applies the root's link rule and creates folders
 * if asked. Errors travel as errno values with 0 for success, and a result should be used only
 * after its error has been checked.
 */
#include "platform/confined_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/magic.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
// Tells openNoLinks that open_how is declared; the system call number is tested there separately,
// since the two come from different headers.
#define PELMORA_HAVE_OPENAT2 1
#endif
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <dirent.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace pelmora {

// Takes ownership of fd and closes the descriptor held before, so fd must be a different one. A
// negative value leaves the object empty.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

// One walk follows at most this many links in all, so a link that points at itself ends with ELOOP
// on the 41st step instead of looping forever.
constexpr int kMaxLinks = 40;
// How often a component that changed between two looks at it is looked at again.
constexpr int kMaxRetries = 8;
// O_CLOEXEC keeps the descriptors out of programs started by exec, and O_NOCTTY keeps an opened
// terminal from becoming the controlling one.
constexpr int kAlwaysFlags = O_CLOEXEC | O_NOCTTY;

// A signal that interrupts the open is not a failure, so the call is repeated. On other failures
// errno is left for the caller to read.
int openatRetrying(int directory, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(directory, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// An empty list gives an empty text, which openNoLinks opens as "." and below() takes as the base
// itself.
std::string joined(const std::vector<std::string>& components) {
  std::string text;
  for (const std::string& part : components) {
    if (!text.empty()) text += '/';
    text += part;
  }
  return text;
}

// The root needs its own case to avoid a doubled slash: "/" and "etc" give "/etc", while "/srv"
// and "a/b" give "/srv/a/b".
std::string below(const std::string& base, const std::string& relative) {
  if (relative.empty()) return base;
  return base == "/" ? "/" + relative : base + "/" + relative;
}

// The components of a link's target, "" and "." dropped; ".." kept, to be walked.
std::deque<std::string> targetComponents(std::string_view target) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  // start may equal the size, as after a trailing slash; substr is still valid there and yields an
  // empty part that is dropped. The last pass moves start past the size and ends the loop.
  while (start <= target.size()) {
    std::size_t slash = target.find('/', start);
    if (slash == std::string_view::npos) slash = target.size();
    std::string_view part = target.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = slash + 1;
  }
  return parts;
}

// Set after the first ENOSYS so that later calls go straight to the walk. Relaxed ordering is
// enough because the flag guards no other data: a thread that sees it late merely makes one more
// failing call.
std::atomic<bool> openat2Missing{false};

// One openat2 below `directory` that refuses every link; ENOSYS when the kernel (or a filter
// in front of it) has no openat2.
int openNoLinks(int directory, const std::string& relative, int flags, mode_t mode) {
#if defined(PELMORA_HAVE_OPENAT2) && defined(SYS_openat2)
  if (!openat2Missing.load(std::memory_order_relaxed)) {
    open_how how{};
    // openat2 is strict where openat is lenient: O_PATH takes no other access flags.
    const int always = (flags & O_PATH) != 0 ? O_CLOEXEC : kAlwaysFlags;
    // Going through unsigned keeps a set top bit from being sign-extended into the upper half of
    // the 64-bit field.
    how.flags = static_cast<std::uint64_t>(static_cast<unsigned>(flags | always));
    // openat2 answers EINVAL to a mode given without a creating flag, where openat would ignore
    // it.
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    // RESOLVE_BENEATH makes the kernel refuse any step above the directory, and absolute paths
    // too. Links met on the way fail with ELOOP, which finalAnswer then weighs against the link
    // rule.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const char* path = relative.empty() ? "." : relative.c_str();
    long fd;
    // Only EAGAIN counts towards the limit. After the eighth one the error goes back, and
    // finalAnswer sends the caller on to the walk.
    int tries = 0;
    do {
      fd = ::syscall(SYS_openat2, directory, path, &how, sizeof how);
      // EAGAIN: a rename raced the lookup; the kernel asks to try again.
    } while (fd < 0 && (errno == EINTR || (errno == EAGAIN && ++tries < kMaxRetries)));
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS) openat2Missing.store(true, std::memory_order_relaxed);
    return -1;
  }
#endif
  (void)directory;
  (void)relative;
  (void)flags;
  (void)mode;
  errno = ENOSYS;
  return -1;
}

// True when an openat2 failure is the answer; false when the component walk must decide (no
// openat2, a filter's EPERM, a path past PATH_MAX, or a link the rule may let through: with
// O_CREAT | O_EXCL a final link answers EEXIST).
bool finalAnswer(int error, LinkRule links, int flags = 0) {
  switch (error) {
    case EEXIST:
      return links == LinkRule::Refuse || (flags & O_CREAT) == 0;
    case ENOSYS:
    case EPERM:
    case EINVAL:
    case E2BIG:
    case ENAMETOOLONG:
    case EAGAIN:
    case EXDEV:
      return false;
    case ELOOP:
      // Where links may be followed, ELOOP just means that a link was met; the walk has to read
      // its target and decide.
      return links == LinkRule::Refuse;
    default:
      return true;
  }
}

// PATH_MAX includes the terminating null, hence "less than". A longer path goes to the walk, which
// passes one name per call and so is not bound by the total length.
bool fitsOneCall(const std::string& relative) { return relative.size() < PATH_MAX; }

// File systems whose "regular" files the kernel makes up as they are read.
bool isPseudoFileSystem(int fd) {
#if defined(__linux__)
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case PSTOREFS_MAGIC:
    case 0x62656570:  // configfs
      return true;
    default:
      return false;
  }
#else
  (void)fd;
  return false;
#endif
}

// Content opened without blocking goes back to blocking reads once it is known to be a file.
int finishRegularOpen(UniqueFd& fd, struct stat* info, KernelFiles kernelFiles) {
  struct stat own {};
  // The check needs a stat buffer even when the caller wants no information, so a local one takes
  // the place of a null info.
  struct stat& into = info ? *info : own;
  if (const int error = notRegularFile(fd.get(), into, kernelFiles)) {
    fd.reset();
    return error;
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return 0;
}

}  // namespace

// Reduces a path to plain names by its text alone: "a/./b/../c" gives a and c, and a leading slash
// is dropped. A ".." with no name left to cancel is EXDEV, so "a/../../b" is refused. A null byte
// is EINVAL, because the system calls would end the path there. Since ".." is settled before any
// link is read, "link/../x" means x in the starting directory, wherever the link leads. The result
// is empty on error, but also for "" or ".", so callers must test error.
std::vector<std::string> confinedComponents(std::string_view relative, int& error) {
  error = 0;
  std::vector<std::string> kept;
  if (relative.find('\0') != std::string_view::npos) {
    error = EINVAL;
    return kept;
  }
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    std::string_view part = relative.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (kept.empty()) {
        error = EXDEV;
        return {};
      }
      kept.pop_back();
      continue;
    }
    kept.emplace_back(part);
  }
  return kept;
}

// Returns 0 for an acceptable regular file and an errno value otherwise. It asks the open
// descriptor rather than the name, so the answer concerns the very file that will be read, even if
// the name is replaced meanwhile.
int notRegularFile(int fd, struct stat& info, KernelFiles kernelFiles) {
  if (::fstat(fd, &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return ENXIO;
  if (kernelFiles == KernelFiles::Refuse && isPseudoFileSystem(fd)) return ENXIO;
  return 0;
}

namespace {

// Serves paths without a confining root: the system resolves the whole path, follows its links and
// takes a relative one from the working directory.
UniqueFd openHostRegularFile(const std::string& path, int& error, struct stat* info, KernelFiles kernelFiles) {
  error = 0;
  if (path.empty() || path.find('\0') != std::string::npos) {
    error = EINVAL;
    return {};
  }
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here before the file type
  // could be checked.
  UniqueFd fd(openatRetrying(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | kAlwaysFlags));
  if (!fd.valid()) {
    error = errno;
    return {};
  }
  error = finishRegularOpen(fd, info, kernelFiles);
  return fd;
}

}  // namespace

// The component walk: one name at a time from the directory's descriptor, never following a
// link but by the directory's rule.
class ConfinedWalk {
 public:
  // What to do with the last name. Keep stops at it without looking, so it may be missing or a
  // link. Follow resolves it while it is a link and accepts a missing result. EnterDirectory opens
  // it like the names before it, leaving current inside it.
  enum class End { Keep, Follow, EnterDirectory };

  explicit ConfinedWalk(const ConfinedDirectory& root) : root_(root) {}

  // Walks `pending`. On success `current` is the directory that holds the final item and
  // `name` its name ("." when the walk ended in a directory: End::EnterDirectory, or a path
  // that ended with ".."); `names` are the directories walked from the root.
  int run(std::deque<std::string> pending, End end, bool create, int* created) {
    if (const int error = restart()) return error;
    int retries = 0;
    while (!pending.empty()) {
      std::string part = std::move(pending.front());
      pending.pop_front();
      if (part.empty() || part == ".") continue;
      // Names given to openDirectory as a span have not been through confinedComponents. One
      // holding a slash would let a single call cross several directories, links among them,
      // without the checks made here.
      if (part.find('/') != std::string::npos || part.find('\0') != std::string::npos) return EINVAL;
      if (part == "..") {
        // A ".." from a link's target is settled against the names walked so far, not opened: a
        // directory moved in the meantime could have a parent outside the root.
        if (names.empty()) return EXDEV;
        names.pop_back();
        if (const int error = rewalk()) return error;
        continue;
      }
      const bool last = pending.empty();
      if (last && end == End::Keep) {
        name = std::move(part);
        return 0;
      }
      struct stat info {};
      if (::fstatat(current.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        if (error != ENOENT) {
          unresolved.assign(1, part);
          unresolved.insert(unresolved.end(), pending.begin(), pending.end());
          return error;
        }
        if (last && end == End::Follow) {
          name = std::move(part);
          return 0;
        }
        if (!create) {
          unresolved.assign(1, std::move(part));
          unresolved.insert(unresolved.end(), pending.begin(), pending.end());
          return ENOENT;
        }
        if (::mkdirat(current.get(), part.c_str(), 0777) == 0) {
          if (created) ++*created;
        } else if (errno != EEXIST) {
          return errno;
        }
        // Whether mkdirat made the folder or another process was first, the name goes back to the
        // front and is looked at afresh, since it may now be a link or a file. The limit ends a
        // race in which it keeps disappearing.
        if (++retries > kMaxRetries) return EAGAIN;
        pending.push_front(std::move(part));
        continue;
      }
      if (S_ISLNK(info.st_mode)) {
        if (const int error = follow(part, pending)) return error;
        continue;
      }
      if (last && end == End::Follow) {
        name = std::move(part);
        return 0;
      }
      if (!S_ISDIR(info.st_mode)) {
        unresolved.assign(1, std::move(part));
        unresolved.insert(unresolved.end(), pending.begin(), pending.end());
        return ENOTDIR;
      }
      // O_NOFOLLOW is needed although a link was ruled out above, because the name may have been
      // replaced since. O_PATH suffices for a descriptor that later calls merely start from, and
      // it needs no read permission on the directory.
      const int fd = openatRetrying(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        const int error = errno;
        // Replaced between the look and the open: look again.
        if ((error == ENOTDIR || error == ELOOP || error == ENOENT) && ++retries <= kMaxRetries) {
          pending.push_front(std::move(part));
          continue;
        }
        return error;
      }
      current.reset(fd);
      names.push_back(std::move(part));
      // The limit counts afresh after each directory entered, so retries spent on early names do
      // not cut a long path short.
      retries = 0;
    }
    name = ".";
    return 0;
  }

  UniqueFd current;
  std::string name;
  std::vector<std::string> names;
  // After a component that is not there as a folder (missing, a file, a name too long): that
  // component and what came after it, as still to walk.
  std::deque<std::string> unresolved;

 private:
  // Works on a duplicate, so that replacing current does not close the root's own descriptor.
  // links_ is left alone, which keeps the link limit in force across restarts.
  int restart() {
    names.clear();
    const int fd = ::fcntl(root_.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return errno;
    current.reset(fd);
    return 0;
  }

  // Back to the directory `names` leads to, from the root, after a "..".
  int rewalk() {
    // The names are moved out first because restart() clears them; each is put back once its
    // directory is open. One that has turned into a link since then fails here instead of being
    // followed.
    std::vector<std::string> path = std::move(names);
    if (const int error = restart()) return error;
    for (std::string& part : path) {
      const int fd = openatRetrying(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return errno;
      current.reset(fd);
      names.push_back(std::move(part));
    }
    return 0;
  }

  // The root's own path as components, as opened and with its links resolved.
  std::vector<std::vector<std::string>> rootSpellings() const {
    std::vector<std::vector<std::string>> spellings;
    int ignored = 0;
    spellings.push_back(confinedComponents(root_.path(), ignored));
    // An absolute link may name the root by either spelling: if /data is a link to /mnt/d, the
    // root /data/app is also /mnt/d/app. realpath allocates its result with malloc, hence the
    // deleter; when it fails, the spelling as opened remains.
    if (std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(root_.path().c_str(), nullptr), &std::free);
        resolved) {
      std::vector<std::string> real = confinedComponents(resolved.get(), ignored);
      if (real != spellings.front()) spellings.push_back(std::move(real));
    }
    return spellings;
  }

  // Follows the link `part` in the current directory by the root's rule.
  int follow(const std::string& part, std::deque<std::string>& pending) {
    if (root_.links() == LinkRule::Refuse) return ELOOP;
    if (++links_ > kMaxLinks) return ELOOP;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(current.get(), part.c_str(), target.data(), target.size());
    if (length < 0) {
      // No longer a link: look at it again.
      if (errno == EINVAL) {
        pending.push_front(part);
        return 0;
      }
      return errno;
    }
    // readlinkat returns a length and writes no terminating null, so the buffer is cut to what was
    // read.
    target.resize(static_cast<std::size_t>(length));
    if (target.empty()) return ENOENT;
    std::deque<std::string> parts = targetComponents(target);
    if (target.front() == '/') {
      bool inside = false;
      for (const std::vector<std::string>& root : rootSpellings()) {
        // Whole components are compared, not characters. With the root /srv/app, the target
        // "/srv/app/x" leaves x to walk, while "/srv/application" does not match and ends in
        // EXDEV.
        if (parts.size() < root.size() || !std::equal(root.begin(), root.end(), parts.begin())) continue;
        parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(root.size()));
        inside = true;
        break;
      }
      if (!inside) return EXDEV;
      if (const int error = restart()) return error;
    }
    // The target goes in front of what is left: if l points to "x/y" and z is pending, the walk
    // continues with x, y, z. A relative target starts from the directory holding the link, an
    // absolute one from the root after the restart above.
    pending.insert(pending.begin(), parts.begin(), parts.end());
    return 0;
  }

  // Held by reference, so the directory must outlive the walk.
  const ConfinedDirectory& root_;
  int links_ = 0;
};

// Opens a root. Links in the path itself are followed as the system does; the link rule is stored
// for what is opened below it. Failures to create folders are not reported separately, because the
// open that follows gives the error.
ConfinedDirectory ConfinedDirectory::open(const std::string& path, LinkRule links, MissingDirectories missing,
                                          int& error) {
  error = 0;
  if (path.empty() || path.find('\0') != std::string::npos) {
    error = EINVAL;
    return {};
  }
  if (missing == MissingDirectories::Create) {
    std::error_code made;
    std::filesystem::create_directories(path, made);
    // An existing non-directory shows up as ENOTDIR from the open below.
  }
  const int fd = openatRetrying(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return {};
  }
  // Normalising keeps a trailing slash, so "/srv/app/" is trimmed to "/srv/app"; a lone "/" stays.
  std::string text = std::filesystem::path(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return ConfinedDirectory(UniqueFd(fd), std::move(text), links);
}

ConfinedDirectory ConfinedDirectory::duplicate(int& error) const { return duplicate(error, links_); }

// The copy has its own descriptor and may use another link rule. As with dup, both descriptors
// share one open file description, and with it the position of a directory listing.
ConfinedDirectory ConfinedDirectory::duplicate(int& error, LinkRule links) const {
  error = 0;
  const int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return {};
  }
  return ConfinedDirectory(UniqueFd(fd), path_, links);
}

ConfinedDirectory ConfinedDirectory::openDirectory(std::string_view relative, MissingDirectories missing, int& error,
                                                   int* created) const {
  std::vector<std::string> components = confinedComponents(relative, error);
  if (error) return {};
  return openDirectory(std::span<const std::string>(components), missing, error, created);
}

ConfinedDirectory ConfinedDirectory::openDirectory(std::span<const std::string> components, MissingDirectories missing,
                                                   int& error, int* created) const {
  error = 0;
  if (components.empty()) return duplicate(error);
  const std::string relative = joined(std::vector<std::string>(components.begin(), components.end()));
  if (fitsOneCall(relative)) {
    const int fd = openNoLinks(fd_.get(), relative, O_RDONLY | O_DIRECTORY, 0);
    if (fd >= 0) return ConfinedDirectory(UniqueFd(fd), below(path_, relative), links_);
    const int failure = errno;
    // Folders below a root are created by the walk alone, so a missing one must get there instead
    // of being reported as final.
    const bool walkToCreate = failure == ENOENT && missing == MissingDirectories::Create;
    if (!walkToCreate && finalAnswer(failure, links_)) {
      error = failure;
      return {};
    }
  }
  ConfinedWalk walk(*this);
  error = walk.run(std::deque<std::string>(components.begin(), components.end()), ConfinedWalk::End::EnterDirectory,
                   missing == MissingDirectories::Create, created);
  if (error) return {};
  // The walk leaves an O_PATH descriptor, which cannot be listed. Opening "." from it gives a
  // readable one for the same directory without passing through the names again.
  const int fd = openatRetrying(walk.current.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return {};
  }
  return ConfinedDirectory(UniqueFd(fd), below(path_, joined(walk.names)), links_);
}

// Finds the directory that holds an item and the item's name in it, for callers that act on the
// pair with the *at calls. Just the parent must exist: a missing final item is still returned, so
// it can be created. An empty path gives the directory itself as ".".
ConfinedItem ConfinedDirectory::locate(std::string_view relative, FinalLink finalLink, int& error) const {
  std::vector<std::string> components = confinedComponents(relative, error);
  if (error) return {};
  if (components.empty()) {
    ConfinedDirectory self = duplicate(error);
    if (error) return {};
    return ConfinedItem{std::move(self.fd_), ".", ""};
  }
  std::string name = components.back();
  components.pop_back();
  const std::string parent = joined(components);
  if (fitsOneCall(parent)) {
    const int fd = openNoLinks(fd_.get(), parent, O_PATH | O_DIRECTORY, 0);
    if (fd >= 0) {
      UniqueFd directory(fd);
      struct stat info {};
      const bool link = ::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
      if (!link || finalLink == FinalLink::Keep) {
        std::string walked = parent.empty() ? name : parent + "/" + name;
        return ConfinedItem{std::move(directory), std::move(name), std::move(walked)};
      }
      // A final link to follow: the walk decides where it leads.
    } else if (finalAnswer(errno, links_)) {
      error = errno;
      return {};
    }
  }
  components.push_back(std::move(name));
  ConfinedWalk walk(*this);
  error = walk.run(std::deque<std::string>(components.begin(), components.end()),
                   finalLink == FinalLink::Keep ? ConfinedWalk::End::Keep : ConfinedWalk::End::Follow, false, nullptr);
  if (error) return {};
  std::string walked = joined(walk.names);
  // A name of "." means that the walk ended inside a directory, whose path the walked names
  // already spell in full.
  if (walk.name != ".") walked = walked.empty() ? walk.name : walked + "/" + walk.name;
  return ConfinedItem{std::move(walk.current), std::move(walk.name), std::move(walked)};
}

std::string ConfinedDirectory::leadsTo(std::string_view relative, FinalLink finalLink, int& error) const {
  // What the rule refuses is refused; anything else (a missing folder, a file taken as one, a
  // name too long) only ends what exists.
  const auto refusal = [](int error) { return error == EXDEV || error == ELOOP || error == EINVAL; };
  ConfinedItem found = locate(relative, finalLink, error);
  if (!error || refusal(error)) return error ? std::string() : found.relative;
  std::vector<std::string> components = confinedComponents(relative, error);
  if (error) return {};
  // The path is walked again for the list of unresolved names, which locate does not hand on.
  ConfinedWalk walk(*this);
  error = walk.run(std::deque<std::string>(components.begin(), components.end()),
                   finalLink == FinalLink::Keep ? ConfinedWalk::End::Keep : ConfinedWalk::End::Follow, false, nullptr);
  std::vector<std::string> path = walk.names;
  if (!error) {
    if (walk.name != ".") path.push_back(walk.name);
    return joined(path);
  }
  if (refusal(error) || walk.unresolved.empty()) return {};
  error = 0;
  // These names lie past what the walk could reach, so they are joined as text. If "a/l" is
  // followed, l points to "x/../y" and x is missing, the walk stops with a walked and x, "..", y
  // left, which gives "a/y".
  for (std::string& part : walk.unresolved) {
    if (part == "..") {
      if (path.empty()) {
        error = EXDEV;
        return {};
      }
      path.pop_back();
    } else if (!part.empty() && part != ".") {
      path.push_back(std::move(part));
    }
  }
  return joined(path);
}

// Tries the whole path in one call, then falls back to locating the parent and opening the final
// name from its descriptor. mode matters only when flags create a file.
UniqueFd ConfinedDirectory::openAt(std::string_view relative, int flags, int& error, FinalLink finalLink,
                                   mode_t mode) const {
  std::vector<std::string> components = confinedComponents(relative, error);
  if (error) return {};
  const std::string path = joined(components);
  const int keep = finalLink == FinalLink::Keep ? O_NOFOLLOW : 0;
  if (fitsOneCall(path)) {
    const int fd = openNoLinks(fd_.get(), path, flags | keep, mode);
    if (fd >= 0) return UniqueFd(fd);
    // With FinalLink::Keep a link in the final place is simply an existing item, so the flags are
    // withheld and EEXIST stands as the answer.
    if (finalAnswer(errno, links_, finalLink == FinalLink::Follow ? flags : 0)) {
      error = errno;
      return {};
    }
  }
  for (int attempt = 0;; ++attempt) {
    ConfinedItem item = locate(path, finalLink, error);
    if (error) return {};
    // O_NOFOLLOW applies even when final links are to be followed: locate has already followed
    // them, and one that appears since must not be resolved by the kernel outside the root's rule.
    const int fd = openatRetrying(item.directory.get(), item.name.c_str(), flags | kAlwaysFlags | O_NOFOLLOW, mode);
    if (fd >= 0) return UniqueFd(fd);
    error = errno;
    // A link put in its place since the walk looked: the next walk follows it, or refuses it.
    const bool mayFollow = finalLink == FinalLink::Follow && links_ == LinkRule::FollowInside;
    if (error != ELOOP || !mayFollow || attempt >= kMaxRetries) return {};
  }
}

// Opens without blocking so that a FIFO cannot stall the call, then lets finishRegularOpen refuse
// whatever is not a regular file. A refused descriptor is closed and the result is invalid.
UniqueFd ConfinedDirectory::openRegularFile(std::string_view relative, int& error, struct stat* info,
                                            KernelFiles kernelFiles) const {
  UniqueFd fd = openAt(relative, O_RDONLY | O_NONBLOCK, error);
  if (error) return {};
  error = finishRegularOpen(fd, info, kernelFiles);
  return fd;
}

// Chooses by the item: an unconfined path is opened as the host resolves it, a confined one below
// its root, which must already exist. An item with no relative path is refused with EXDEV.
UniqueFd openRegularFile(const ItemPath& item, int& error, struct stat* info, KernelFiles kernelFiles) {
  if (!item.confined()) return openHostRegularFile(item.path, error, info, kernelFiles);
  const std::optional<std::string> relative = item.relative();
  if (!relative) {
    error = EXDEV;
    return {};
  }
  ConfinedDirectory root = ConfinedDirectory::open(item.root, item.links, MissingDirectories::Fail, error);
  if (!root.valid()) return {};
  return root.openRegularFile(*relative, error, info, kernelFiles);
}

// Two link rules are at work: the item's own governs the way to the folder, and the parameter
// governs what is opened in it afterwards, which is why the result is a duplicate with that rule.
// For a confined item, a missing root is an error even when missing folders are to be created.
ConfinedDirectory openDirectory(const ItemPath& item, MissingDirectories missing, LinkRule below, int& error) {
  if (!item.confined()) return ConfinedDirectory::open(item.path, below, missing, error);
  const std::optional<std::string> relative = item.relative();
  if (!relative) {
    error = EXDEV;
    return {};
  }
  ConfinedDirectory root = ConfinedDirectory::open(item.root, item.links, MissingDirectories::Fail, error);
  if (!root.valid()) return {};
  ConfinedDirectory folder = root.openDirectory(*relative, missing, error);
  if (!folder.valid()) return {};
  return folder.duplicate(error, below);
}

// Removes children before their directory, since a directory must be empty to go. Links are
// unlinked themselves and not entered. The first error ends the work and is returned, leaving the
// rest in place. Each level keeps its listing open while its children are removed, so a tree needs
// one descriptor per level of depth.
int removeTree(int directory, const std::string& name) {
  struct stat info {};
  if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ::unlinkat(directory, name.c_str(), 0) == 0 ? 0 : errno;
  // O_NOFOLLOW makes the open fail if the directory was replaced by a link after the check above,
  // so the contents of the link's target are not removed.
  const int fd = ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    // errno is saved before close can change it. The descriptor is closed by hand because a failed
    // fdopendir does not take it over; after success closedir closes it.
    const int error = errno;
    ::close(fd);
    return error;
  }
  // The names are collected before anything is removed, because deleting entries during a listing
  // may change what readdir returns next.
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(listing)) {
    const std::string_view child(entry->d_name);
    if (child != "." && child != "..") names.emplace_back(child);
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
  }
  int error = errno;
  for (const std::string& child : names) {
    if (error) break;
    error = removeTree(::dirfd(listing), child);
  }
  ::closedir(listing);
  if (error) return error;
  return ::unlinkat(directory, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace pelmora
