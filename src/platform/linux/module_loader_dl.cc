#include "platform/linux/module_loader_dl.h"

#include <dlfcn.h>

#include <mutex>

namespace pelmora {

std::optional<std::string> DlModuleLoader::load(const std::string& path) {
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
