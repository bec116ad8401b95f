#include "pelmora/plugin_result.h"

#include "pelmora/base64.h"

namespace pelmora {

PLMPluginResult::PLMPluginResult(PLMCommandStatus status, std::optional<Json> message)
    : status_(status), message_(std::move(message)) {}

PLMPluginResult PLMPluginResult::resultWithStatus(PLMCommandStatus status) { return {status, std::nullopt}; }

PLMPluginResult PLMPluginResult::resultWithStatusMessageAsString(PLMCommandStatus status, std::string message) {
  return {status, Json(std::move(message))};
}

PLMPluginResult PLMPluginResult::resultWithStatusMessageAsArray(PLMCommandStatus status, Json list) {
  return {status, std::move(list)};
}

PLMPluginResult PLMPluginResult::resultWithStatusMessageAsInt(PLMCommandStatus status, std::int32_t message) {
  return {status, Json(message)};
}

PLMPluginResult PLMPluginResult::resultWithStatusMessageAsNSInteger(PLMCommandStatus status, std::int64_t message) {
  return {status, Json(message)};
}

PLMPluginResult PLMPluginResult::resultWithStatusMessageAsNSUInteger(PLMCommandStatus status, std::uint64_t message) {
  return {status, Json(message)};
}

PLMPluginResult PLMPluginResult::resultWithStatusMessageAsDouble(PLMCommandStatus status, double message) {
  return {status, Json(message)};
}

PLMPluginResult PLMPluginResult::resultWithStatusMessageAsBool(PLMCommandStatus status, bool message) {
  return {status, Json(message)};
}

PLMPluginResult PLMPluginResult::resultWithStatusMessageAsDictionary(PLMCommandStatus status, Json map) {
  return {status, std::move(map)};
}

PLMPluginResult PLMPluginResult::resultWithStatusMessageAsArrayBuffer(PLMCommandStatus status, const Bytes& bytes) {
  return {status, arrayBufferTaggedMap(bytes)};
}

PLMPluginResult PLMPluginResult::resultWithStatusMessageAsMultipart(PLMCommandStatus status, const Json& parts) {
  return {status, multipartTaggedMap(parts)};
}

PLMPluginResult PLMPluginResult::resultWithStatusMessageToErrorObject(PLMCommandStatus status, std::int32_t errorCode) {
  return {status, Json{{"code", errorCode}}};
}

Json PLMPluginResult::arrayBufferTaggedMap(const Bytes& bytes) {
  return Json{{"PLMType", "ArrayBuffer"}, {"data", base64Encode(bytes)}};
}

Json PLMPluginResult::multipartTaggedMap(const Json& parts) {
  Json messages = Json::array();
  if (parts.is_array()) {
    for (const Json& part : parts) messages.push_back(part.is_binary() ? arrayBufferTaggedMap(part.get_binary()) : part);
  }
  return Json{{"PLMType", "MultiPart"}, {"messages", std::move(messages)}};
}

std::string PLMPluginResult::argumentsAsJSON() const {
  // The message's own text is what the one-element list would hold between its brackets.
  if (!message_) return "null";
  return jsonText(*message_);
}

}  // namespace pelmora
