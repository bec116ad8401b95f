#pragma once
// Header fields of a request being built: set, append and remove by name, with names
// compared case-insensitively, as an HTTP request's fields are. Appending to a field that is
// there joins the values with ",".
//
// Before a request goes out, problemWithRequest checks that its method and every field could be
// sent as they are (base/http_text.h): a CR or LF from the page would write lines of its own.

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

// Why `method` and `fields` cannot be sent, as a text for the page and the log (a method or
// name shown with its control characters escaped, a value never shown); none when they can.
std::optional<std::string> problemWithRequest(std::string_view method, const HttpHeaderFields& fields);

// The same for a value that goes into a header line of its own, named `what` in the text
// ("MIME type").
std::optional<std::string> problemWithFieldValue(std::string_view what, std::string_view value);

}  // namespace pelmora
