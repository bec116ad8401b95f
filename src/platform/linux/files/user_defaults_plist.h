#pragma once
// User defaults kept in a property list file (the host uses
// <home>/Library/Preferences/<bundle-id>.plist), written as XML.
//
// Reading accepts XML and binary property lists whose root is a dictionary. A file that cannot
// be read as one is damaged: a log line names it, it is moved aside to "<path>.damaged" (so
// nothing in it is lost to a later write) and the store starts empty. It never throws.
//
// Writing is atomic: the whole list goes to a new temporary file in the same folder, which is
// flushed to disk and then renamed over the old file; the folder is created when missing.
// A crash at any point leaves either the old file or the new one, never a mix.

#include "platform/user_defaults.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace pelmora {

class PlistUserDefaults final : public UserDefaults {
 public:
  // Loads `path` when it exists. Nothing is written until synchronize or destruction.
  explicit PlistUserDefaults(std::string path);
  // Writes pending changes (logging when that fails).
  ~PlistUserDefaults() override;

  PlistUserDefaults(const PlistUserDefaults&) = delete;
  PlistUserDefaults& operator=(const PlistUserDefaults&) = delete;

  std::optional<Json> objectForKey(const std::string& key) const override;
  bool setObject(const Json& value, const std::string& forKey) override;
  void removeObjectForKey(const std::string& key) override;
  void registerDefaults(const std::map<std::string, Json>& defaults) override;
  bool synchronize() override;

  const std::string& path() const { return path_; }

 private:
  void load();

  const std::string path_;
  mutable std::mutex lock_;
  std::map<std::string, Json> values_;      // guarded by lock_
  std::map<std::string, Json> registered_;  // guarded by lock_
  std::uint64_t generation_ = 0;            // guarded by lock_; counts changes to values_
  std::uint64_t savedGeneration_ = 0;       // guarded by lock_; the generation on disk
  std::mutex writeLock_;                    // held across a snapshot and its write, so writes land in order
};

}  // namespace pelmora
