/*
 * Reads and writes settings whose keys are lower-cased on each access, so lookups ignore ASCII
 * case. Values may be strings, as config.xml supplies them, or typed JSON. The bool and float
 * getters convert either kind, sending strings through the two lenient text parsers, which never
 * fail but yield false or 0.
 */
#include "pelmora/preferences.h"

#include "base/text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace pelmora {
namespace {

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t skipWhiteSpace(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isWhiteSpace(text[i])) ++i;
  return i;
}

}  // namespace

// Only the first character after white space, one sign and any zeros decides. " -007" reaches '7'
// and is true; "0.5" stops at '.' and is false, as is "000", where nothing is left.
bool plm_boolValue(std::string_view text) {
  std::size_t i = skipWhiteSpace(text);
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  if (i >= text.size()) return false;
  const char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// Reads the longest numeric prefix and ignores the rest, so "12px" gives 12 and text without a
// leading number gives 0. The scan fixes the extent of the number first, then from_chars converts
// exactly that range.
float plm_floatValue(std::string_view text) {
  std::size_t i = skipWhiteSpace(text);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t numberStart = i;  // from_chars takes no '+', so the sign is applied here

  // Mantissa: digits, optionally a point and more digits; at least one digit in all.
  // Also noted: where the first significant digit sits, for telling overflow from underflow.
  std::size_t integerDigits = 0;
  // For "123" it ends at 2, for "0.05" at -2.
  long magnitude = 0;  // decimal exponent of the first non-zero digit
  bool seenSignificant = false;
  while (i < text.size() && isDigit(text[i])) {
    if (seenSignificant) {
      ++magnitude;
    } else if (text[i] != '0') {
      seenSignificant = true;
    }
    ++integerDigits;
    ++i;
  }
  std::size_t fractionDigits = 0;
  if (i < text.size() && text[i] == '.') {
    std::size_t j = i + 1;
    long position = 0;
    while (j < text.size() && isDigit(text[j])) {
      --position;
      if (!seenSignificant && text[j] != '0') {
        seenSignificant = true;
        magnitude = position;
      }
      ++fractionDigits;
      ++j;
    }
    if (integerDigits + fractionDigits > 0) i = j;
  }
  if (integerDigits + fractionDigits == 0) return 0.0f;

  // Exponent: only when at least one digit follows the 'e' and its optional sign.
  long exponent = 0;
  // In "3em" no digit follows the 'e', so i stays put and the number is just "3".
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    bool negativeExponent = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
      negativeExponent = text[j] == '-';
      ++j;
    }
    if (j < text.size() && isDigit(text[j])) {
      while (j < text.size() && isDigit(text[j])) {
        // Stops growing once it reaches 100000, so a long run of digits cannot overflow. This copy
        // serves only the range decision below; from_chars reads the exponent from the text
        // itself.
        if (exponent < 100000) exponent = exponent * 10 + (text[j] - '0');
        ++j;
      }
      if (negativeExponent) exponent = -exponent;
      i = j;
    }
  }

  const std::string_view number = text.substr(numberStart, i - numberStart);
  float value = 0.0f;
  const auto [end, error] =
      std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // from_chars reports overflow and underflow with the same error, so the size of the number
    // tells them apart. "0.001e45" has -3 + 45 = 42 and becomes infinity; "1e-50" has -50 and
    // becomes 0.
    value = (magnitude + exponent > 0) ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (error != std::errc{}) {
    value = 0.0f;
  }
  return negative ? -value : value;
}

std::optional<Json> pelmoraSettingForKey(const PLMSettings& settings, std::string_view name) {
  const auto found = settings.find(lowercased(name));
  // A stored null counts as no setting, the same as a missing key.
  if (found == settings.end() || found->second.is_null()) return std::nullopt;
  return found->second;
}

bool pelmoraBoolSettingForKey(const PLMSettings& settings, std::string_view name, bool defaultValue) {
  const auto found = settings.find(lowercased(name));
  if (found == settings.end()) return defaultValue;
  const Json& value = found->second;
  // A string always decides the result: "maybe" gives false even when defaultValue is true. The
  // default is for missing keys, nulls, arrays and objects.
  if (value.is_string()) return plm_boolValue(value.get_ref<const std::string&>());
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0.0;  // NaN is not zero, as elsewhere
  return defaultValue;
}

double pelmoraFloatSettingForKey(const PLMSettings& settings, std::string_view name, double defaultValue) {
  const auto found = settings.find(lowercased(name));
  if (found == settings.end()) return defaultValue;
  const Json& value = found->second;
  // Strings pass through float precision, so "0.1" comes back as roughly 0.1000000015, while a
  // JSON number 0.1 keeps its double value.
  if (value.is_string()) return plm_floatValue(value.get_ref<const std::string&>());
  if (value.is_number()) return value.get<double>();
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  return defaultValue;
}

void setPelmoraSetting(PLMSettings& settings, Json value, std::string_view forKey) {
  std::string name = lowercased(forKey);
  // Setting null removes the entry, so later reads fall back to their defaults.
  if (value.is_null()) {
    settings.erase(name);
    return;
  }
  settings.insert_or_assign(std::move(name), std::move(value));
}

}  // namespace pelmora
