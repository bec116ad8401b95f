#pragma once
// fetch() of the app package's own files, as a page from a server would see it.
//
// WebKit answers a fetch of a file URL with status 0 and no headers: `response.ok` is false,
// and WebAssembly.instantiateStreaming refuses the body for want of the type
// "application/wasm". In a document loaded from a file URL, this script (run at the start of
// every such document, frames included) gives a successful fetch of a file URL the answer a
// web server would give: status 200 "OK", the Content-Type of the file's extension, the same
// body and URL. Every other fetch, and every failure, is left exactly as WebKit makes it.
// Workers keep WebKit's own fetch.

namespace pelmora {

extern const char kAppPackageFetchScript[];

}  // namespace pelmora
