#include "platform/source_map.h"

#include "base/text.h"
#include "pelmora/json.h"

#include <array>

namespace pelmora {

namespace {

// A map is a flat object with arrays of strings: anything nested deeper is not one.
constexpr std::size_t kMaxNesting = 8;
// Values past this are no position in any real script; they also keep the sums in range.
constexpr std::int64_t kMaxValue = std::int64_t{1} << 40;

constexpr std::array<std::int8_t, 256> base64Digits() {
  std::array<std::int8_t, 256> digits{};
  for (auto& digit : digits) digit = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) digits[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return digits;
}
constexpr std::array<std::int8_t, 256> kDigits = base64Digits();

// Reads one Base64 VLQ value at `at`; false when the text there is not one.
bool readVlq(std::string_view text, std::size_t& at, std::int64_t& value) {
  std::int64_t result = 0;
  int shift = 0;
  for (;;) {
    if (at >= text.size()) return false;
    const int digit = kDigits[static_cast<unsigned char>(text[at++])];
    if (digit < 0) return false;
    result += static_cast<std::int64_t>(digit & 31) << shift;
    if ((digit & 32) == 0) break;
    shift += 5;
    if (shift > 35) return false;  // no real position needs more
  }
  value = (result & 1) ? -(result >> 1) : (result >> 1);
  return true;
}

// One segment's fields (1, 4 or 5 of them) at `at`, up to the next ',' or ';'.
bool readSegment(std::string_view text, std::size_t& at, std::array<std::int64_t, 5>& fields, int& count) {
  count = 0;
  while (at < text.size() && text[at] != ',' && text[at] != ';') {
    if (count == 5 || !readVlq(text, at, fields[count])) return false;
    ++count;
  }
  return count == 1 || count == 4 || count == 5;
}

bool inRange(std::int64_t value) { return value >= 0 && value < kMaxValue; }

}  // namespace

std::optional<SourceMap> SourceMap::parse(std::string_view text, std::string* problem) {
  auto fail = [problem](const char* why) -> std::optional<SourceMap> {
    if (problem) *problem = why;
    return std::nullopt;
  };
  if (text.size() > kMaxTextBytes) return fail("it is too large");
  if (jsonNestingDepth(text, kMaxNesting) > kMaxNesting) return fail("it is not a source map (nested too deep)");
  Json json = Json::parse(text, nullptr, false);
  if (!json.is_object()) return fail("it is not JSON");
  auto version = json.find("version");
  if (version == json.end() || !version->is_number() || version->get<double>() != 3) return fail("it is not of version 3");
  auto mappings = json.find("mappings");
  auto sources = json.find("sources");
  if (mappings == json.end() || !mappings->is_string() || sources == json.end() || !sources->is_array()) {
    return fail("it has no mappings");  // an index map ("sections") too
  }
  SourceMap map;
  std::string root;
  if (auto sourceRoot = json.find("sourceRoot"); sourceRoot != json.end() && sourceRoot->is_string()) {
    root = sourceRoot->get<std::string>();
    if (!root.empty() && root.back() != '/') root += '/';
  }
  map.sources_.reserve(sources->size());
  for (const auto& source : *sources) map.sources_.push_back(source.is_string() ? root + source.get<std::string>() : "");
  map.mappings_ = mappings->get<std::string>();

  // The running sums at each line's start (the generated column starts again on every line).
  const std::string_view all = map.mappings_;
  LineStart state;
  map.lines_.push_back(state);
  std::array<std::int64_t, 5> fields{};
  int count = 0;
  for (std::size_t at = 0; at < all.size();) {
    if (all[at] == ';') {
      state.offset = ++at;
      map.lines_.push_back(state);
      continue;
    }
    if (all[at] == ',') {
      ++at;
      continue;
    }
    if (!readSegment(all, at, fields, count)) return fail("its mappings do not decode");
    if (count >= 4) {
      state.source += fields[1];
      state.sourceLine += fields[2];
      state.sourceColumn += fields[3];
      if (!inRange(state.source) || !inRange(state.sourceLine) || !inRange(state.sourceColumn)) {
        return fail("its mappings leave the sources");
      }
    }
  }
  return map;
}

std::optional<SourcePosition> SourceMap::lookup(long line, long column) const {
  if (line < 1 || column < 1 || static_cast<std::size_t>(line) > lines_.size()) return std::nullopt;
  const LineStart& start = lines_[static_cast<std::size_t>(line - 1)];
  const std::string_view all = mappings_;
  std::int64_t generatedColumn = 0;
  std::int64_t source = start.source;
  std::int64_t sourceLine = start.sourceLine;
  std::int64_t sourceColumn = start.sourceColumn;
  std::optional<SourcePosition> found;
  std::array<std::int64_t, 5> fields{};
  int count = 0;
  for (std::size_t at = start.offset; at < all.size() && all[at] != ';';) {
    if (all[at] == ',') {
      ++at;
      continue;
    }
    if (!readSegment(all, at, fields, count)) break;  // parse() read these already
    generatedColumn += fields[0];
    if (count >= 4) {
      source += fields[1];
      sourceLine += fields[2];
      sourceColumn += fields[3];
    }
    if (generatedColumn > column - 1) break;  // segments come in column order
    if (count >= 4 && source >= 0 && static_cast<std::size_t>(source) < sources_.size()) {
      found = SourcePosition{sources_[static_cast<std::size_t>(source)], static_cast<long>(sourceLine + 1),
                             static_cast<long>(sourceColumn + 1)};
    } else {
      found.reset();  // the position maps to no source
    }
  }
  return found;
}

}  // namespace pelmora
