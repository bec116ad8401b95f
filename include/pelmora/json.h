#pragma once
// The value type of everything that crosses the bridge: nlohmann::json. Byte buffers are its
// binary values (`Json::binary_t`); they travel to and from the page in the tagged
// "ArrayBuffer" form (see plugin_result.h and invoked_url_command.h).

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace pelmora {

using Json = nlohmann::json;
using Bytes = Json::binary_t;

// Compact JSON text of a list; none (with the log line "NSArray JSONString error: …") when
// the serialiser fails. Invalid UTF-8 in strings is replaced by U+FFFD and non-finite numbers
// become null, so every text produced is valid JSON and a valid JavaScript expression.
std::optional<std::string> plm_JSONString(const Json& list);

// The value parsed from UTF-8 JSON text; none (with the log line "NSString JSONObject
// error: …") when the text is not valid JSON.
std::optional<Json> plm_JSONObject(std::string_view text);

// Compact JSON text of any value with the same replacement rules as plm_JSONString; never fails.
std::string jsonText(const Json& value);

}  // namespace pelmora
