#pragma once
// Base64 with the standard alphabet, "=" padding and no line breaks.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

std::string base64Encode(std::span<const std::uint8_t> bytes);

// Strict decoding: the length is a multiple of four, only alphabet characters appear, and
// "=" only as one or two trailing pad characters. Anything else yields none.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace pelmora
