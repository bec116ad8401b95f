// Page side of the unzip service's end-to-end tests: pelmora.zip.unzip with progress, and what
// the extracted files read back as through pelmora.file. Each scenario runs as
// zipE2E.run(key, ...) and leaves {done, value} or {done, error} in e2e.results[key].
(function () {
  'use strict';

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
          r.error = { name: error && error.name, message: String(error && error.message), status: error && error.status };
          r.done = true;
        });
  }

  // Unzips the archive into the destination (both under the persistent root) and reads back one
  // extracted file; answers the progress seen, the text and a failure, if any.
  async function unzip(archive, destination, readBack) {
    const progress = [];
    const fileSystem = await pelmora.file.requestFileSystem(pelmora.file.PERSISTENT);
    const base = fileSystem.root.toURL();
    let failure = null;
    try {
      await pelmora.zip.unzip(base + archive, base + destination, { onProgress: (p) => progress.push(p) });
    } catch (error) {
      failure = { name: error.name, nativeMessage: String(error.nativeMessage), status: error.status };
    }
    let text = null;
    if (readBack) {
      const file = await fileSystem.root.getFile(destination + '/' + readBack, {});
      text = await file.readAsText();
    }
    return { progress, text, failure };
  }

  // The same, with the archive given as an entry of pelmora.file.
  async function unzipEntry(archive, destination) {
    const fileSystem = await pelmora.file.requestFileSystem(pelmora.file.PERSISTENT);
    const entry = await fileSystem.root.getFile(archive, {});
    const folder = await fileSystem.root.getDirectory(destination, { create: true });
    let count = 0;
    await pelmora.zip.unzip(entry, folder, { onProgress: () => count++ });
    return count;
  }

  window.zipE2E = { run, unzip, unzipEntry };
})();
