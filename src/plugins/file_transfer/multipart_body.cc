/*
 * Builds an upload's body in two steps: the text around the data is made up front as strings, and
 * the data is then copied or read as the buffers of the caller ask for it. beforePart and
 * afterPart give the two strings, and makeBodySource puts them around the data. The length
 * beforePart prints in the part's head and the length in UploadData, which steers the streaming,
 * come in separately, so a caller has to keep them equal.
 */
#include "plugins/file_transfer/multipart_body.h"

#include "platform/file_manager.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace pelmora {

namespace multipart {

std::optional<std::string> stringValue(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // Gives the shortest text that reads back as the same double: 0.1 goes out as 0.1, without a
    // tail of rounding digits.
    return fmt::format("{}", number);
  }
  return std::nullopt;
}

std::string quotedPartName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string quoted;
  quoted.reserve(name.size());
  for (char c : name) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
    // control bytes below; unsigned, it is 195 and is kept.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || (byte < 0x20 && c != '\t') || byte == 0x7F) {
      quoted += '%';
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 0xF];
    } else {
      quoted += c;
    }
  }
  return quoted;
}

std::string beforePart(const Json& parameters, const std::string& fileKey, const std::string& fileName,
                       const std::optional<std::string>& mimeType, std::uint64_t fileLength) {
  std::string part;
  if (parameters.is_object()) {
    for (const auto& [key, value] : parameters.items()) {
      if (value.is_null() || key == "__cookie") continue;
      const std::optional<std::string> text = stringValue(value);
      if (!text) continue;
      part += fmt::format("--{}\r\n", kBoundary);
      part += fmt::format("Content-Disposition: form-data; name=\"{}\"\r\n\r\n", quotedPartName(key));
      part += *text;
      part += "\r\n";
    }
  }
  part += fmt::format("--{}\r\n", kBoundary);
  part += fmt::format("Content-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\n", quotedPartName(fileKey),
                      quotedPartName(fileName));
  if (mimeType) part += fmt::format("Content-Type: {}\r\n", *mimeType);
  // The second CRLF is the empty line that ends the part's head, so the data has to follow with
  // nothing between.
  part += fmt::format("Content-Length: {}\r\n\r\n", fileLength);
  return part;
}

// The leading CRLF belongs to the boundary, not to the file, and the "--" after the boundary
// closes the whole form.
std::string afterPart() { return fmt::format("\r\n--{}--\r\n", kBoundary); }

}  // namespace multipart

HttpRequest::BodySource makeBodySource(UploadData data, std::string before, std::string after) {
  struct State {
    UploadData data;
    std::string before;
    std::string after;
    std::uint64_t position = 0;  // across before, data and after
  };
  // Copies of the returned function share this state and its one position, so the body can be read
  // through only once.
  auto state = std::make_shared<State>(State{std::move(data), std::move(before), std::move(after)});
  return [state](std::uint8_t* buffer, std::size_t capacity) -> std::optional<std::size_t> {
    State& s = *state;
    std::size_t written = 0;
    // One call may cross from one section into the next. With 10 bytes before, 5 in memory, 4
    // after and a capacity of 12, the calls write 12, then 7, then 0, which is the end.
    while (written < capacity) {
      const std::uint64_t beforeEnd = s.before.size();
      const std::uint64_t dataEnd = beforeEnd + s.data.length;
      const std::uint64_t afterEnd = dataEnd + s.after.size();
      if (s.position >= afterEnd) break;
      const std::size_t room = capacity - written;
      if (s.position < beforeEnd) {
        const std::size_t n = std::min<std::uint64_t>(room, beforeEnd - s.position);
        std::memcpy(buffer + written, s.before.data() + s.position, n);
        written += n;
        s.position += n;
      } else if (s.position < dataEnd) {
        const std::uint64_t offset = s.position - beforeEnd;
        // Bounded by the announced length, so a file that has grown since is not sent past it.
        const std::size_t n = std::min<std::uint64_t>(room, dataEnd - s.position);
        if (s.data.bytes) {
          std::memcpy(buffer + written, s.data.bytes->data() + offset, n);
          written += n;
          s.position += n;
        } else {
          if (!s.data.file) return std::nullopt;
          FileResult<std::size_t> piece = s.data.file->readAt(offset, buffer + written, n);
          if (!piece.ok()) return std::nullopt;
          // The position stays inside the data, so this call does not go on to the closing
          // boundary; what it already copied of the before-part is still handed over.
          if (*piece.value == 0) return written;  // the file has shrunk: end early
          written += *piece.value;
          s.position += *piece.value;
          // A piece is read per call, so that the buffer handed over is never held twice.
          break;
        }
      } else {
        const std::uint64_t offset = s.position - dataEnd;
        const std::size_t n = std::min<std::uint64_t>(room, afterEnd - s.position);
        std::memcpy(buffer + written, s.after.data() + offset, n);
        written += n;
        s.position += n;
      }
    }
    return written;
  };
}

}  // namespace pelmora
