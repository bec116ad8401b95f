#pragma once
// What every WebKitGTK web view of the host gets for the app's pages and their developer:
//   - pages of the app package (file URLs) may load the package's other files the way pages
//     on a server load theirs: module scripts and import(), fetch and XMLHttpRequest, workers,
//     WebAssembly (WebKit's "allow file access from file URLs"; see docs/decisions.md);
//   - the page console hook (platform/page_console.h): console messages, uncaught errors and
//     rejections go to the host's log;
//   - the Web Inspector when the program asks for it: "Inspect Element" in the context menu,
//     the inspector opened with the page, or WebKit's remote inspector served over HTTP.

#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace pelmora {

struct WebInspectorOptions {
  // "Inspect Element" in the context menu.
  bool developerExtras = false;
  // The inspector opens beside the page as each web view is made.
  bool openWithPage = false;
  // When not 0, WebKit serves the remote inspector at http://127.0.0.1:<port>/ (the
  // WEBKIT_INSPECTOR_HTTP_SERVER of the web process).
  int serverPort = 0;
};

// Process-wide; call before the first web view exists (the server is started with the first
// web process). Main thread.
void setWebInspectorOptions(const WebInspectorOptions& options);

// Applies the above to a new web view and its content manager. Main thread.
void applyPageTools(WebKitWebView* view, WebKitUserContentManager* content);

}  // namespace pelmora
