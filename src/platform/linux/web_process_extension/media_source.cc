#include "platform/linux/web_process_extension/web_process_features.h"

#include <webkit2/webkit-web-extension.h>

namespace pelmora::web_process {

void startMediaSource(WebKitWebExtension*) {}

}  // namespace pelmora::web_process
