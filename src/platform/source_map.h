#pragma once
// Source maps (revision 3, as bundlers write them beside a bundle: `vite build --sourcemap`
// writes assets/index-abc.js.map): from a position in the generated script to the position in
// the source it came from, for the page's errors in the host's log.
//
// A map is outside input: its text is measured before it is parsed (size, nesting), the
// mappings are read once, linearly, into the state at each line's start, and a lookup
// decodes one line only. Index maps ("sections") are not read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

struct SourcePosition {
  std::string source;  // as the map names it (sourceRoot applied)
  long line = 0;       // 1-based
  long column = 0;     // 1-based
};

class SourceMap {
 public:
  // The longest map text read: larger ones are not mapped.
  static constexpr std::size_t kMaxTextBytes = 64 * 1024 * 1024;

  // The map in `text`, or none (with the reason in `problem`) when it is not a usable one.
  static std::optional<SourceMap> parse(std::string_view text, std::string* problem = nullptr);

  // Where the generated position (1-based line and column, as the web view's stacks give them)
  // came from: the last mapping at or before it on its line. None when that line maps nothing.
  std::optional<SourcePosition> lookup(long line, long column) const;

  std::size_t lineCount() const { return lines_.size(); }

 private:
  struct LineStart {
    std::size_t offset = 0;  // into mappings_, just after the ';' before the line
    std::int64_t source = 0;
    std::int64_t sourceLine = 0;
    std::int64_t sourceColumn = 0;
  };
  std::vector<std::string> sources_;
  std::string mappings_;
  std::vector<LineStart> lines_;
};

}  // namespace pelmora
