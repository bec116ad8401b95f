#pragma once
// The host's side of the web process extension's media source (media_read_message.h): a web
// view answers kMediaReadMessage from its page by running its own handler of the URL's scheme
// (only kMediaReadScheme) on a request for that range, with its main document as
// mainDocumentURL (platform/media_read.h), so that the handler's access rules decide as for any
// other load. The reply goes out on the main thread; the body is read where the handler answers
// (the plmfile: handler answers on a background thread). Main thread only.

namespace pelmora {

class WebKitGTKWebView;

// Has `view` answer the media source's reads from now on, for as long as it lives.
void serveMediaReads(WebKitGTKWebView& view);

// Under `pelmora dev --url` the app's own page is an http page, and WebKit lets no such page
// load a local scheme at all: plmfile is then not made one (process-wide; call before the first
// web view). The loader's rules still decide every load; see docs/decisions.md for what a
// frame inside the dev page can do then.
void setAppFilesLoadInNetworkPages(bool load);

}  // namespace pelmora
