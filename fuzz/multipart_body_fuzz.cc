// Fuzzes the transfer service's multipart body: form field names and values, the file key,
// file name and MIME type, and the streaming of the whole body.
//
// Input: lines. The first three are the file key, the file name and the MIME type (an empty
// line: none); each further line is "name<TAB>value" for a form field (in a value, "\r" and "\n"
// stand for CR and LF). The body keeps its promises: read as multipart/form-data with the fixed
// boundary, it has one part per field and then the file part, in order; each part's head is
// exactly its Content-Disposition line (and, for the file part, its Content-Type and
// Content-Length lines), whose quoted names hold no '"', CR, LF or other control byte but the
// tab and give back the names they came from when %22, %0D, %0A and the other %XX are read
// back; each value and the file's bytes come back as they were. Streamed in pieces of any size,
// the body is the same bytes. A broken promise aborts.
//
// Values that hold the boundary itself are left out: the boundary is fixed and not checked
// against the content, so such a value reads as a part of its own (a known limit of the format
// as the service sends it).

#include "plugins/file_transfer/multipart_body.h"

#include <cstddef>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace pelmora;

void check(bool promise) {
  if (!promise) std::abort();
}

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start <= text.size() && result.size() < 32) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    result.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

std::string unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
      out += text[i + 1] == 'r' ? '\r' : '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// What a quoted name was before quotedPartName. (A name that held "%22" itself reads back as
// '"', as from a browser: sameName only asks this of names without a '%'.)
std::string unquoted(const std::string& quoted) {
  std::string out;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    const auto byte = static_cast<unsigned char>(quoted[i]);
    check(quoted[i] != '"' && (byte >= 0x20 || quoted[i] == '\t') && byte != 0x7F);
    if (quoted[i] == '%' && i + 2 < quoted.size() && std::isxdigit(static_cast<unsigned char>(quoted[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(quoted[i + 2]))) {
      const int value = std::stoi(quoted.substr(i + 1, 2), nullptr, 16);
      if (value == '"' || value < 0x20 || value == 0x7F) {
        out += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    out += quoted[i];
  }
  return out;
}

// A quoted name holds nothing that ends its quotes or its line, and stands for `name`.
bool sameName(const std::string& quoted, const std::string& name) {
  const std::string back = unquoted(quoted);
  return name.find('%') != std::string::npos || back == name;
}

// The parts of a body between "--B\r\n" lines: each as its head lines and its content.
struct Part {
  std::vector<std::string> head;
  std::string content;
};

std::vector<Part> partsOf(const std::string& body) {
  const std::string boundary = std::string("--") + multipart::kBoundary;
  const std::string delimiter = "\r\n" + boundary;
  check(body.starts_with(boundary + "\r\n"));
  check(body.ends_with(delimiter + "--\r\n"));
  std::vector<Part> parts;
  std::size_t at = boundary.size() + 2;
  for (;;) {
    Part part;
    for (;;) {
      const std::size_t end = body.find("\r\n", at);
      check(end != std::string::npos);
      if (end == at) {
        at += 2;
        break;
      }
      part.head.push_back(body.substr(at, end - at));
      at = end + 2;
    }
    const std::size_t next = body.find(delimiter, at);
    check(next != std::string::npos);
    part.content = body.substr(at, next - at);
    parts.push_back(part);
    at = next + delimiter.size();
    if (body.compare(at, 4, "--\r\n") == 0) {
      check(at + 4 == body.size());
      return parts;
    }
    check(body.compare(at, 2, "\r\n") == 0);
    at += 2;
  }
}

// The quoted value of `parameter` in a Content-Disposition line, from where it starts.
std::string quotedParameter(const std::string& line, const std::string& parameter, std::size_t& at) {
  const std::string start = parameter + "=\"";
  check(line.compare(at, start.size(), start) == 0);
  at += start.size();
  const std::size_t close = line.find('"', at);
  check(close != std::string::npos);
  const std::string value = line.substr(at, close - at);
  at = close + 1;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> input = lines(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string fileKey = input[0];
  const std::string fileName = input.size() > 1 ? input[1] : "image.jpg";
  const std::optional<std::string> mimeType =
      input.size() > 2 && !input[2].empty() ? std::optional<std::string>(input[2]) : std::nullopt;
  // A MIME type the service would refuse is never put in a body.
  if (mimeType && (mimeType->find('\r') != std::string::npos || mimeType->find('\n') != std::string::npos)) return 0;
  Json parameters = Json::object();
  for (std::size_t i = 3; i < input.size(); ++i) {
    const std::size_t tab = input[i].find('\t');
    if (tab == std::string::npos) continue;
    const std::string value = unescaped(input[i].substr(tab + 1));
    if (value.find(multipart::kBoundary) != std::string::npos) return 0;
    parameters[input[i].substr(0, tab)] = value;
  }
  parameters.erase("__cookie");
  const std::string fileBytes = "file bytes\r\n--not the boundary\r\n";

  const std::string before = multipart::beforePart(parameters, fileKey, fileName, mimeType, fileBytes.size());
  const std::string after = multipart::afterPart();
  const std::string body = before + fileBytes + after;
  const std::vector<Part> parts = partsOf(body);
  check(parts.size() == parameters.size() + 1);
  std::size_t index = 0;
  for (const auto& [name, value] : parameters.items()) {
    const Part& part = parts[index++];
    check(part.head.size() == 1);
    std::size_t at = 0;
    check(part.head[0].starts_with("Content-Disposition: form-data; "));
    at = std::string_view("Content-Disposition: form-data; ").size();
    check(sameName(quotedParameter(part.head[0], "name", at), name));
    check(at == part.head[0].size());
    check(part.content == value.get<std::string>());
  }
  const Part& file = parts.back();
  check(file.head.size() == (mimeType ? 3u : 2u));
  std::size_t at = std::string_view("Content-Disposition: form-data; ").size();
  check(file.head[0].starts_with("Content-Disposition: form-data; "));
  check(sameName(quotedParameter(file.head[0], "name", at), fileKey));
  check(file.head[0].compare(at, 2, "; ") == 0);
  at += 2;
  check(sameName(quotedParameter(file.head[0], "filename", at), fileName));
  check(at == file.head[0].size());
  if (mimeType) check(file.head[1] == "Content-Type: " + *mimeType);
  check(file.head.back() == "Content-Length: " + std::to_string(fileBytes.size()));
  check(file.content == fileBytes);

  // Streamed in pieces of a size the input picks, the body is the same bytes.
  auto bytes = std::make_shared<const Bytes>(std::vector<std::uint8_t>(fileBytes.begin(), fileBytes.end()));
  HttpRequest::BodySource source = makeBodySource(UploadData{bytes, nullptr, bytes->size()}, before, after);
  const std::size_t piece = 1 + size % 97;
  std::vector<std::uint8_t> buffer(piece);
  std::string streamed;
  for (;;) {
    const std::optional<std::size_t> got = source(buffer.data(), buffer.size());
    check(got.has_value() && *got <= piece);
    if (*got == 0) break;
    streamed.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  check(streamed == body);
  return 0;
}
