/*
 * Works out where an app's data lives, moves it when the app's id changes and creates its folders.
 * Every home is the applications folder plus the id, so both static functions check the id before
 * they build a path from it. adoptHome has to run before ensureCreated for the new id: once that
 * home exists, the old one is left where it is.
 */
#include "platform/sandbox_directories.h"

#include "base/log.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace pelmora {

namespace {

bool isSafeAppId(const std::string& appId) {
  // The id becomes one path component: "." would name the applications folder itself, ".." its
  // parent, and a "/" would reach into other folders.
  return !appId.empty() && appId != "." && appId != ".." && appId.find('/') == std::string::npos;
}

// $XDG_DATA_HOME/pelmora, or ~/.local/share/pelmora.
std::string applicationsFolder() {
  std::string dataHome;
  // A relative XDG_DATA_HOME is ignored, since it would make the home depend on the working
  // directory.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    dataHome = xdg;
  } else if (const char* userHome = std::getenv("HOME"); userHome && userHome[0]) {
    dataHome = std::string(userHome) + "/.local/share";
  } else {
    dataHome = std::filesystem::temp_directory_path().string();
  }
  return dataHome + "/pelmora";
}

}  // namespace

SandboxDirectories::SandboxDirectories(std::string home, std::string bundle)
    : home_(std::move(home)), bundle_(std::move(bundle)) {}

std::optional<SandboxDirectories> SandboxDirectories::forApplication(const std::string& appId, std::string bundle) {
  if (!isSafeAppId(appId)) return std::nullopt;
  return SandboxDirectories(applicationsFolder() + "/" + appId, std::move(bundle));
}

SandboxDirectories::Adoption SandboxDirectories::adoptHome(const std::string& previousAppId, const std::string& appId) {
  if (!isSafeAppId(previousAppId) || !isSafeAppId(appId) || previousAppId == appId) return Adoption::NothingThere;
  const std::string folder = applicationsFolder();
  const std::string previous = folder + "/" + previousAppId;
  const std::string current = folder + "/" + appId;
  namespace fs = std::filesystem;
  std::error_code error;
  // A link is not followed: only a real folder is an app's home.
  if (!fs::is_directory(fs::symlink_status(previous, error))) return Adoption::NothingThere;
  // The link itself is examined, so even a dangling link at the new home counts as there and
  // blocks the move.
  if (fs::exists(fs::symlink_status(current, error))) {
    logf("The data under {} stays there: the app's id is now {}, whose home {} exists already.", previous, appId, current);
    return Adoption::BothThere;
  }
  // A rename (one step) replaces an empty folder made meanwhile and fails on one holding anything.
  fs::rename(previous, current, error);
  if (error) {
    // Another process may have filled the new home since the check above; that is the same outcome
    // as finding both, not a failure.
    if (error == std::errc::directory_not_empty || error == std::errc::file_exists) return Adoption::BothThere;
    logf("ERROR: Could not move the app's data from {} to {}: {}", previous, current, error.message());
    return Adoption::Failed;
  }
  // The user defaults file is named after the id; a hard link is never made over an existing file.
  const std::string preferences = current + "/Library/Preferences/";
  const std::string oldDefaults = preferences + previousAppId + ".plist";
  const std::string newDefaults = preferences + appId + ".plist";
  // Runs after the folder's rename, so both names lie under the new home. Linking fails if the new
  // name is taken, where a rename would overwrite it.
  fs::create_hard_link(oldDefaults, newDefaults, error);
  if (!error) {
    // The old name goes only once the new one exists, so the defaults always keep at least one
    // name.
    fs::remove(oldDefaults, error);
  } else if (error != std::errc::no_such_file_or_directory) {
    logf("ERROR: Could not rename the app's user defaults {} to {}: {}", oldDefaults, newDefaults, error.message());
  }
  // Reached even when the defaults file could not be renamed: the folder has moved by then, so the
  // answer is still Moved.
  logf("Moved the app's data from {} to {}: its id is now {}.", previous, current, appId);
  return Adoption::Moved;
}

bool SandboxDirectories::ensureCreated() const {
  std::error_code error;
  // Library needs no entry, as creating Library/Caches makes its parents too. Folders that already
  // exist are no error, so repeated calls are harmless.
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
