// Page side of the byte path's end-to-end tests: byte buffers written with FileWriter write and
// read back with readAsArrayBuffer, compared byte for byte in the page. bytesE2E.run(key, sizes)
// leaves {done, value} or {done, error} in e2e.results[key].
(function () {
  'use strict';
  const file = pelmora.file;

  // The bytes of a test file: a pattern that differs from any shifted copy of itself.
  function pattern(size, seed) {
    const bytes = new Uint8Array(size);
    let x = seed >>> 0;
    for (let i = 0; i < size; i++) {
      x = (Math.imul(x, 1103515245) + 12345) >>> 0;
      bytes[i] = x >>> 24;
    }
    return bytes;
  }

  function same(a, b) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  // For each size: an ArrayBuffer written whole, a typed-array view with an offset into a larger
  // buffer, each read back whole; and a read of a slice.
  async function roundTrips(sizes) {
    const fs = await file.requestFileSystem(file.PERSISTENT, 0);
    const out = { channel: typeof window.pelmoraByteChannel === 'object', sizes: [] };
    for (const size of sizes) {
      const whole = pattern(size, size + 1);
      const entry = await fs.root.getFile('whole-' + size + '.bin', { create: true });
      const wroteWhole = await entry.write(whole.buffer);
      const readWhole = new Uint8Array(await entry.readAsArrayBuffer());

      // A view of `size` bytes starting 5 bytes into a larger buffer (a Uint16Array needs an
      // even offset and length, so the odd sizes use a Uint8Array and a DataView).
      const backing = pattern(size + 9, size + 2);
      const view = size % 2 === 0 && size > 0 ? new Uint16Array(backing.buffer, 4, size / 2) : new Uint8Array(backing.buffer, 5, size);
      const viewBytes = new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
      const viewEntry = await fs.root.getFile('view-' + size + '.bin', { create: true });
      const wroteView = await viewEntry.write(view);
      const readView = new Uint8Array(await viewEntry.readAsArrayBuffer());
      const dataView = new DataView(backing.buffer, 3, size);
      const dataViewEntry = await fs.root.getFile('dataview-' + size + '.bin', { create: true });
      await dataViewEntry.write(dataView);
      const readDataView = new Uint8Array(await dataViewEntry.readAsArrayBuffer());

      const start = Math.min(1, size);
      const slice = new Uint8Array(await entry.readAsArrayBuffer(start, size));
      // The page may write into a buffer it got (its own copy of the bytes).
      if (readWhole.length > 0) readWhole[0] ^= 0xff;
      const again = new Uint8Array(await entry.readAsArrayBuffer());
      if (readWhole.length > 0) readWhole[0] ^= 0xff;
      out.sizes.push({
        size: size,
        wroteWhole: wroteWhole,
        wroteView: wroteView,
        whole: same(readWhole, whole),
        view: same(readView, viewBytes),
        dataView: same(readDataView, new Uint8Array(backing.buffer, 3, size)),
        slice: same(slice, whole.subarray(start, size)),
        again: same(again, whole),
        readLength: readWhole.length,
        wrongType: Object.prototype.toString.call(readWhole.buffer) !== '[object ArrayBuffer]',
      });
    }
    return out;
  }

  function run(key, scenario) {
    const r = (e2e.results[key] = { done: false });
    Promise.resolve()
      .then(scenario)
      .then(
        (value) => {
          r.value = value;
          r.done = true;
        },
        (error) => {
          r.error = String(error && error.message ? error.message : error);
          r.stack = error && error.stack ? String(error.stack) : null;
          r.done = true;
        });
  }

  // A file too large for one Base64 result, read whole: its length and the bytes at `offsets`.
  async function bigRead(name, offsets) {
    const fs = await file.requestFileSystem(file.PERSISTENT, 0);
    const entry = await fs.root.getFile(name);
    const bytes = new Uint8Array(await entry.readAsArrayBuffer());
    return { length: bytes.length, at: offsets.map((offset) => bytes[offset]) };
  }

  window.bytesE2E = { run: run, roundTrips: roundTrips, bigRead: bigRead, pattern: pattern };
})();
