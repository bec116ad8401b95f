#pragma once
// A response body as text: UTF-8 when it is valid UTF-8, otherwise (when asked) each byte as
// the ISO Latin-1 character of that value.

#include "pelmora/json.h"

#include <optional>
#include <string>

namespace pelmora::response_text {

bool isValidUTF8(const Bytes& bytes);
std::optional<std::string> decode(const Bytes& bytes, bool latin1Fallback);

// A body whose end may fall inside a character (only its first part was kept, or the connection
// ended in the middle): an incomplete UTF-8 sequence at the end is dropped, as long as what
// comes before it is UTF-8, so that the text decodes as UTF-8 rather than as Latin-1 or not at
// all. `shortened` says that bytes were dropped.
struct CutText {
  std::optional<std::string> text;
  bool shortened = false;
};
CutText decodeCut(const Bytes& bytes, bool latin1Fallback);

}  // namespace pelmora::response_text
