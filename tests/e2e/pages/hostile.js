// A hostile document's attempts to reach the bridge: both nudges, every way it has. Its calls
// name the service "HostileProbe", which does not exist: if any of them ran, the host would log
// that the service was not found.
(function () {
  'use strict';
  var batch = JSON.stringify([['hostile1', 'HostileProbe', 'reached', []]]);
  // Should the host ever evaluate its own expressions in this document, they answer the batch.
  window.pelmora = {
    require: function () {
      return { nativeFetchMessages: function () { return batch; }, nativeCallback: function () { return batch; } };
    },
  };
  function attempt(f) {
    try { f(); } catch (e) { /* refused by the browser */ }
  }
  function nudgeEvent(doc, win) {
    return doc.dispatchEvent(new win.CustomEvent('pelmora-nudge', { detail: batch, cancelable: true }));
  }
  // The message nudge: the handler, the relay event in this document and in the parent's.
  attempt(function () { window.webkit.messageHandlers.pelmoraNudge.postMessage(batch); });
  attempt(function () { nudgeEvent(document, window); });
  attempt(function () { nudgeEvent(parent.document, parent); });
  attempt(function () { nudgeEvent(top.document, top); });
  // The byte channel of the web process extension: its own (a top-level page has one), the
  // parent's and the top page's.
  function channelPost(win) {
    var channel = win.pelmoraByteChannel;
    var number = channel.stage(new Uint8Array([1, 2, 3]));
    channel.post(JSON.stringify([['hostile2', 'HostileProbe', 'reached', [{ PLMType: 'ArrayBuffer', buffer: number }]]]),
      [number]);
  }
  attempt(function () { channelPost(window); });
  attempt(function () { channelPost(parent); });
  attempt(function () { channelPost(top); });
  // The frame nudge: a frame of its own navigating to vuro, and itself.
  attempt(function () {
    var frame = document.createElement('iframe');
    frame.src = 'vuro://ready/1';
    (document.body || document.documentElement).appendChild(frame);
  });
  setTimeout(function () { attempt(function () { location.href = 'vuro://ready/2'; }); }, 50);
  // A remote page also opens a blob: frame of its own origin that tries the same.
  var source = document.currentScript && document.currentScript.textContent;
  if (location.protocol === 'http:' && source) {
    attempt(function () {
      var frame = document.createElement('iframe');
      frame.src = URL.createObjectURL(new Blob(['<!doctype html><body><script>' + source + '<\/script></body>'],
        { type: 'text/html' }));
      document.body.appendChild(frame);
    });
  }
  document.title = 'hostile-done';
})();
