#pragma once
// ContainedDirectory: a directory opened once, under which relative paths are walked one
// component at a time with openat(2) and O_NOFOLLOW, so that nothing reached through it can lie
// outside it: a symbolic link that stands anywhere on the way (planted by an earlier archive
// entry, by the app, or by anyone else) is never followed, whatever it points to.
//
// Components are plain names: no "/", no NUL, never "", "." or "..". Callers check names first
// (see entry_name.h). Every call reports failures as an errno value; nothing throws.
//
// A value owns its descriptor and may be moved, not copied. The descriptor stays valid while
// the directory is renamed or removed by others; writes through it stay in that directory.
// One value is used by one thread at a time.

#include <cstdint>
#include <span>
#include <string>
#include <utility>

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

enum class MissingDirectories { Fail, Create };

class ContainedDirectory {
 public:
  ContainedDirectory() = default;
  explicit ContainedDirectory(UniqueFd fd) : fd_(std::move(fd)) {}

  // The directory at `path` (an absolute path the caller trusts, followed as usual), created
  // with its missing parents when asked. Sets `error` and answers an invalid value on failure.
  static ContainedDirectory open(const std::string& path, MissingDirectories missing, int& error);

  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  // A second, independent descriptor of the same directory.
  ContainedDirectory duplicate(int& error) const;

  // The directory at `components` below this one, each component opened without following a
  // link; missing ones are made (mode 0777 less the umask) when asked, and `created` counts
  // them. ELOOP or ENOTDIR when a component is a symbolic link or not a directory. An empty
  // list answers a duplicate of this directory.
  ContainedDirectory openDirectory(std::span<const std::string> components, MissingDirectories missing,
                                   int& error, int* created = nullptr) const;

 private:
  UniqueFd fd_;
};

}  // namespace pelmora
