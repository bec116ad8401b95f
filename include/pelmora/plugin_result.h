#pragma once
// A service's answer: a status, an optional message and a flag that keeps the page-side
// callback registered for further answers.
//
// Byte buffers are encoded into the tagged {"PLMType": "ArrayBuffer", "data": <Base64>} map,
// and multi-part messages into {"PLMType": "MultiPart", "messages": [...]}, when the result is
// created; argumentsAsJSON() is then the message's compact JSON text.

#include "pelmora/json.h"

#include <any>
#include <cstdint>
#include <optional>
#include <string>

namespace pelmora {

enum class PLMCommandStatus : std::int32_t {
  NoResult = 0,
  OK = 1,
  ClassNotFound = 2,
  IllegalAccess = 3,
  InstantiationError = 4,
  MalformedURL = 5,
  IOError = 6,
  InvalidAction = 7,
  JSONError = 8,
  Error = 9,
};

class PLMPluginResult {
 public:
  // init: status NoResult, no message.
  PLMPluginResult() = default;
  // initWithStatus:message:
  PLMPluginResult(PLMCommandStatus status, std::optional<Json> message);

  static PLMPluginResult resultWithStatus(PLMCommandStatus status);
  static PLMPluginResult resultWithStatusMessageAsString(PLMCommandStatus status, std::string message);
  static PLMPluginResult resultWithStatusMessageAsArray(PLMCommandStatus status, Json list);
  static PLMPluginResult resultWithStatusMessageAsInt(PLMCommandStatus status, std::int32_t message);
  static PLMPluginResult resultWithStatusMessageAsNSInteger(PLMCommandStatus status, std::int64_t message);
  static PLMPluginResult resultWithStatusMessageAsNSUInteger(PLMCommandStatus status, std::uint64_t message);
  static PLMPluginResult resultWithStatusMessageAsDouble(PLMCommandStatus status, double message);
  static PLMPluginResult resultWithStatusMessageAsBool(PLMCommandStatus status, bool message);
  static PLMPluginResult resultWithStatusMessageAsDictionary(PLMCommandStatus status, Json map);
  static PLMPluginResult resultWithStatusMessageAsArrayBuffer(PLMCommandStatus status, const Bytes& bytes);
  static PLMPluginResult resultWithStatusMessageAsMultipart(PLMCommandStatus status, const Json& parts);
  static PLMPluginResult resultWithStatusMessageToErrorObject(PLMCommandStatus status, std::int32_t errorCode);

  // The tagged maps, also for services that nest byte buffers in larger messages.
  static Json arrayBufferTaggedMap(const Bytes& bytes);
  static Json multipartTaggedMap(const Json& parts);

  PLMCommandStatus status() const { return status_; }
  const std::optional<Json>& message() const { return message_; }

  bool keepCallback() const { return keepCallback_; }
  void setKeepCallback(bool keep) { keepCallback_ = keep; }
  void setKeepCallbackAsBool(bool keep) { keepCallback_ = keep; }

  const std::any& associatedObject() const { return associatedObject_; }
  void setAssociatedObject(std::any object) { associatedObject_ = std::move(object); }

  // The message's JSON text: "null" without a message. Always valid JSON: non-finite numbers
  // become null and invalid UTF-8 is replaced by U+FFFD.
  std::string argumentsAsJSON() const;

 private:
  PLMCommandStatus status_ = PLMCommandStatus::NoResult;
  std::optional<Json> message_;
  bool keepCallback_ = false;
  std::any associatedObject_;
};

}  // namespace pelmora
