/*
 * Keeps a request's header fields as an ordered list and checks the finished list before sending.
 * setValue and addValue together leave at most one field per name, whatever its case. Neither
 * looks at the characters it is given, so problemWithRequest has to run after the last change.
 */
#include "plugins/file_transfer/request_headers.h"

#include "base/http_text.h"
#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>

namespace pelmora {

namespace {
bool sameName(std::string_view a, std::string_view b) { return lowercased(a) == lowercased(b); }
}  // namespace

void RequestHeaders::setValue(const std::optional<std::string>& value, std::string_view name) {
  // Removing first means a replaced field moves to the end of the list, and that no value at all
  // is a plain removal.
  remove(name);
  if (value) fields_.emplace_back(std::string(name), *value);
}

void RequestHeaders::addValue(const std::string& value, std::string_view name) {
  for (auto& [fieldName, fieldValue] : fields_) {
    if (sameName(fieldName, name)) {
      // Joined without a space: "a" and then "b" give "a,b". The spelling of the name used first
      // stays.
      fieldValue.append(",").append(value);
      return;
    }
  }
  fields_.emplace_back(std::string(name), value);
}

void RequestHeaders::remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return sameName(field.first, name); });
}

std::optional<std::string> RequestHeaders::value(std::string_view name) const {
  for (const auto& [fieldName, fieldValue] : fields_) {
    if (sameName(fieldName, name)) return fieldValue;
  }
  return std::nullopt;
}

std::optional<std::string> problemWithFieldValue(std::string_view what, std::string_view value) {
  if (http_text::isFieldValue(value)) return std::nullopt;
  // The value is not shown: it may be a credential.
  return fmt::format("Invalid {}: it may not hold CR, LF, NUL or another control character", what);
}

std::optional<std::string> problemWithRequest(std::string_view method, const HttpHeaderFields& fields) {
  static constexpr char kTokenRule[] = "letters, digits and !#$%&'*+-.^_`|~ only";
  if (!http_text::isToken(method)) {
    return fmt::format("Invalid HTTP method \"{}\": a method is a token ({})", escapedForLog(method), kTokenRule);
  }
  for (const auto& [name, value] : fields) {
    if (!http_text::isToken(name)) {
      return fmt::format("Invalid header name \"{}\": a header name is a token ({})", escapedForLog(name), kTokenRule);
    }
    // The name has passed the token check above, so it can stand in the text unescaped. The first
    // problem found ends the check.
    if (auto problem = problemWithFieldValue(fmt::format("value of the header \"{}\"", name), value)) return problem;
  }
  return std::nullopt;
}

}  // namespace pelmora
