#pragma once
// Byte buffers that came out of band with a batch of calls (the page's byte channel, see
// platform/web_view.h ByteBatch): in the batch text a byte argument is
// {"PLMType": "ArrayBuffer", "buffer": <number>}, and the bytes come beside it by that number.
// Resolving turns each such argument into the same byte buffer value a Base64 argument gives
// (Json::binary), so an action sees one kind of byte buffer whichever path brought it.

#include "bridge/batch_reader.h"
#include "pelmora/json.h"

#include <cstdint>
#include <map>
#include <vector>

namespace pelmora {

// Replaces, in every well-formed entry of `batch` ([id, service, action, [args...]]), each
// argument that names a buffer of `buffers` with that buffer's bytes. A buffer named by several
// arguments gives each its own copy. An argument that names no buffer (a number not sent, not a
// whole number) stays as the tagged map, so an action that expects bytes rejects it as the wrong
// type; it is logged. Buffers no argument names are dropped.
void resolveByteReferences(Json& batch, std::map<std::uint64_t, Bytes> buffers);
// The same for a batch already split into its entries (bridge/batch_reader.h); an entry with an
// argument whose buffer did not come is marked missingByteBuffer as well. The byte channel always
// sends the buffers a batch names, except those over the bridge's limit (kMaxByteArgumentBytes),
// so such a call is answered with the error that says so (byteBuffersTooLargeMessage) rather
// than run with an argument of the wrong type.
void resolveByteReferences(std::vector<BatchEntry>& batch, std::map<std::uint64_t, Bytes> buffers);

}  // namespace pelmora
