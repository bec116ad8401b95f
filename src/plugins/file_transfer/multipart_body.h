#pragma once
// The upload body: the multipart form parts around the file's bytes, and a body source that
// streams before-part, file and after-part in pieces without holding the file in memory.

#include "pelmora/json.h"
#include "platform/file_manager.h"
#include "platform/http_client.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pelmora {

namespace multipart {

// The fixed boundary of every multipart upload.
inline constexpr char kBoundary[] = "+++++org.pelmora.formBoundary";

// The parts before the file's bytes: one form field per text (or number, or boolean) value of
// `parameters` other than "__cookie", then the file part's head with its own Content-Length.
// Field names and the file name go in through quotedPartName; the MIME type goes in as it is
// (the caller refuses one that is no header value).
std::string beforePart(const Json& parameters, const std::string& fileKey, const std::string& fileName,
                       const std::optional<std::string>& mimeType, std::uint64_t fileLength);
std::string afterPart();

// A form field name or file name as it stands between the quotes of a part's
// Content-Disposition. As browsers send them (the HTML standard's multipart/form-data encoding,
// which RFC 7578 leaves to the sender for such names), '"', CR and LF become %22, %0D and %0A;
// NUL and the other control bytes but the tab become %XX too. So no name can close the quotes,
// end the line or add a part; everything else (UTF-8 included) is sent as it is.
std::string quotedPartName(std::string_view name);

// The text a parameter value is sent as: texts as they are, numbers in decimal, booleans as
// 1 or 0; none for null, lists and maps.
std::optional<std::string> stringValue(const Json& value);

}  // namespace multipart

// Where an upload's file bytes come from: bytes in memory (inline data), or a local file
// opened once (as a regular file, confined by the file service's rule) and read a piece at a
// time from that descriptor: what is sent is what was opened, whatever is renamed meanwhile.
struct UploadData {
  std::shared_ptr<const Bytes> bytes;
  std::shared_ptr<ReadableFile> file;
  std::uint64_t length = 0;
};

// A body source that yields `before`, the data, then `after`. A file that cannot be read any
// more fails the body; a file that has shrunk ends it early (the connection then fails).
HttpRequest::BodySource makeBodySource(UploadData data, std::string before, std::string after);

}  // namespace pelmora
