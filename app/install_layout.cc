/*
 * Tries the install's folder before the source tree and takes the first that holds js/pelmora.js;
 * file system errors count as not found rather than throw.
 */
#include "install_layout.h"

namespace pelmora {

namespace {
bool holdsPageLibrary(const std::filesystem::path& directory) {
  std::error_code error;
  return std::filesystem::is_regular_file(directory / "js" / "pelmora.js", error);
}
}  // namespace

std::optional<InstallLayout> findInstallLayout(const std::filesystem::path& executable,
                                               const std::filesystem::path& sourceTree) {
  if (!executable.empty()) {
    // Worked out as text, without following links: /opt/p/bin/pelmora gives
    // /opt/p/bin/../share/pelmora, then /opt/p/share/pelmora.
    const auto installed = (executable.parent_path() / ".." / "share" / "pelmora").lexically_normal();
    if (holdsPageLibrary(installed)) return InstallLayout{installed};
  }
  if (!sourceTree.empty() && holdsPageLibrary(sourceTree)) return InstallLayout{sourceTree};
  return std::nullopt;
}

std::filesystem::path currentExecutable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

}  // namespace pelmora
