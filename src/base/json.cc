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
    // The parser's message quotes the token it stopped at, which a page can make huge.
    std::string_view reason = error.what();
    if (reason.size() > 300) reason = reason.substr(0, 300);
    logf("NSString JSONObject error: {}{}", reason, reason.size() < std::string_view(error.what()).size() ? "..." : "");
    return std::nullopt;
  }
}

}  // namespace pelmora
