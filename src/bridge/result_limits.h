#pragma once
// How much one result may carry to the page.
//
// A result reaches the page as the text of a script that the web view evaluates. WebKit holds
// that text as one string, at most 2^31 - 1 characters, and copies it more than once on the way
// (UTF-8 to UTF-16, then the parse), so a result anywhere near that length takes gigabytes in two
// processes before it aborts the host. The bridge refuses to build a result whose message text
// would be longer than kMaxResultTextLength and answers an error instead; services that produce
// large answers (a file read) bound their work by kMaxResultBytes first, so that they fail before
// they read anything.

#include <cstddef>
#include <string>

namespace pelmora {

// The longest message text (JSON, as the page receives it) of one result.
inline constexpr std::size_t kMaxResultTextLength = std::size_t{256} * 1024 * 1024;

// The most bytes one result may carry as a byte buffer in Base64: their text, with room for the
// rest of the message, stays within kMaxResultTextLength.
inline constexpr std::size_t kMaxResultBytes = (kMaxResultTextLength / 4) * 3 - 4096;

// The most bytes that cross the byte channel at once: the byte arguments of one batch together,
// or one byte buffer result. It is what Base64 carries in JavaScriptCore's longest string (2^31
// characters), so that the channel takes every byte argument the Base64 path can. A byte buffer
// result over kMaxResultBytes reaches only a page with the channel; any other page is answered
// an error when it is delivered.
inline constexpr std::size_t kMaxByteArgumentBytes = (std::size_t{1} << 31) / 4 * 3;

// The text of the error a call answers when a byte buffer of it was over kMaxByteArgumentBytes
// (with the other buffers of its batch) and so did not come.
inline std::string byteBuffersTooLargeMessage() {
  return "A byte buffer of this call is too large for the bridge: the byte buffers of one batch of calls may hold " +
         std::to_string(kMaxByteArgumentBytes) + " bytes (1.5 GiB) in all.";
}

// The text of the error a result over the limit answers instead.
inline std::string resultTooLargeMessage(std::size_t length) {
  return "The result is too large for the bridge: " + std::to_string(length) +
         " characters of message text, at most " + std::to_string(kMaxResultTextLength) + ".";
}

}  // namespace pelmora
