#pragma once
// The host's preferences: names lower-cased, values as read from config.xml (text) or stored
// by code. Read through the accessors below, which lower-case the name they are given, so
// "DisallowOverscroll" in any mixture of capitals names one preference.
//
// Lower-casing is ASCII-only, the same rule by which service names are compared.

#include "pelmora/json.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pelmora {

// Lower-cased preference name → value. Values read from config.xml are strings; code may store
// any JSON value with setPelmoraSetting.
using PLMSettings = std::map<std::string, Json>;

// The value stored under the lower-cased `name`, or none.
std::optional<Json> pelmoraSettingForKey(const PLMSettings& settings, std::string_view name);

// The boolean reading of the value under `name`, or `defaultValue` when there is none.
// Text: see plm_boolValue. A boolean: itself. A number: true when it is not zero. Null, lists,
// maps and byte buffers have no boolean reading and give `defaultValue`.
bool pelmoraBoolSettingForKey(const PLMSettings& settings, std::string_view name, bool defaultValue);

// The number reading of the value under `name`, or `defaultValue` when there is none.
// Text: see plm_floatValue (single precision). A number: its value. A boolean: 1 or 0. Null,
// lists, maps and byte buffers give `defaultValue`.
double pelmoraFloatSettingForKey(const PLMSettings& settings, std::string_view name, double defaultValue);

// Stores `value` under the lower-cased `forKey`, replacing any earlier value. A null value
// removes the preference, so that a stored value is never a null.
void setPelmoraSetting(PLMSettings& settings, Json value, std::string_view forKey);

// The boolean reading of text: after leading white space, an optional sign and any leading
// zeros, true when the next character is Y, y, T, t or a digit 1 to 9; false otherwise, also
// for empty text. So "true", "YES", "1", " y", "+1", "-0002" read as true and "false", "NO",
// "0", "off", "0x1" as false.
bool plm_boolValue(std::string_view text);

// The number reading of text: after leading white space, the longest prefix that forms a
// decimal floating-point number ([+-] digits [. digits] [e [+-] digits]), at single precision;
// 0 when the text does not begin with a number. "2.5em" reads as 2.5, "abc" as 0. Independent
// of the process locale. Values beyond single range read as ±infinity (or 0 when too small).
float plm_floatValue(std::string_view text);

}  // namespace pelmora
