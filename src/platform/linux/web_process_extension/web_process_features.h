#pragma once
// What Pelmora's web process extension adds to each web process, one function a feature. Each
// runs once, when WebKit loads the module, and connects itself to the pages it cares about.
// Everything here runs in WebKit's web process, on its main thread unless a feature says
// otherwise; it links nothing of the host.

typedef struct _WebKitWebExtension WebKitWebExtension;

namespace pelmora::web_process {

// Byte buffers between the app's page and the host over shared memory (byte_channel.cc).
void startByteChannel(WebKitWebExtension* extension);

// A GStreamer source for the app's file URLs, so that <video> and <audio> play them
// (media_source.cc). GStreamer starts on a thread of its own, waited for when a document gets
// its window.
void startMediaSource(WebKitWebExtension* extension);

}  // namespace pelmora::web_process
