#include "pelmora/plugin_result.h"

#include "bridge/result_limits.h"

#include "pelmora/base64.h"
#include "platform/file_manager.h"

#include <charconv>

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
  return resultWithStatusMessageAsArrayBuffer(status, Bytes(bytes));
}

PLMPluginResult PLMPluginResult::resultWithStatusMessageAsArrayBuffer(PLMCommandStatus status, Bytes&& bytes) {
  // Refused before anything is built from them (the Base64 text is a third larger). What the byte
  // channel carries is allowed here; whether a larger buffer than Base64 carries reaches the page
  // is decided when it is delivered.
  if (bytes.size() > kMaxByteArgumentBytes) {
    return {PLMCommandStatus::Error, Json(resultTooLargeMessage((bytes.size() + 2) / 3 * 4))};
  }
  PLMPluginResult result(status, std::nullopt);
  result.arrayBuffer_ = std::make_shared<const Bytes>(std::move(bytes));
  return result;
}

PLMPluginResult PLMPluginResult::resultWithStatusMessageAsFileBytes(PLMCommandStatus status, FileBytes bytes) {
  if (bytes.length > kMaxByteArgumentBytes) {
    return {PLMCommandStatus::Error, Json(resultTooLargeMessage((bytes.length + 2) / 3 * 4))};
  }
  PLMPluginResult result(status, std::nullopt);
  result.fileBytes_ = std::make_shared<const FileBytes>(std::move(bytes));
  return result;
}

std::optional<Bytes> PLMPluginResult::FileBytes::read() const {
  if (!file) return std::nullopt;
  Bytes bytes;
  bytes.resize(length);
  std::size_t done = 0;
  while (done < length) {
    FileResult<std::size_t> count = file->readAt(offset + done, bytes.data() + done, length - done);
    if (!count.ok()) return std::nullopt;
    if (*count.value == 0) break;  // the file was cut meanwhile: what it still holds
    done += *count.value;
  }
  bytes.resize(done);
  return bytes;
}

const std::optional<Json>& PLMPluginResult::message() const {
  if (arrayBuffer_ && !message_) message_ = arrayBufferTaggedMap(*arrayBuffer_);
  if (fileBytes_ && !message_) message_ = arrayBufferTaggedMap(fileBytes_->read().value_or(Bytes{}));
  return message_;
}

std::string PLMPluginResult::arrayBufferJSON(const Bytes& bytes) {
  static constexpr char kPrefix[] = "{\"PLMType\":\"ArrayBuffer\",\"data\":\"";
  std::string base64 = base64Encode(bytes);
  std::string json;
  json.reserve(sizeof kPrefix + base64.size() + 2);
  json.append(kPrefix).append(base64).append("\"}");
  return json;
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

namespace {

// True when JSON writes the text exactly as it is between its quotes: ASCII without control
// characters, '"' or '\\'. Checked a block at a time, so the compiler can vectorise the test.
bool writtenAsIs(const std::string& text) {
  constexpr std::size_t kBlock = 64;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  for (; i + kBlock <= size; i += kBlock) {
    bool escaped = false;
    for (std::size_t j = 0; j < kBlock; ++j) {
      const unsigned char c = bytes[i + j];
      escaped |= (c < 0x20) | (c >= 0x80) | (c == '"') | (c == '\\');
    }
    if (escaped) return false;
  }
  for (; i < size; ++i) {
    const unsigned char c = bytes[i];
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

template <typename Number>
std::string wholeNumberText(Number number) {
  char digits[24];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

void appendQuoted(std::string& out, const std::string& text) { out.append(1, '"').append(text).append(1, '"'); }

}  // namespace

std::string PLMPluginResult::argumentsAsJSON() const {
  // The message's own text is what the one-element list would hold between its brackets.
  if (arrayBuffer_ && !message_) return arrayBufferJSON(*arrayBuffer_);
  if (fileBytes_ && !message_) return arrayBufferJSON(fileBytes_->read().value_or(Bytes{}));
  if (!message_) return "null";
  // Whole numbers, booleans and null, the commonest small messages, are written without the
  // serialiser (which sets itself up for every value it writes); the text is the serialiser's.
  switch (message_->type()) {
    case Json::value_t::number_unsigned: return wholeNumberText(message_->get<std::uint64_t>());
    case Json::value_t::number_integer: return wholeNumberText(message_->get<std::int64_t>());
    case Json::value_t::boolean: return message_->get<bool>() ? "true" : "false";
    case Json::value_t::null: return "null";
    default: break;
  }
  // Long messages are texts (a file read as text, a data URL) or a byte buffer's Base64, mostly
  // plain ASCII: written straight, they skip the serializer's pass over every character. The
  // text is the same as the serializer's.
  if (message_->is_string()) {
    const std::string& text = message_->get_ref<const std::string&>();
    if (writtenAsIs(text)) {
      std::string json;
      json.reserve(text.size() + 2);
      appendQuoted(json, text);
      return json;
    }
  } else if (message_->is_object() && message_->size() == 2) {
    const auto type = message_->find("PLMType");
    const auto data = message_->find("data");
    if (type != message_->end() && data != message_->end() && *type == "ArrayBuffer" && data->is_string() &&
        writtenAsIs(data->get_ref<const std::string&>())) {
      const std::string& base64 = data->get_ref<const std::string&>();
      static constexpr char kPrefix[] = "{\"PLMType\":\"ArrayBuffer\",\"data\":";
      std::string json;
      json.reserve(sizeof kPrefix + base64.size() + 3);
      json.append(kPrefix);
      appendQuoted(json, base64);
      json.append(1, '}');
      return json;
    }
  }
  return jsonText(*message_);
}

}  // namespace pelmora
