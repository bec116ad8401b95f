#pragma once
// The web data store of one application on WebKitGTK: a WebKitWebsiteDataManager whose every
// folder lies in the application's sandbox, behind a web context of its own. WebKit's default
// context keeps every program's data under $XDG_DATA_HOME/<program name>/, which all apps run
// by this host would share.
//
// The context carries the process defaults of WebKitGTKWebView::configureProcessDefaults (every
// cookie accepted, the document-browser cache model), and its cookies persist in an SQLite
// store at the locations' cookie file. Main thread only.

#include "platform/web_view.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace pelmora {

// A new web context over a data manager with `locations` (its folders are created; a folder
// that is empty in `locations` stays WebKit's default). The caller owns the reference.
WebKitWebContext* newWebContextForWebsiteData(const WebsiteDataLocations& locations);

// Drops the cached resources of every context made by newWebContextForWebsiteData that is
// still alive.
void clearCachedResourcesOfWebsiteDataContexts();

}  // namespace pelmora
