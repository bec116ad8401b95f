// Fuzzes what a page may post to the console message handler: any text, as JSON or not.
//
// A message that parses keeps its promises: the text is valid UTF-8 when the input's was (a
// cut never splits a character), it is at most the limit plus the cut mark, the level and kind
// are known names, the place is never negative; and the log line and record are made without
// failing. A broken promise aborts.

#include "base/log.h"
#include "platform/page_console.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace {

class DiscardLog final : public pelmora::Log {
 public:
  void write(std::string_view) override {}
};

bool validUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static DiscardLog discard;
  static const bool installed = (pelmora::setLogSink(&discard), true);
  (void)installed;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto message = pelmora::parsePageConsoleMessage(input);
  if (!message) return 0;
  static const std::set<std::string> levels = {"log", "info", "warn", "error", "debug"};
  static const std::set<std::string> kinds = {"console", "error", "rejection", "resource"};
  require(levels.contains(message->level));
  require(kinds.contains(message->kind));
  require(message->line >= 0 && message->column >= 0);
  require(message->message.size() <= pelmora::kPageConsoleMessageLimit + 6);
  require(validUtf8(message->message));
  const std::string line = pelmora::pageConsoleLine(*message);
  require(line.starts_with("page " + message->level + ": "));
  pelmora::logPageConsoleMessage(*message);
  return 0;
}
