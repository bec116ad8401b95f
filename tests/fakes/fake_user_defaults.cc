/*
 * Keeps two maps behind one mutex: set values and registered defaults, with lookups trying the
 * first before the second. A third map is the snapshot that a successful synchronize takes of the
 * set values; defaults never enter it.
 */
#include "fakes/fake_user_defaults.h"

#include <utility>

namespace pelmora::testing {

// Copies into values_ before moving: members initialize in declaration order, and values_ is
// declared ahead of persisted_.
FakeUserDefaults::FakeUserDefaults(std::map<std::string, Json> persisted)
    : values_(persisted), persisted_(std::move(persisted)) {}

std::optional<Json> FakeUserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard guard(lock_);
  if (const auto found = values_.find(key); found != values_.end()) return found->second;
  if (const auto found = registered_.find(key); found != registered_.end()) return found->second;
  return std::nullopt;
}

bool FakeUserDefaults::setObject(const Json& value, const std::string& forKey) {
  // A null means removal and counts as success. This runs before the lock is taken because
  // removeObjectForKey locks the same non-recursive mutex.
  if (value.is_null()) {
    removeObjectForKey(forKey);
    return true;
  }
  if (forKey.find('\0') != std::string::npos || !isPropertyListValue(value)) return false;
  std::lock_guard guard(lock_);
  values_.insert_or_assign(forKey, value);
  return true;
}

void FakeUserDefaults::removeObjectForKey(const std::string& key) {
  std::lock_guard guard(lock_);
  // Erases the set value only, so a registered default for the key becomes visible again.
  values_.erase(key);
}

void FakeUserDefaults::registerDefaults(const std::map<std::string, Json>& defaults) {
  std::lock_guard guard(lock_);
  for (const auto& [key, value] : defaults) {
    if (!value.is_null() && isPropertyListValue(value)) registered_.insert_or_assign(key, value);
  }
}

bool FakeUserDefaults::synchronize() {
  std::lock_guard guard(lock_);
  // Failed attempts are counted too, but leave the previous snapshot untouched.
  ++synchronizeCount_;
  if (synchronizeFails_) return false;
  persisted_ = values_;
  return true;
}

std::map<std::string, Json> FakeUserDefaults::persisted() const {
  std::lock_guard guard(lock_);
  return persisted_;
}

std::map<std::string, Json> FakeUserDefaults::values() const {
  std::lock_guard guard(lock_);
  return values_;
}

std::map<std::string, Json> FakeUserDefaults::registered() const {
  std::lock_guard guard(lock_);
  return registered_;
}

int FakeUserDefaults::synchronizeCount() const {
  std::lock_guard guard(lock_);
  return synchronizeCount_;
}

void FakeUserDefaults::setSynchronizeFails(bool fails) {
  std::lock_guard guard(lock_);
  synchronizeFails_ = fails;
}

}  // namespace pelmora::testing
