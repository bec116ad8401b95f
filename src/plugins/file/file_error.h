#pragma once
// The file error codes, the results that carry them, and the one place where the system's
// error numbers are sorted into what the file service tells apart.
//
// The codes are those of the FileError codes of the W3C File API: Directories and System;
// 7 (INVALID_STATE_ERR) and 8 (SYNTAX_ERR) are never produced here. An error result is a
// PLMPluginResult whose message is the code as an integer.

#include "pelmora/plugin_result.h"

#include <cstdint>

namespace pelmora {

class FileStatus;

enum PLMFileError : std::int32_t {
  NOT_FOUND_ERR = 1,
  SECURITY_ERR = 2,
  ABORT_ERR = 3,
  NOT_READABLE_ERR = 4,
  ENCODING_ERR = 5,
  NO_MODIFICATION_ALLOWED_ERR = 6,
  INVALID_STATE_ERR = 7,
  SYNTAX_ERR = 8,
  INVALID_MODIFICATION_ERR = 9,
  QUOTA_EXCEEDED_ERR = 10,
  TYPE_MISMATCH_ERR = 11,
  PATH_EXISTS_ERR = 12,
};

// What a failed system call means to the file service.
enum class PlatformFailure {
  NoSuchItem,    // the item or a directory on its path is missing
  NoPermission,  // permission denied, an operation not permitted, a read-only file system
  OutOfSpace,    // the device or the user's quota is full, or the file would grow too large
  ReadFailed,    // an input/output error while reading the storage
  Other,
};

// The single mapping from the system's error numbers (errno values) to the kinds above.
PlatformFailure classifyPlatformError(int errnoValue);
PlatformFailure classifyPlatformError(const FileStatus& status);

// A result with `status` and the error code as its integer message.
PLMPluginResult fileErrorResult(PLMCommandStatus status, PLMFileError code);

}  // namespace pelmora
