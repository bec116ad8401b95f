/*
 * Converts bytes to padded Base64 text and back. The decoder's lookup table is built at compile
 * time from the encoder's own alphabet, so the two directions cannot disagree. Decoding is strict:
 * a wrong length, a character outside the alphabet or nonzero leftover bits gives none instead of
 * partial bytes, so a text that decodes is exactly what the encoder writes for those bytes.
 */
#include "pelmora/base64.h"

#include <array>

namespace pelmora {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  // -1 marks bytes outside the alphabet, "=" among them, so padding in the wrong place is rejected
  // like any foreign character.
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kDecode = makeDecodeTable();
}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, and empty input gives
  // 0.
  out.resize((bytes.size() + 2) / 3 * 4);
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Bytes 1, 2, 3 make 0x010203, whose six-bit indexes 0, 16, 8, 3 give "AQID".
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    *o++ = kAlphabet[(n >> 18) & 63];
    *o++ = kAlphabet[(n >> 12) & 63];
    *o++ = kAlphabet[(n >> 6) & 63];
    *o++ = kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = bytes[i] << 16;
    *o++ = kAlphabet[(n >> 18) & 63];
    *o++ = kAlphabet[(n >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (rest == 2) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    *o++ = kAlphabet[(n >> 18) & 63];
    *o++ = kAlphabet[(n >> 12) & 63];
    *o++ = kAlphabet[(n >> 6) & 63];
    *o++ = '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // Counts at most two; a third "=" stays in the body and fails the table lookup.
  if (!text.empty() && text.back() == '=') padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  const std::size_t body = text.size() - padding;
  // Whole groups of four characters make three bytes each, written in place: this decodes the
  // byte buffers of page calls, many megabytes at a time.
  std::vector<std::uint8_t> out(body / 4 * 3 + (body % 4 == 0 ? 0 : body % 4 - 1));
  // Unsigned, since bytes from 0x80 up could otherwise become negative table indexes.
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* o = out.data();
  for (std::size_t group = 0; group < body / 4; ++group, in += 4) {
    const int a = kDecode[in[0]];
    const int b = kDecode[in[1]];
    const int c = kDecode[in[2]];
    const int d = kDecode[in[3]];
    // One -1 makes the whole OR negative, so a single test covers four characters.
    if ((a | b | c | d) < 0) return std::nullopt;
    const std::uint32_t n = (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
                            (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
    *o++ = static_cast<std::uint8_t>(n >> 16);
    *o++ = static_cast<std::uint8_t>((n >> 8) & 0xFF);
    *o++ = static_cast<std::uint8_t>(n & 0xFF);
  }
  // The last, short group: two or three characters; the bits left over must be zero, as a
  // canonical encoder leaves them.
  const std::size_t rest = body % 4;
  if (rest == 1) return std::nullopt;
  if (rest >= 2) {
    const int a = kDecode[in[0]];
    const int b = kDecode[in[1]];
    const int c = rest == 3 ? kDecode[in[2]] : 0;
    if ((a | b | c) < 0) return std::nullopt;
    *o++ = static_cast<std::uint8_t>((a << 2) | (b >> 4));
    if (rest == 2) {
      // "/w==" decodes to 0xFF, but "/x==" leaves a low bit set and is refused.
      if ((b & 0x0F) != 0) return std::nullopt;
    } else {
      *o++ = static_cast<std::uint8_t>(((b & 0x0F) << 4) | (c >> 2));
      if ((c & 0x03) != 0) return std::nullopt;
    }
  }
  return out;
}

}  // namespace pelmora
