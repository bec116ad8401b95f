// Page side of the transfer service's end-to-end tests: downloads through pelmora.transfer,
// with progress and with an AbortSignal. Each scenario leaves {done, value} or {done, error} in
// e2e.results[key].
(function () {
  'use strict';

  function errorRecord(error) {
    return {
      name: error && error.name,
      code: error && error.code !== undefined ? error.code : null,
      codeName: error && error.codeName !== undefined ? error.codeName : null,
      message: error && typeof error.message === 'object' ? error.message : String(error && error.message),
    };
  }

  window.transferE2E = {
    run(key, scenario) {
      const r = (e2e.results[key] = { done: false });
      Promise.resolve().then(scenario).then(
        (value) => Object.assign(r, { done: true, value: value }),
        (error) => Object.assign(r, { done: true, error: errorRecord(error) }));
    },

    async download(url, target) {
      const progress = [];
      const entry = await pelmora.transfer.download(url, target, { onProgress: (p) => progress.push(p) });
      return {
        progressCount: progress.length,
        last: progress.length ? progress[progress.length - 1] : null,
        allComputable: progress.every((p) => p.lengthComputable === true),
        entry: { name: entry.name, fullPath: entry.fullPath, isFile: entry.isFile, filesystem: entry.filesystem.name },
      };
    },

    // Aborts through an AbortController as soon as the first progress arrives.
    async abortAfterFirstProgress(url, target) {
      const controller = new AbortController();
      let progressCount = 0;
      try {
        await pelmora.transfer.download(url, target, {
          signal: controller.signal,
          onProgress: () => {
            progressCount += 1;
            controller.abort();
          },
        });
        return { resolved: true };
      } catch (error) {
        return { resolved: false, progressCount: progressCount, error: errorRecord(error) };
      }
    },
  };
})();

// Benchmark helpers: one download or raw upload, answering the time in the page and the count
// of progress results.
window.transferE2E.timedDownload = async function (url, target) {
  let progressCount = 0;
  const started = performance.now();
  await pelmora.transfer.download(url, target, { onProgress: () => { progressCount += 1; } });
  return { ms: performance.now() - started, progressCount: progressCount };
};
window.transferE2E.timedUpload = async function (source, url) {
  let progressCount = 0;
  const started = performance.now();
  const result = await pelmora.transfer.upload(source, url, {
    httpMethod: 'PUT', headers: { 'Content-Type': 'application/octet-stream' }, onProgress: () => { progressCount += 1; },
  });
  return { ms: performance.now() - started, progressCount: progressCount, responseCode: result.responseCode };
};
