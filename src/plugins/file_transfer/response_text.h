#pragma once
// A response body as text: UTF-8 when it is valid UTF-8, otherwise (when asked) each byte as
// the ISO Latin-1 character of that value.

#include "pelmora/json.h"

#include <optional>
#include <string>

namespace pelmora::response_text {

bool isValidUTF8(const Bytes& bytes);
std::optional<std::string> decode(const Bytes& bytes, bool latin1Fallback);

}  // namespace pelmora::response_text
