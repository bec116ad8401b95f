/*
 * Sorts errno values into the failure kinds that callers branch on, and wraps file error codes as
 * integer results.
 */
#include "plugins/file/file_error.h"

#include "platform/file_manager.h"

#include <cerrno>

namespace pelmora {

PlatformFailure classifyPlatformError(int errnoValue) {
  switch (errnoValue) {
    // A path that runs through a plain file, such as a.txt/b, fails with ENOTDIR and counts as
    // missing too.
    case ENOENT:
    case ENOTDIR:
      return PlatformFailure::NoSuchItem;
    case EACCES:
    case EPERM:
    case EROFS:
      return PlatformFailure::NoPermission;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return PlatformFailure::OutOfSpace;
    case EIO:
      return PlatformFailure::ReadFailed;
    // Zero also lands here, so Other alone does not prove a failure.
    default:
      return PlatformFailure::Other;
  }
}

PlatformFailure classifyPlatformError(const FileStatus& status) { return classifyPlatformError(status.errnoValue()); }

PLMPluginResult fileErrorResult(PLMCommandStatus status, PLMFileError code) {
  return PLMPluginResult::resultWithStatusMessageAsInt(status, code);
}

}  // namespace pelmora
