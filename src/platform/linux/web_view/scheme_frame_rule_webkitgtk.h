#pragma once
// Which frames WebKit lets load the app's files at all.
//
// The plmfile: loader sees a request's headers and the main frame's document, never the frame
// that asked. A frame with an opaque origin inside the app's page (a sandboxed srcdoc, an
// about:blank frame it made, a data: or blob: document) is not the app's page, yet its no-cors
// loads (<img>, <video>, CSS) carry neither Origin nor Referer, and media reads through the web
// process extension carry no headers at all: to the loader they look like the app's own. And
// WebKit grants a sandboxed about:srcdoc or about:blank frame of a file: page the right to load
// local schemes, so registering the scheme as local does not keep it out either.
//
// WebKit does know the frame: a content rule list's trigger sees the URL of the document that
// makes each load (media included: HTMLMediaElement asks the rules before it hands a URL to
// the player). The rule installed here blocks every load of `scheme` made by a frame whose
// document is neither a file: page nor a page of `scheme` itself. A frame with a file: or
// plmfile: URL that is sandboxed has an opaque origin that WebKit does not let load local
// schemes (the scheme is registered local), so together only the app's own documents (and
// the frames of the same origin they show) reach the loader.
//
// The rule list is compiled once per process (asynchronously, in a temporary store that is
// removed once WebKit holds the list) and added to each web view's content manager.
// REQUIRES: main thread.

#include <functional>
#include <string>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace pelmora {

// The JSON text of the rule list for `scheme` (lower case); documents of `alsoOrigin` (a web
// origin such as "http://127.0.0.1:5173", none when empty) may load it too.
std::string schemeFrameRuleJSON(const std::string& scheme, const std::string& alsoOrigin = {});

// Under `pelmora dev --url` the dev server's pages are the app's own: frames showing a page of
// `origin` load the app's files as file: pages do. Call before the first web view is made.
void letFramesOfOriginLoadAppFiles(std::string origin);

// Adds the rule for `scheme` to `content` and then calls `done` with true; with false (after
// logging why) when WebKit could not compile it. `done` may run before this returns, when the
// list is compiled already. `content` is kept alive until then.
void installSchemeFrameRule(WebKitUserContentManager* content, const std::string& scheme,
                            std::function<void(bool installed)> done);

}  // namespace pelmora
