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
#include <memory>
#include <optional>
#include <string>

namespace pelmora {

class ReadableFile;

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
  // The same, taking the bytes without a copy.
  static PLMPluginResult resultWithStatusMessageAsArrayBuffer(PLMCommandStatus status, Bytes&& bytes);
  // A byte buffer result of `length` bytes of an open file from `offset`, read where they go:
  // by the page itself where it has the byte channel (no copy in the host), else into the
  // tagged map when the message is first asked for.
  struct FileBytes {
    std::shared_ptr<ReadableFile> file;
    std::uint64_t offset = 0;
    std::size_t length = 0;
    // The bytes, read now; none when the file fails to give them.
    std::optional<Bytes> read() const;
  };
  static PLMPluginResult resultWithStatusMessageAsFileBytes(PLMCommandStatus status, FileBytes bytes);
  static PLMPluginResult resultWithStatusMessageAsMultipart(PLMCommandStatus status, const Json& parts);
  static PLMPluginResult resultWithStatusMessageToErrorObject(PLMCommandStatus status, std::int32_t errorCode);

  // The tagged maps, also for services that nest byte buffers in larger messages.
  static Json arrayBufferTaggedMap(const Bytes& bytes);
  static Json multipartTaggedMap(const Json& parts);
  // The compact JSON text of arrayBufferTaggedMap(bytes), written straight.
  static std::string arrayBufferJSON(const Bytes& bytes);

  PLMCommandStatus status() const { return status_; }
  // The message; a byte buffer result's is its tagged map, made on the first call.
  const std::optional<Json>& message() const;
  // The bytes of a byte buffer result (resultWithStatusMessageAsArrayBuffer), kept as they are
  // so that the bridge can hand them to the page out of band; null for any other result.
  const std::shared_ptr<const Bytes>& arrayBuffer() const { return arrayBuffer_; }
  // The file and range of a result made by resultWithStatusMessageAsFileBytes; null otherwise.
  const std::shared_ptr<const FileBytes>& fileBytes() const { return fileBytes_; }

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
  // Empty for a byte buffer result until message() makes its tagged map.
  mutable std::optional<Json> message_;
  std::shared_ptr<const Bytes> arrayBuffer_;
  std::shared_ptr<const FileBytes> fileBytes_;
  bool keepCallback_ = false;
  std::any associatedObject_;
};

}  // namespace pelmora
