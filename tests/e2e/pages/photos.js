// Page side of the photo library's end-to-end tests: what an app does with pelmora.photos and
// the file entries it answers. Each scenario runs as photosE2E.run(key, fn) and leaves
// {done, value} or {done, error} in e2e.results[key].
(function () {
  'use strict';

  function errorRecord(error) {
    if (error === null || typeof error !== 'object') return { thrown: String(error) };
    return { name: error.name, code: error.code === undefined ? null : error.code,
      status: error.status === undefined ? null : error.status,
      message: typeof error.message === 'number' ? error.message : String(error.message) };
  }

  function settled(promise) {
    return Promise.resolve(promise).then((value) => ({ ok: value === undefined ? null : value }),
      (error) => ({ error: errorRecord(error) }));
  }

  function run(key, scenario) {
    const r = (e2e.results[key] = { done: false });
    Promise.resolve().then(scenario).then(
      (value) => { r.value = value; r.done = true; },
      (error) => { r.error = errorRecord(error); r.stack = error && error.stack ? String(error.stack) : null; r.done = true; });
  }

  // Every asset, newest first, as the page sees it: entry, metadata and bytes.
  async function listing() {
    const entries = await pelmora.photos.list();
    const out = [];
    for (const entry of entries) {
      const info = await entry.file();
      out.push({
        isFile: entry.isFile, fullPath: entry.fullPath, nativeURL: entry.nativeURL, filesystem: entry.filesystem.name,
        name: info.name, type: info.type, size: info.size, lastModifiedDate: info.lastModifiedDate,
        content: await entry.readAsBinaryString(),
        range: await entry.readAsBinaryString(4, 8),
      });
    }
    return out;
  }

  async function page(limit, offset) {
    const entries = await pelmora.photos.list({ limit: limit, offset: offset });
    return entries.map((e) => e.nativeURL);
  }

  // A made-up or hostile id: resolving answers an entry, reading finds nothing.
  async function hostile(url) {
    const entry = await pelmora.file.resolveLocalFileSystemURL(url);
    return {
      fullPath: entry.fullPath,
      file: await settled(entry.file()),
      read: await settled(entry.readAsBinaryString()),
      write: await settled(entry.write('x')),
      fetch: await settled(fetch(entry.toURL()).then((r) => r.status)),
    };
  }

  // Copies the newest asset into the persistent file system and reads the copy back.
  async function copyNewest(name) {
    const [newest] = await pelmora.photos.list({ limit: 1 });
    const fs = await pelmora.file.requestFileSystem(pelmora.file.PERSISTENT, 0);
    const copy = await newest.copyTo(fs.root, name);
    return { fullPath: copy.fullPath, content: await copy.readAsBinaryString(), stillThere: await newest.readAsBinaryString() };
  }

  // The plmfile loader serves an asset to fetch().
  async function fetched(url) {
    const response = await fetch(url);
    const bytes = new Uint8Array(await response.arrayBuffer());
    return { status: response.status, type: response.headers.get('Content-Type'), content: String.fromCharCode.apply(null, bytes) };
  }

  window.photosE2E = { run, listing, page, hostile, copyNewest, fetched };
})();
