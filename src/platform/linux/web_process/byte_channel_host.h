#pragma once
// The host's side of the byte channel's shared memory (the web process side is
// web_process_extension/byte_channel.cc): reading the sealed memfds the web process sends with a
// batch of calls, and making the sealed memfd a result's bytes go to the page in.
//
// Everything the web process sends is checked before it is read: one descriptor per buffer
// number, no number twice, each a memfd sealed against shrinking, growing and writing (so the
// bytes cannot change or vanish while they are read, and reading them cannot fault). Any of
// those faults refuses the whole message. A buffer that would take the buffers over the limit
// given (each and all together) is left out, logged: the call naming it fails as one with a bad
// argument, and the page hears of it.

#include "pelmora/json.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitUserMessage WebKitUserMessage;

namespace pelmora {

// What a byte batch message of the web process carries (parameters "(ssat)": the sending
// document's URI, the batch text, the buffer numbers; the descriptors in its fd list). None when
// the message has another form. The descriptors are duplicates the caller closes.
struct ByteBatchMessageParts {
  std::string documentURI;
  std::string batchText;
  std::vector<std::uint64_t> numbers;
  std::vector<int> fds;
};
std::optional<ByteBatchMessageParts> byteBatchMessageParts(WebKitUserMessage* message);

// The buffers, by number, read out of `fds` (fds[i] holds buffer numbers[i]); the descriptors
// stay the caller's. None when anything is wrong, with the reason in `error`.
std::optional<std::map<std::uint64_t, Bytes>> readChannelBuffers(const std::vector<std::uint64_t>& numbers,
                                                                 const std::vector<int>& fds, std::size_t maxBytes,
                                                                 std::string& error);

// A memfd holding `bytes`, written (not mapped, so the host's memory holds no second copy) and
// sealed against any change; -1 when none can be made.
int sealedMemfdWith(const Bytes& bytes);

}  // namespace pelmora
