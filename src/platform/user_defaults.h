#pragma once
// Persistent user defaults: small named values that outlive the process (a cached user
// agent, the application-instance identifier), plus a registration domain.
//
// Two layers are consulted on every read, in this order:
//   - the persistent values, set with setObject and kept across runs;
//   - the registration domain, filled with registerDefaults: held in memory only, never
//     persisted, and answered only for keys that have no persistent value.
//
// Values are property-list values: strings (valid UTF-8 without NUL), booleans, integers
// (signed 64-bit range), finite reals, byte buffers, and lists and maps (string keys) of those,
// nested at most kMaximumPropertyListDepth deep.
// Null is not a value; storing it removes the key.
//
// Changes are kept in memory at once and written out by synchronize (and, by backends that
// persist, when the store is destroyed). Every operation is safe from any thread.

#include "pelmora/json.h"

#include <map>
#include <optional>
#include <string>

namespace pelmora {

class UserDefaults {
 public:
  virtual ~UserDefaults() = default;

  // The persistent value of `key`, else its registered value, else none.
  virtual std::optional<Json> objectForKey(const std::string& key) const = 0;

  // Stores `value` under `forKey`; a null value removes the key. Returns false, storing
  // nothing, when the value is not a property-list value (see above) or the key contains NUL.
  virtual bool setObject(const Json& value, const std::string& forKey) = 0;

  // Removes the persistent value of `key` (a registered value shows through again).
  virtual void removeObjectForKey(const std::string& key) = 0;

  // Merges `defaults` into the registration domain; a key registered again takes the new value.
  // Values that are not property-list values are skipped.
  virtual void registerDefaults(const std::map<std::string, Json>& defaults) = 0;

  // Writes the persistent values through to storage. Returns false when they could not be
  // written; they stay in memory and the next call tries again.
  virtual bool synchronize() = 0;

  // The value of `key` as text: a string as it is, a number as its decimal text, a boolean as
  // "1" or "0"; none for a missing key or any other kind of value.
  std::optional<std::string> stringForKey(const std::string& key) const;
};

// Lists and maps may nest this deep; deeper values are not stored.
inline constexpr int kMaximumPropertyListDepth = 256;

// True when `value` can be stored in user defaults (see the header comment). Null is not.
bool isPropertyListValue(const Json& value);

}  // namespace pelmora
