// The entry point WebKit calls when it loads the module into a web process.

#include "platform/linux/web_process_extension/web_process_features.h"

#include <webkit2/webkit-web-extension.h>

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  pelmora::web_process::startByteChannel(extension);
  pelmora::web_process::startMediaSource(extension);
}
