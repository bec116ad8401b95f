/*
 * Opens directories as descriptors and walks down from them, so that a step starts at the
 * directory really opened and not at a path that may since point elsewhere. The starting path is
 * followed normally; below it, openChild refuses links. UniqueFd owns the descriptors, so early
 * returns close them.
 */
#include "plugins/zip/contained_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace pelmora {

// The descriptor passed in must not be the one already held, which would be closed and then kept.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int openChild(int parent, const std::string& name) {
  int fd;
  do {
    fd = ::openat(parent, name.c_str(), kDirectoryFlags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

ContainedDirectory ContainedDirectory::open(const std::string& path, MissingDirectories missing, int& error) {
  error = 0;
  if (missing == MissingDirectories::Create) {
    std::error_code made;
    std::filesystem::create_directories(path, made);
    // An existing non-directory shows up as ENOTDIR from the open below.
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return {};
  }
  return ContainedDirectory(UniqueFd(fd));
}

ContainedDirectory ContainedDirectory::duplicate(int& error) const {
  error = 0;
  int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return {};
  }
  return ContainedDirectory(UniqueFd(fd));
}

ContainedDirectory ContainedDirectory::openDirectory(std::span<const std::string> components,
                                                     MissingDirectories missing, int& error, int* created) const {
  error = 0;
  if (components.empty()) return duplicate(error);
  UniqueFd current;
  // The starting descriptor is only borrowed; current owns just those opened on the way, so this
  // directory stays open.
  int parent = fd_.get();
  for (const std::string& name : components) {
    int fd = openChild(parent, name);
    if (fd < 0 && errno == ENOENT && missing == MissingDirectories::Create) {
      if (::mkdirat(parent, name.c_str(), 0777) == 0) {
        if (created) ++*created;
      } else if (errno != EEXIST) {
        error = errno;
        return {};
      }
      fd = openChild(parent, name);
    }
    if (fd < 0) {
      error = errno;
      return {};
    }
    // This closes the previous level, which is possible only now that the child has been opened
    // relative to it.
    current.reset(fd);
    parent = fd;
  }
  return ContainedDirectory(std::move(current));
}

}  // namespace pelmora
