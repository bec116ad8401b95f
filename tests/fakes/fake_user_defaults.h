#pragma once
// In-memory user defaults for tests: the same two layers and value rules as the real store,
// no file. It counts synchronize calls and can be told to fail them, and a test can look at
// what would have been persisted.

#include "platform/user_defaults.h"

#include <map>
#include <mutex>
#include <string>

namespace pelmora::testing {

class FakeUserDefaults final : public UserDefaults {
 public:
  FakeUserDefaults() = default;
  // Starts with `persisted` as the values a previous run left behind.
  explicit FakeUserDefaults(std::map<std::string, Json> persisted);

  std::optional<Json> objectForKey(const std::string& key) const override;
  bool setObject(const Json& value, const std::string& forKey) override;
  void removeObjectForKey(const std::string& key) override;
  void registerDefaults(const std::map<std::string, Json>& defaults) override;
  // Copies the current values to `persisted()` unless told to fail.
  bool synchronize() override;

  // What the last successful synchronize wrote (or the constructor's values).
  std::map<std::string, Json> persisted() const;
  // The current persistent values, written out or not.
  std::map<std::string, Json> values() const;
  std::map<std::string, Json> registered() const;
  int synchronizeCount() const;
  void setSynchronizeFails(bool fails);

 private:
  mutable std::mutex lock_;
  std::map<std::string, Json> values_;
  std::map<std::string, Json> registered_;
  std::map<std::string, Json> persisted_;
  int synchronizeCount_ = 0;
  bool synchronizeFails_ = false;
};

}  // namespace pelmora::testing
