#include "platform/sandbox_directories.h"

#include "base/log.h"

#include <cstdlib>
#include <filesystem>

namespace pelmora {

SandboxDirectories::SandboxDirectories(std::string home, std::string bundle)
    : home_(std::move(home)), bundle_(std::move(bundle)) {}

std::optional<SandboxDirectories> SandboxDirectories::forApplication(const std::string& appId, std::string bundle) {
  if (appId.empty() || appId == "." || appId == ".." || appId.find('/') != std::string::npos) return std::nullopt;
  std::string dataHome;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    dataHome = xdg;
  } else if (const char* userHome = std::getenv("HOME"); userHome && userHome[0]) {
    dataHome = std::string(userHome) + "/.local/share";
  } else {
    dataHome = std::filesystem::temp_directory_path().string();
  }
  return SandboxDirectories(dataHome + "/pelmora/" + appId, std::move(bundle));
}

bool SandboxDirectories::ensureCreated() const {
  std::error_code error;
  for (const std::string& folder : {cachesDirectory(), documentsDirectory(), temporaryDirectory()}) {
    std::filesystem::create_directories(folder, error);
    if (error) {
      logf("ERROR: Could not create the application folder {}: {}", folder, error.message());
      return false;
    }
  }
  return true;
}

}  // namespace pelmora
