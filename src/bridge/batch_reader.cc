#include "bridge/batch_reader.h"

#include <simdjson.h>

#include <cstring>
#include <memory>

namespace pelmora {

namespace {

// A parser keeps buffers sized for the longest text it has read; after a text longer than
// this it is replaced, so that one huge batch does not hold its memory for the thread's life.
constexpr std::size_t kKeptParserCapacity = std::size_t{4} * 1024 * 1024;

simdjson::dom::parser& threadParser() {
  thread_local std::unique_ptr<simdjson::dom::parser> parser;
  if (!parser) parser = std::make_unique<simdjson::dom::parser>();
  return *parser;
}

// "-0" as a whole number, which the parser reads as a signed integer and simdjson as the same
// zero as "0". A "-0" inside a string counts too: that text merely goes to the parser.
bool hasNegativeZeroInteger(std::string_view text) {
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t at = 0;
  while (at < size) {
    const void* found = std::memchr(data + at, '-', size - at);
    if (!found) return false;
    const std::size_t minus = static_cast<const char*>(found) - data;
    if (minus + 1 < size && data[minus + 1] == '0') {
      const char next = minus + 2 < size ? data[minus + 2] : ' ';
      if (next != '.' && next != 'e' && next != 'E') return true;
    }
    at = minus + 1;
  }
  return false;
}

class Builder {
 public:
  explicit Builder(std::size_t maxDepth) : maxDepth_(maxDepth) {}
  bool tooDeep() const { return tooDeep_; }

  // Splits a batch entry at nesting level 2 into `entry` (new), in place: the names are not
  // moved again.
  void split(simdjson::dom::element element, BatchEntry& entry) {
    if (element.type() == simdjson::dom::element_type::ARRAY && 2 <= maxDepth_) {
      simdjson::dom::array array = element.get_array().value_unsafe();
      if (array.size() == 4) {
        auto item = array.begin();
        simdjson::dom::element callbackId = *item;
        simdjson::dom::element className = *++item;
        simdjson::dom::element methodName = *++item;
        simdjson::dom::element arguments = *++item;
        if (arguments.type() == simdjson::dom::element_type::ARRAY) {
          entry.isCommand = true;
          readString(callbackId, entry.callbackId);
          readString(className, entry.className);
          readString(methodName, entry.methodName);
          entry.value = build(arguments, 3);
          return;
        }
      }
    }
    entry.value = build(element, 2);
  }

  // Builds `element` at nesting level `depth` (its own level when it is an array or object).
  Json build(simdjson::dom::element element, std::size_t depth) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
      case Type::ARRAY: {
        if (depth > maxDepth_) return tooDeepValue();
        simdjson::dom::array array = element.get_array().value_unsafe();
        Json value(Json::value_t::array);
        auto& items = value.get_ref<Json::array_t&>();
        items.reserve(array.size());
        for (simdjson::dom::element item : array) {
          items.push_back(build(item, depth + 1));
          if (tooDeep_) return nullptr;
        }
        return value;
      }
      case Type::OBJECT: {
        if (depth > maxDepth_) return tooDeepValue();
        simdjson::dom::object object = element.get_object().value_unsafe();
        Json value(Json::value_t::object);
        auto& members = value.get_ref<Json::object_t&>();
        for (simdjson::dom::key_value_pair member : object) {
          // The last of duplicate keys wins, as with the parser.
          members.insert_or_assign(std::string(member.key), build(member.value, depth + 1));
          if (tooDeep_) return nullptr;
        }
        return value;
      }
      case Type::STRING:
        return Json(std::string(element.get_string().value_unsafe()));
      case Type::INT64: {
        // The parser keeps whole numbers that are not negative as unsigned.
        const std::int64_t number = element.get_int64().value_unsafe();
        if (number >= 0) return Json(static_cast<std::uint64_t>(number));
        return Json(number);
      }
      case Type::UINT64:
        return Json(element.get_uint64().value_unsafe());
      case Type::DOUBLE:
        return Json(element.get_double().value_unsafe());
      case Type::BOOL:
        return Json(element.get_bool().value_unsafe());
      case Type::NULL_VALUE:
        return nullptr;
    }
    return nullptr;
  }

 private:
  static void readString(simdjson::dom::element element, std::optional<std::string>& text) {
    if (element.type() == simdjson::dom::element_type::STRING) text.emplace(element.get_string().value_unsafe());
  }

  Json tooDeepValue() {
    tooDeep_ = true;
    return nullptr;
  }

  std::size_t maxDepth_;
  bool tooDeep_ = false;
};

}  // namespace

BatchEntry batchEntryFromJson(Json&& entry) {
  BatchEntry split;
  if (!entry.is_array() || entry.size() != 4 || !entry[3].is_array()) {
    split.value = std::move(entry);
    return split;
  }
  auto takeString = [](Json& value) -> std::optional<std::string> {
    if (!value.is_string()) return std::nullopt;
    return std::move(value.get_ref<std::string&>());
  };
  split.isCommand = true;
  split.callbackId = takeString(entry[0]);
  split.className = takeString(entry[1]);
  split.methodName = takeString(entry[2]);
  split.value = std::move(entry[3]);
  return split;
}

namespace {

enum class Shape { Value, Batch };

JsonReading read(std::string_view text, std::size_t maxDepth, Shape shape) {
  JsonReading reading;
  if (hasNegativeZeroInteger(text)) return reading;
  simdjson::dom::parser& parser = threadParser();
  struct ReleaseLarge {
    simdjson::dom::parser& parser;
    bool large;
    ~ReleaseLarge() {
      if (large) parser = simdjson::dom::parser();
    }
  } release{parser, text.size() > kKeptParserCapacity};
  simdjson::dom::element root;
  // Copies the text into the parser's padded buffer. Fails on every invalid text, on integers
  // beyond 64 bits and on a byte order mark.
  if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) return reading;
  Builder builder(maxDepth);
  if (shape == Shape::Batch && root.type() == simdjson::dom::element_type::ARRAY && maxDepth >= 1) {
    simdjson::dom::array array = root.get_array().value_unsafe();
    reading.isArray = true;
    reading.entries.reserve(array.size());
    for (simdjson::dom::element element : array) {
      builder.split(element, reading.entries.emplace_back());
      if (builder.tooDeep()) break;
    }
  } else {
    reading.value = builder.build(root, 1);
  }
  if (builder.tooDeep()) {
    reading = JsonReading();
    reading.outcome = JsonReading::Outcome::TooDeep;
    return reading;
  }
  reading.outcome = JsonReading::Outcome::Read;
  return reading;
}

}  // namespace

JsonReading readJson(std::string_view text, std::size_t maxDepth) { return read(text, maxDepth, Shape::Value); }

JsonReading readCommandBatch(std::string_view text, std::size_t maxDepth) {
  return read(text, maxDepth, Shape::Batch);
}

}  // namespace pelmora
