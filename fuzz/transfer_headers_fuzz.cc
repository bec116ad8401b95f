// Fuzzes the transfer service's header rules: a page's headers dictionary and HTTP method,
// through applyRequestHeaders and the check that decides what may be sent.
//
// Input: lines. The first is the method; each further line is "name<TAB>value" (a value of
// "[a|b|c]" is a list of texts, "null" a null, "#123" a number). A request the check lets pass
// keeps its promises: the method and every name are tokens, no value holds CR, LF, NUL or another
// control byte, no two fields share a name (compared without case), and written out as a request
// head it has exactly one line per field, each reading back as the name and value it came from.
// The HTTP client's own refusal agrees with the check. A broken promise aborts.

#include "base/http_text.h"
#include "base/log.h"
#include "base/text.h"
#include "plugins/file_transfer/file_transfer.h"
#include "plugins/file_transfer/request_headers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace pelmora;

class DiscardLog final : public Log {
 public:
  void write(std::string_view) override {}
};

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

Json valueOf(const std::string& text) {
  if (text == "null") return nullptr;
  if (text.size() > 1 && text[0] == '#') return std::atoi(text.c_str() + 1);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    Json list = Json::array();
    std::size_t start = 1;
    while (start <= text.size() - 1) {
      const std::size_t bar = std::min(text.find('|', start), text.size() - 1);
      list.push_back(text.substr(start, bar - start));
      start = bar + 1;
    }
    return list;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static DiscardLog discard;
  static const bool installed = (setLogSink(&discard), true);
  (void)installed;
  // No command delegate: the rules run without a user agent.
  static auto plugin = std::make_shared<PLMFileTransfer>(nullptr);

  const std::vector<std::string> input = lines(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string& method = input[0];
  Json headers = Json::object();
  for (std::size_t i = 1; i < input.size(); ++i) {
    const std::size_t tab = input[i].find('\t');
    if (tab == std::string::npos) continue;
    headers[input[i].substr(0, tab)] = valueOf(input[i].substr(tab + 1));
  }
  RequestHeaders fields;
  plugin->applyRequestHeaders(headers, fields);
  const std::optional<std::string> problem = problemWithRequest(method, fields.fields());

  bool sendable = http_text::isToken(method);
  std::set<std::string> names;
  for (const auto& [name, value] : fields.fields()) {
    sendable = sendable && http_text::isToken(name) && http_text::isFieldValue(value);
    check(names.insert(lowercased(name)).second);
  }
  check(sendable == !problem);
  if (problem) {
    check(!problem->empty());
    return 0;
  }
  // The head as it goes out, read back line by line.
  std::string head = method + " / HTTP/1.1\r\n";
  for (const auto& [name, value] : fields.fields()) head += name + ": " + value + "\r\n";
  head += "\r\n";
  std::vector<std::string> written;
  for (std::size_t start = 0; start < head.size();) {
    const std::size_t end = head.find("\r\n", start);
    check(end != std::string::npos);
    written.push_back(head.substr(start, end - start));
    start = end + 2;
  }
  check(written.size() == fields.fields().size() + 2);
  check(written.front() == method + " / HTTP/1.1" && written.back().empty());
  for (std::size_t i = 0; i < fields.fields().size(); ++i) {
    const std::string& line = written[i + 1];
    check(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos);
    const std::size_t colon = line.find(':');
    check(colon != std::string::npos && line.substr(0, colon) == fields.fields()[i].first);
    check(line.substr(colon + 2) == fields.fields()[i].second);
  }
  return 0;
}
