#pragma once
// Which documents may call the app's native services.
//
// Only the app's own pages reach the bridge: a document loaded from the app package's web
// folder. Remote pages (even ones the navigation rules allow), data: and blob: documents,
// about: documents and file pages outside the package are not the app's, whatever they load.
// Frames never post to the bridge themselves (the web view offers it to the top frame only),
// so a frame of the app's own origin reaches it through its parent's page library.
//
// This is the one place that knows how the package's pages are addressed: when they are
// served another way (an app scheme, say), this rule follows.

#include "pelmora/url.h"

#include <string>

namespace pelmora {

// True when `document` is a page of the package whose web folder is `webFolderPath` (an
// absolute path): a file URL without a host (or "localhost") whose path, percent-decoded and
// with dot segments resolved, lies inside that folder. Query and fragment do not matter.
bool isAppOwnDocument(const Url& document, const std::string& webFolderPath);

// The dev server of `pelmora dev --url`: while it runs, its pages are the app's own as the
// package's are. Only an http or https server on this machine can be one (a loopback host:
// "127.0.0.1", "[::1]" or "localhost"): whatever serves that origin gets the app's services.

// Why `url` cannot be a dev server's address, one line; empty when it can.
std::string devServerURLProblem(const Url& url);

// True when `document` has the dev server's origin: the same scheme, host and port, a missing
// port being the scheme's default. Path, query and fragment do not matter.
bool isDevServerDocument(const Url& document, const Url& devServer);

// The origin's text, as a page's Origin header gives it ("http://127.0.0.1:5173"); empty for a
// URL that is not http or https.
std::string webOriginText(const Url& url);

}  // namespace pelmora
