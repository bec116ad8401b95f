#pragma once
// Where the `pelmora` program finds its own files (the page library, the app templates, the
// showcase): in <prefix>/share/pelmora when it runs as <prefix>/bin/pelmora of an install,
// else in the source tree it was built from. Both hold the same folders:
//   js/                 pelmora.js, pelmora.d.ts and the rest of the page library's package
//   templates/          app/ and plugin/ (see package_template.h)
//   examples/showcase/  the app `pelmora run` opens without APP

#include <filesystem>
#include <optional>

namespace pelmora {

struct InstallLayout {
  std::filesystem::path dataDirectory;
  std::filesystem::path pageLibrary() const { return dataDirectory / "js"; }
  std::filesystem::path templates() const { return dataDirectory / "templates"; }
  std::filesystem::path showcase() const { return dataDirectory / "examples" / "showcase"; }
};

// The layout for the program at `executable`: <dir>/../share/pelmora when it holds
// js/pelmora.js, else `sourceTree` when that does; none when neither does (a moved build).
std::optional<InstallLayout> findInstallLayout(const std::filesystem::path& executable,
                                               const std::filesystem::path& sourceTree);

// This program's file (/proc/self/exe), or empty.
std::filesystem::path currentExecutable();

}  // namespace pelmora
