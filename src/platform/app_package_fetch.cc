/*
 * Holds the script that wraps window.fetch in pages loaded from file URLs and rebuilds status 0
 * answers as status 200 ones, with a Content-Type looked up from the extension. The wrapper calls
 * the fetch it replaced and touches only resolved answers, so a rejection passes through. The
 * window is marked before anything is replaced, which makes a second run return at once.
 */
#include "platform/app_package_fetch.h"

namespace pelmora {

// A Response built in script has an empty url, hence the property defined on the answer. A missing
// or unlisted extension gets application/octet-stream.
const char kAppPackageFetchScript[] = R"JS((function () {
  'use strict';
  if (location.protocol !== 'file:' || typeof window.fetch !== 'function' || window.__pelmoraFileFetch) return;
  Object.defineProperty(window, '__pelmoraFileFetch', { value: true });
  const types = {
    wasm: 'application/wasm', json: 'application/json', js: 'text/javascript', mjs: 'text/javascript',
    html: 'text/html', htm: 'text/html', css: 'text/css', txt: 'text/plain', xml: 'application/xml',
    svg: 'image/svg+xml', png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif',
    webp: 'image/webp', avif: 'image/avif', ico: 'image/x-icon', woff: 'font/woff', woff2: 'font/woff2',
    ttf: 'font/ttf', otf: 'font/otf', mp3: 'audio/mpeg', ogg: 'audio/ogg', wav: 'audio/wav',
    mp4: 'video/mp4', webm: 'video/webm', pdf: 'application/pdf', map: 'application/json',
  };
  const typeOf = (url) => {
    const path = new URL(url).pathname;
    const dot = path.lastIndexOf('.');
    return (dot >= 0 && types[path.slice(dot + 1).toLowerCase()]) || 'application/octet-stream';
  };
  const webkitFetch = window.fetch;
  const fetch = function (input, init) {
    return webkitFetch.call(this, input, init).then((response) => {
      if (response.status !== 0 || response.type === 'opaque' || !String(response.url).startsWith('file:')) {
        return response;
      }
      const answer = new Response(response.body, {
        status: 200, statusText: 'OK', headers: { 'Content-Type': typeOf(response.url) },
      });
      Object.defineProperty(answer, 'url', { value: response.url });
      return answer;
    });
  };
  Object.defineProperty(fetch, 'name', { value: 'fetch' });
  window.fetch = fetch;
})();
)JS";

}  // namespace pelmora
