#pragma once
// The message the web process extension's media source sends the host to read a piece of a
// media URL (web_process_extension/media_source.cc sends it, web_view/media_read_host.cc
// answers it). Both sides include this header and nothing else of each other.
//
//   name:       kMediaReadMessage
//   parameters: (stu)    the URL, the first byte, the count (1..kMediaReadMaxLength)
//   reply:      (itsay)  the status, the resource's total size, its content type, the bytes
//
// The status is HTTP's, as the URL's scheme handler answered: 206 (or 200) with the bytes that
// start at the first byte asked for (fewer at the resource's end); 416 when the first byte lies
// at or past the end (no bytes; the total size holds); 403 when the page may not read the URL;
// 404 when there is nothing there; 400 for a message the host does not take; 500 when the host
// could not read it. The total size is 0 when it is not known.

#include <cstdint>

namespace pelmora {

inline constexpr char kMediaReadMessage[] = "pelmora.media.read";
inline constexpr char kMediaReadParameters[] = "(stu)";
inline constexpr char kMediaReadReply[] = "(itsay)";
// The most bytes one message asks for, so that a reply stays small in both processes.
inline constexpr std::uint32_t kMediaReadMaxLength = 1024 * 1024;
// The URL schemes whose media the extension's source reads through the host.
inline constexpr char kMediaReadScheme[] = "plmfile";

}  // namespace pelmora
