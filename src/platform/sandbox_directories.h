#pragma once
// The application's sandbox: one home folder per app id holding Library/, Library/Caches/,
// Documents/ and tmp/, and the application package (the bundle) the app was started from.

#include <optional>
#include <string>

namespace pelmora {

class SandboxDirectories {
 public:
  // `home` and `bundle` are absolute paths. Nothing is created until ensureCreated().
  SandboxDirectories(std::string home, std::string bundle);

  // $XDG_DATA_HOME/pelmora/<appId> (or ~/.local/share/pelmora/<appId>), with the given bundle.
  // An app id that is not a safe single folder name (empty, "." or "..", or holding "/") is
  // refused.
  static std::optional<SandboxDirectories> forApplication(const std::string& appId, std::string bundle);

  // What adoptHome did.
  enum class Adoption { NothingThere, Moved, BothThere, Failed };
  // Gives `appId` the home that `previousAppId` had, when there is one and `appId` has none:
  // the folder is renamed (one step, which never replaces a folder holding anything) and so is
  // its user defaults file, Library/Preferences/<previousAppId>.plist. Both ids must be safe
  // folder names (as forApplication asks); a move, or both homes there, is logged.
  static Adoption adoptHome(const std::string& previousAppId, const std::string& appId);

  // Creates the home and its four folders; false (with a log line) when that fails.
  bool ensureCreated() const;

  const std::string& homeDirectory() const { return home_; }
  const std::string& bundlePath() const { return bundle_; }
  std::string libraryDirectory() const { return home_ + "/Library"; }
  std::string cachesDirectory() const { return home_ + "/Library/Caches"; }
  std::string documentsDirectory() const { return home_ + "/Documents"; }
  std::string temporaryDirectory() const { return home_ + "/tmp"; }

 private:
  std::string home_;
  std::string bundle_;
};

}  // namespace pelmora
