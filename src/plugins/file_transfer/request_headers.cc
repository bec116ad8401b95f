#include "plugins/file_transfer/request_headers.h"

#include "base/text.h"

#include <algorithm>

namespace pelmora {

namespace {
bool sameName(std::string_view a, std::string_view b) { return lowercased(a) == lowercased(b); }
}  // namespace

void RequestHeaders::setValue(const std::optional<std::string>& value, std::string_view name) {
  remove(name);
  if (value) fields_.emplace_back(std::string(name), *value);
}

void RequestHeaders::addValue(const std::string& value, std::string_view name) {
  for (auto& [fieldName, fieldValue] : fields_) {
    if (sameName(fieldName, name)) {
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

}  // namespace pelmora
