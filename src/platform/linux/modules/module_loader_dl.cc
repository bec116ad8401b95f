#include "platform/linux/modules/module_loader_dl.h"

#include "platform/linux/modules/elf_module_check.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace pelmora {

namespace {

// What keeps the file at `path` from being mapped safely, from its own headers; none when
// they hold. The file is opened without blocking, so that a FIFO named like a module is
// refused rather than waited on.
std::optional<std::string> moduleFileProblem(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return path + ": " + std::strerror(errno);
  struct stat info {};
  std::optional<std::string> problem;
  if (::fstat(fd, &info) != 0) {
    problem = path + ": " + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    problem = path + ": not a regular file";
  } else if (auto elf = elfModuleProblem(fd, static_cast<std::uint64_t>(info.st_size))) {
    problem = path + ": " + *elf;
  }
  ::close(fd);
  return problem;
}

}  // namespace

std::optional<std::string> DlModuleLoader::load(const std::string& path) {
  // The headers are read before the dynamic linker maps anything: it maps a file cut short
  // all the same, and then dies of SIGBUS at the first page past the end. The file is the app
  // package's own, which no page can write; a change between the check and dlopen is not
  // guarded against.
  if (auto problem = moduleFileProblem(path)) return problem;
  // dlerror's text is per thread but shared by every caller on it.
  static std::mutex lock;
  std::lock_guard guard(lock);
  ::dlerror();
  // Never closed: the module's classes stay in the class table for the life of the process.
  if (::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr) return std::nullopt;
  const char* message = ::dlerror();
  return std::string(message ? message : "unknown error");
}

}  // namespace pelmora
