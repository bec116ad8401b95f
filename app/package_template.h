#pragma once
// `pelmora create DIR`: a new app package, ready to run.

#include <string>

namespace pelmora {

// Writes config.xml, Info.plist, www/index.html and the page library into `directory`
// (created when missing; an existing config.xml is never overwritten). Returns an error
// text, or an empty string on success.
std::string createAppPackage(const std::string& directory, const std::string& pageLibraryPath);

}  // namespace pelmora
