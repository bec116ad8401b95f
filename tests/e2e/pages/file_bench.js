// Page side of the file benchmark (bench/file_bench.cc): each measurement is timed in the page
// with performance.now(), from the call until the page holds its outcome, and left in
// e2e.results[key] as {done, ms, bytes} (or {done, error}).
(function () {
  'use strict';
  const bench = (window.fileBench = {});
  let big = null;
  let out = null;
  let payload = null;
  let landing = null;

  // The same 32-bit checksum the native side computes: FNV-1a over every byte.
  function checksum(buffer) {
    const bytes = new Uint8Array(buffer);
    let hash = 0x811c9dc5;
    for (let i = 0; i < bytes.length; i++) hash = Math.imul(hash ^ bytes[i], 0x01000193) >>> 0;
    return hash;
  }

  function timed(key, start, verify) {
    const r = (e2e.results[key] = { done: false });
    const started = performance.now();
    start().then(
      (value) => {
        r.ms = performance.now() - started;
        r.bytes = value instanceof ArrayBuffer ? value.byteLength : value;
        if (verify && value instanceof ArrayBuffer) r.checksum = checksum(value);
        r.done = true;
      },
      (error) => {
        r.error = String(error) + (error && error.code !== undefined ? ' code ' + error.code : '');
        r.done = true;
      });
  }

  // The file system entries, and `size` bytes for the writes.
  bench.prepare = async function (size) {
    const fs = await pelmora.file.requestFileSystem(pelmora.file.PERSISTENT, 0);
    big = await fs.root.getFile('big.bin');
    out = await fs.root.getFile('out.bin', { create: true });
    payload = new Uint8Array(size);
    for (let i = 0; i < size; i += 65536) crypto.getRandomValues(payload.subarray(i, Math.min(size, i + 65536)));
    return { bigURL: big.toURL(), bigNativeURL: big.nativeURL, payloadChecksum: checksum(payload.buffer) };
  };

  // (a) readAsArrayBuffer through the bridge.
  bench.read = (key, verify) => timed(key, () => big.readAsArrayBuffer(), verify);
  // (b) write of an ArrayBuffer through the bridge.
  bench.write = (key) => timed(key, () => out.write(payload.buffer));
  // (c) and (c0) fetch() until arrayBuffer() resolves.
  bench.fetch = (key, url, verify) => timed(key, () => fetch(url).then((response) => {
    // WebKit answers a file: URL with status 0.
    const fine = response.ok || (response.status === 0 && url.startsWith('file:'));
    if (!fine) throw new Error('status ' + response.status);
    return response.arrayBuffer();
  }), verify);

  // (d) and (d0) fetch() of a large file read as a stream, never held: e2e.results[key] gets the
  // time to the first chunk (ms) and, when `whole`, the bytes of the whole body; otherwise the
  // body is cancelled after its first chunk.
  bench.stream = function (key, url, whole) {
    const r = (e2e.results[key] = { done: false });
    const started = performance.now();
    fetch(url).then(async (response) => {
      const fine = response.ok || (response.status === 0 && url.startsWith('file:'));
      if (!fine) throw new Error('status ' + response.status);
      const reader = response.body.getReader();
      let bytes = 0;
      for (;;) {
        const { done, value } = await reader.read();
        if (r.ms === undefined) r.ms = performance.now() - started;
        if (done) break;
        bytes += value.byteLength;
        if (!whole) {
          await reader.cancel();
          break;
        }
      }
      r.bytes = bytes;
      r.totalMs = performance.now() - started;
      r.done = true;
    }).catch((error) => {
      r.error = String(error);
      r.done = true;
    });
  };

  // The table of byte paths by size (bench/file_bench.cc): a file of each size to read, an
  // ArrayBuffer of each size to write, and the file's URLs.
  const sized = {};
  bench.prepareSizes = async function (sizes, withPayloads) {
    const fs = await pelmora.file.requestFileSystem(pelmora.file.PERSISTENT, 0);
    const urls = {};
    for (const size of sizes) {
      const entry = await fs.root.getFile('sized_' + size + '.bin');
      let bytes = null;
      if (withPayloads) {
        bytes = new Uint8Array(size);
        for (let i = 0; i < size; i += 65536) crypto.getRandomValues(bytes.subarray(i, Math.min(size, i + 65536)));
      }
      sized[size] = { entry: entry, payload: bytes };
      urls[size] = { url: entry.toURL(), nativeURL: entry.nativeURL, payloadChecksum: bytes ? checksum(bytes.buffer) : 0 };
    }
    return urls;
  };
  bench.readSized = (key, size, verify) => timed(key, () => sized[size].entry.readAsArrayBuffer(), verify);
  bench.writeSized = (key, size) => timed(key, () => out.write(sized[size].payload.buffer));
  bench.floorReadSized = (key, size, verify) => timed(key, () => new Promise((resolve) => {
    landing = resolve;
    window.webkit.messageHandlers.fileFloorRead.postMessage(size);
  }), verify);
  bench.floorWriteSized = (key, size) => timed(key, () => new Promise((resolve) => {
    landing = resolve;
    window.webkit.messageHandlers.fileFloorWrite.postMessage(encode(sized[size].payload));
  }));

  // The floors: a bare script message to native, and a bare evaluation back.
  bench.decode = function (text) {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text).buffer;
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes.buffer;
  };
  function encode(bytes) {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    let binary = '';
    for (let i = 0; i < bytes.length; i += 8192) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    return btoa(binary);
  }
  // Evaluated by native with what it delivers.
  bench.landed = function (value) {
    const resolve = landing;
    landing = null;
    if (resolve) resolve(value);
  };
  // (a0) native reads the file and evaluates fileBench.landed(fileBench.decode('<Base64>')).
  bench.floorRead = (key, verify) => timed(key, () => new Promise((resolve) => {
    landing = resolve;
    window.webkit.messageHandlers.fileFloorRead.postMessage('');
  }), verify);
  // (b0) the page posts the Base64 of the bytes; native decodes and writes them, then evaluates
  // fileBench.landed(<bytes written>).
  bench.floorWrite = (key) => timed(key, () => new Promise((resolve) => {
    landing = resolve;
    window.webkit.messageHandlers.fileFloorWrite.postMessage(encode(payload));
  }));
})();
