#pragma once
// Header fields of a request being built: set, append and remove by name, with names
// compared case-insensitively, as an HTTP request's fields are. Appending to a field that is
// there joins the values with ",".

#include "platform/http_client.h"

#include <optional>
#include <string>
#include <string_view>

namespace pelmora {

class RequestHeaders {
 public:
  // Replaces every field of `name` with one holding `value`; none removes the field.
  void setValue(const std::optional<std::string>& value, std::string_view name);
  void addValue(const std::string& value, std::string_view name);
  void remove(std::string_view name);
  std::optional<std::string> value(std::string_view name) const;

  const HttpHeaderFields& fields() const { return fields_; }

 private:
  HttpHeaderFields fields_;
};

}  // namespace pelmora
