/*
 * Loads one file from beneath a package folder into memory, given its relative path as text. The
 * text is checked first; then readPackageFile walks the folders with openat, each opened folder
 * serving as the base for the next name, and checks type and size on the descriptor it goes on to
 * read. Refusals and system errors come back as text in problem, with bytes empty.
 */
#include "package_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace pelmora {

namespace {

// Keeps empty pieces, so "a//b" gives "a", "", "b" and "a/" gives "a", "". The caller can then
// refuse them, and the result always has at least one element.
std::vector<std::string> components(const std::string& relative) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = relative.find('/', start);
    parts.push_back(relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool isPackageRelativePath(const std::string& relative) {
  // A NUL would end the name early at c_str(), so the name opened would differ from the one
  // checked.
  if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string::npos) return false;
  for (const std::string& part : components(relative)) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

PackageFileRead readPackageFile(const std::filesystem::path& root, const std::string& relative, std::size_t maxBytes) {
  PackageFileRead result;
  if (!isPackageRelativePath(relative)) {
    result.problem = fmt::format("\"{}\" is not a path inside the app package", relative);
    return result;
  }
  Descriptor folder;
  // No O_NOFOLLOW here: the package folder itself may be reached through a link, unlike what lies
  // beneath it.
  folder.fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder.fd < 0) {
    result.problem = fmt::format("cannot open the app package {}: {}", root.string(), std::strerror(errno));
    return result;
  }
  const std::vector<std::string> parts = components(relative);
  // Stops before the last component: for "icons/a/b.png" it opens icons, then a, and leaves b.png
  // to the file open below.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = ::openat(folder.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      result.problem = errno == ELOOP || errno == ENOTDIR
                           ? fmt::format("{}: {} is not a folder of the app package (a link is not followed)", relative, parts[i])
                           : fmt::format("cannot open {}: {}", relative, std::strerror(errno));
      return result;
    }
    ::close(folder.fd);
    folder.fd = next;
  }
  // Non-blocking, so that a FIFO put there never stalls the open; it is refused below.
  Descriptor file;
  file.fd = ::openat(folder.fd, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (file.fd < 0) {
    result.problem = errno == ELOOP ? fmt::format("{} is a link, not a file of the app package", relative)
                                    : fmt::format("cannot open {}: {}", relative, std::strerror(errno));
    return result;
  }
  struct stat status {};
  if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    result.problem = fmt::format("{} is not a regular file", relative);
    return result;
  }
  // Checked before the resize, so the size on disk cannot demand more memory than the limit. A
  // file of exactly maxBytes passes.
  if (static_cast<std::size_t>(status.st_size) > maxBytes) {
    result.problem = fmt::format("{} is larger than {} bytes", relative, maxBytes);
    return result;
  }
  result.bytes.resize(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  // read may return less than asked. A file that grows meanwhile is read only up to the size fstat
  // gave.
  while (done < result.bytes.size()) {
    const ssize_t got = ::read(file.fd, result.bytes.data() + done, result.bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result.problem = fmt::format("cannot read {}: {}", relative, std::strerror(errno));
      result.bytes.clear();
      return result;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  result.bytes.resize(done);  // a file that shrank meanwhile is read as it is now
  return result;
}

}  // namespace pelmora
