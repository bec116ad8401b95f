#pragma once
// Files of an app package that config.xml names (its icons): a path relative to the package
// folder, opened beneath it one component at a time without following a link, and read only
// when it is a regular file of bounded size, from the one descriptor that was checked.

#include <cstddef>
#include <filesystem>
#include <string>

namespace pelmora {

// True for "a/b.png": relative, with no empty, "." or ".." component and no NUL.
bool isPackageRelativePath(const std::string& relative);

struct PackageFileRead {
  std::string bytes;
  std::string problem;  // empty when the file was read
};

// The bytes of `root`/`relative`, at most `maxBytes`.
PackageFileRead readPackageFile(const std::filesystem::path& root, const std::string& relative, std::size_t maxBytes);

}  // namespace pelmora
