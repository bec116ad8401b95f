/*
 * Decides which JSON values may be kept as user defaults, and turns a looked-up default into text.
 * The check walks a value recursively: strings and map keys go through the UTF-8 test, each list
 * or map spends one level of a depth budget, and the first unacceptable part refuses the whole
 * value. The text lookup builds on the virtual objectForKey, so the backend chooses the value that
 * is converted.
 */
#include "platform/user_defaults.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

namespace pelmora {
namespace {

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF) without NUL.
bool isStorableText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    std::uint32_t point;
    // C0 and C1 are left out because they could begin only overlong two-byte forms.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      point = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      point = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      point = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused here, before the loop reads its
    // continuation bytes.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    // The lead byte alone does not settle these: E0 80 80 decodes to 0, below 0x800, and F4 90 80
    // 80 to 0x110000.
    if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF)) ||
        (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

bool isPropertyListValueWithin(const Json& value, int levelsLeft) {
  switch (value.type()) {
    case Json::value_t::string:
      return isStorableText(value.get_ref<const std::string&>());
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::binary:
      return true;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    case Json::value_t::number_float:
      return std::isfinite(value.get<double>());
    case Json::value_t::array:
      // Even an empty list needs a level, while a scalar needs none, so with 256 levels the 257th
      // nested list is refused.
      if (levelsLeft == 0) return false;
      for (const Json& item : value) {
        if (!isPropertyListValueWithin(item, levelsLeft - 1)) return false;
      }
      return true;
    case Json::value_t::object:
      if (levelsLeft == 0) return false;
      for (const auto& [key, item] : value.items()) {
        if (!isStorableText(key) || !isPropertyListValueWithin(item, levelsLeft - 1)) return false;
      }
      return true;
    default:
      return false;
  }
}

}  // namespace

bool isPropertyListValue(const Json& value) { return isPropertyListValueWithin(value, kMaximumPropertyListDepth); }

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  const std::optional<Json> value = objectForKey(key);
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_boolean()) return value->get<bool>() ? "1" : "0";
  // The JSON form is kept, so a real 1.0 gives "1.0".
  if (value->is_number()) return value->dump();
  return std::nullopt;
}

}  // namespace pelmora
