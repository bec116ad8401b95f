#pragma once
// Confinement below a root: how every service reaches a path a page handed it (the file
// service and its plmfile: loader, transfer sources and targets, unzip archives and
// destinations, web storage copies, the photo library).
//
// A ConfinedDirectory is a directory held by descriptor. A path below it is resolved from that
// descriptor, never as text, and the call that resolves it is the call that opens it: what is
// opened, listed, made, renamed or removed through it lies below it at that moment, whatever
// is renamed or linked meanwhile. Callers read, stat, list and serve from the descriptor they
// get; they never check a path and then open it again.
//
// How a path is walked: with openat2(2) and RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the
// kernel has it (one call when no link is on the way); otherwise, and whenever a link is met
// that the rule lets through, one component at a time with openat(2)/fstatat(2) and
// O_NOFOLLOW. A kernel without openat2, or a sandbox whose filter answers it with ENOSYS or
// EPERM, gets the component walk.
//
// Paths given are relative, "/"-separated ("a/b/c"; a leading "/", empty and "." components are
// ignored). A ".." removes the component before it as written; one that would climb above the
// directory is refused (EXDEV). A NUL byte is refused (EINVAL). Long paths are fine: past
// PATH_MAX the walk goes a component at a time; one name past NAME_MAX is ENAMETOOLONG.
//
// Links below the directory, by its LinkRule:
//   Refuse        every link met, final or on the way, is refused with ELOOP: nothing is
//                 reached through a link (unzip destinations, web storage, the photo library);
//   FollowInside  a link is followed while where it leads stays below the directory (the file
//                 service, its plmfile: loader and transfer sources and targets, as they always
//                 have): a relative target is walked from where the link stands (its ".."
//                 climbing the directories actually walked, never above the root); an
//                 absolute one only when it names the directory's own path, as opened or with
//                 its links resolved, and then from the descriptor. A link that leads out
//                 answers EXDEV, whether or not its target exists; more than 40 links ELOOP.
//                 A final link whose target inside is missing names that target (creating
//                 through it makes the target).
// The directory itself was opened by a path the host chose, and that path is followed as the
// system follows it (a Documents folder kept on another disk through a link is the user's).
// The final component is followed (FinalLink::Follow) or taken as it is (FinalLink::Keep:
// removal and link-aware copies act on a link itself, wherever it points).
//
// Content is opened only from regular files, without ever blocking: a FIFO, a socket or a
// device answers ENXIO, a directory EISDIR. A source that is copied somewhere else (an upload,
// a download's "file:" source, an archive) also refuses, with ENXIO, the files a kernel file
// system makes up as they are read (/proc, /sys and the like: /proc/self/environ is
// "regular", of size 0, and holds the host's environment); the file service's own reads
// keep them (KernelFiles::Allow).
//
// Failures are errno values through `int& error` (0 on success); nothing throws. A value owns
// its descriptor and is moved, not copied. Its const operations may run on several threads at
// once.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmora {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// What a walk does with a symbolic link below the directory (see above).
enum class LinkRule { Refuse, FollowInside };

// Whether the last component of a path is followed when it is a symbolic link.
enum class FinalLink { Follow, Keep };

enum class MissingDirectories { Fail, Create };

// Whether content opens take the files a kernel file system makes up (see above).
enum class KernelFiles { Refuse, Allow };

// Where a path below a directory ends: the directory that holds the item (a descriptor that
// may be O_PATH), and the item's name in it: "." for the directory itself. When the final
// link was followed, the name is that of where it led; the item may not exist yet. Act on it
// with the *at calls and without following (O_NOFOLLOW, AT_SYMLINK_NOFOLLOW): a link swapped
// in meanwhile is then refused or acted on as itself, never followed out.
struct ConfinedItem {
  UniqueFd directory;
  std::string name;
  // The item's path below the directory as walked, links resolved ("" for the directory).
  std::string relative;
};

class ConfinedDirectory {
 public:
  ConfinedDirectory() = default;

  // The directory at `path`, an absolute path the host chose, followed as usual; created with
  // its missing parents when asked.
  static ConfinedDirectory open(const std::string& path, LinkRule links, MissingDirectories missing, int& error);

  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  LinkRule links() const { return links_; }
  // The path it was opened by (below another: that one's path and the components walked).
  const std::string& path() const { return path_; }

  // A second, independent descriptor of the same directory, with the same rule or another.
  ConfinedDirectory duplicate(int& error) const;
  ConfinedDirectory duplicate(int& error, LinkRule links) const;

  // The directory at `relative`, with the same rule; missing ones are made (mode 0777 less
  // the umask) when asked, and `created` counts them. An empty path answers a duplicate.
  ConfinedDirectory openDirectory(std::string_view relative, MissingDirectories missing, int& error,
                                  int* created = nullptr) const;
  // The same for components that are plain names already (no "/", never "", "." or "..").
  ConfinedDirectory openDirectory(std::span<const std::string> components, MissingDirectories missing, int& error,
                                  int* created = nullptr) const;

  // Opens `relative` with the open(2) `flags` (O_CLOEXEC and O_NOCTTY are added; O_NOFOLLOW
  // holds for the final component once it is resolved, so with FinalLink::Keep and O_PATH a
  // final link opens as itself). `mode` for O_CREAT.
  UniqueFd openAt(std::string_view relative, int flags, int& error, FinalLink finalLink = FinalLink::Follow,
                  mode_t mode = 0) const;

  // A regular file for reading (see above), back in blocking mode for its reads; `info` gets
  // its fstat when given.
  UniqueFd openRegularFile(std::string_view relative, int& error, struct stat* info = nullptr,
                           KernelFiles kernelFiles = KernelFiles::Refuse) const;

  // The directory holding the item at `relative` and its name there (see ConfinedItem).
  ConfinedItem locate(std::string_view relative, FinalLink finalLink, int& error) const;

  // Where `relative` leads, as a path below the directory, for naming an item (never for
  // opening it): the part that exists walked by the rule, and from the first component that is
  // not there as a folder (missing, a file, a name too long) on the rest as written ("."
  // dropped, ".." removing the component before it). Errors: what the rule refuses (EXDEV,
  // ELOOP, EINVAL), or a failure before anything could be named.
  std::string leadsTo(std::string_view relative, FinalLink finalLink, int& error) const;

 private:
  ConfinedDirectory(UniqueFd fd, std::string path, LinkRule links)
      : fd_(std::move(fd)), path_(std::move(path)), links_(links) {}
  friend class ConfinedWalk;

  UniqueFd fd_;
  std::string path_;
  LinkRule links_ = LinkRule::Refuse;
};

// A path as a service hands it on: one the host chose (made from a string), followed as the
// system follows it, or a page-supplied one confined below a root (ItemPath::below) that every
// use reaches by descriptor through the rule above. For a confined path, `finalLink` says
// whether a final link is followed to where it leads (inside the root) before the item is acted
// on, and the action then follows nothing more; for a host's path each action follows or not
// as it says (the file manager's attributesOfItem and removeItem act on a link itself).
struct ItemPath {
  ItemPath(std::string text) : path(std::move(text)) {}
  ItemPath(const char* text) : path(text) {}
  ItemPath(const std::filesystem::path& text) : path(text.string()) {}

  // `path` (absolute, lexically below `root`) confined below `root`, a path the host chose.
  static ItemPath below(std::string root, std::string path, LinkRule links = LinkRule::FollowInside,
                        FinalLink finalLink = FinalLink::Follow) {
    ItemPath item(std::move(path));
    item.root = std::move(root);
    while (item.root.size() > 1 && item.root.back() == '/') item.root.pop_back();
    item.links = links;
    item.finalLink = finalLink;
    return item;
  }

  bool confined() const { return !root.empty(); }
  // The path below the root ("" for the root itself); none when `path` does not lie below it.
  std::optional<std::string> relative() const {
    if (path == root) return std::string();
    if (root == "/") return path.starts_with('/') ? std::optional<std::string>(path.substr(1)) : std::nullopt;
    if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/') return path.substr(root.size() + 1);
    return std::nullopt;
  }
  // The item `name` inside this one, confined the same way; a confined child is taken as it is
  // (a link there is not followed), as a listing names it.
  ItemPath child(const std::string& name) const {
    ItemPath item = *this;
    item.path = path == "/" ? "/" + name : path + "/" + name;
    if (confined()) item.finalLink = FinalLink::Keep;
    return item;
  }
  // The same item with another final-link choice.
  ItemPath withFinalLink(FinalLink choice) const {
    ItemPath item = *this;
    item.finalLink = choice;
    return item;
  }

  std::string path;
  std::string root;  // "" for a host's path
  LinkRule links = LinkRule::FollowInside;
  FinalLink finalLink = FinalLink::Follow;
};

// The item opened by descriptor, for a service that works on descriptors rather than through
// the file manager: a regular file for reading (ConfinedDirectory::openRegularFile's rules; a
// host's path, such as a local path that no root holds, followed as the system follows it).
UniqueFd openRegularFile(const ItemPath& item, int& error, struct stat* info = nullptr,
                         KernelFiles kernelFiles = KernelFiles::Refuse);
// The folder at the item, made with its missing parents when asked, as a directory whose own
// walks follow `below` (a confined item is reached by its root's rule first).
ConfinedDirectory openDirectory(const ItemPath& item, MissingDirectories missing, LinkRule below, int& error);

// Removes the item `name` in the open directory `directory` with everything below it, by
// descriptor and never through a link (a link is removed as itself); the error number of the
// first step that failed, or 0.
int removeTree(int directory, const std::string& name);

// 0 when the open file `fd` is a regular file (of a real file system, unless kernel files are
// allowed), filling `info`; else the error to report: EISDIR for a directory, ENXIO for
// anything else.
int notRegularFile(int fd, struct stat& info, KernelFiles kernelFiles = KernelFiles::Refuse);


// The components of a relative path after the lexical rules above; EXDEV or EINVAL in `error`.
std::vector<std::string> confinedComponents(std::string_view relative, int& error);

}  // namespace pelmora
