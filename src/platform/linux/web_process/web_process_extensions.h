#pragma once
// The host's side of Pelmora's WebKit web process extension (the module built from
// src/platform/linux/web_process_extension/, which WebKit loads into every web process of a
// context). Through it the page gets what script evaluation and script messages cannot give:
// byte buffers over shared memory, and a media source for the app's own file URLs.
//
// Where the module is looked for, first found wins:
//   1. $PELMORA_WEB_PROCESS_EXTENSIONS_DIR, as given; set to a folder without the module (or to
//      "") it turns the extension off, and the page falls back to the paths it has without it;
//   2. <program dir>/../<libdir>/pelmora/web-process-extensions, the installed layout;
//   3. the build tree's web-process-extensions folder.
// A context with WebKit's web process sandbox on gets the folder added to the sandbox, read only.
// Main thread only.

#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace pelmora {

// The module's file name in its folder.
inline constexpr char kWebProcessExtensionModuleName[] = "libpelmora-web-process.so";

// The folder WebKit is to load the extension from; empty when no folder holds the module.
std::string webProcessExtensionsDirectory();

// Has every web process that `context` starts from now on load the extension (once per context;
// later calls do nothing), and, when the module is there, adds the scheme its media source reads
// to WEBKIT_GST_ALLOWED_URI_PROTOCOLS in the environment the web processes inherit (keeping what
// the variable held; see media_read_message.h). A context whose first web process already runs keeps running without
// it, so this is called before the context's first web view loads anything.
void useWebProcessExtensions(WebKitWebContext* context);

// WebKit's media player plays only the URL schemes it has a source for, and those that
// WEBKIT_GST_ALLOWED_URI_PROTOCOLS adds (comma-separated). The variable's value `allowed` with the
// scheme of the extension's media source added, unless it is listed already.
std::string allowedMediaProtocolsWithMediaScheme(std::string_view allowed);

// True once useWebProcessExtensions found the module for `context`.
bool usesWebProcessExtensions(WebKitWebContext* context);

}  // namespace pelmora
