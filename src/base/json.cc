#include "pelmora/json.h"

#include "base/log.h"

namespace pelmora {

std::string jsonText(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> plm_JSONString(const Json& list) {
  try {
    return jsonText(list);
  } catch (const std::exception& error) {
    logf("NSArray JSONString error: {}", error.what());
    return std::nullopt;
  }
}

std::optional<Json> plm_JSONObject(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const std::exception& error) {
    logf("NSString JSONObject error: {}", error.what());
    return std::nullopt;
  }
}

}  // namespace pelmora
