// The transfer card: download a URL into the persistent file system with a progress bar, and
// cancel it through an AbortController.
(function () {
  'use strict';
  const $ = (id) => document.getElementById(id);
  let controller = null;

  const status = (text, ok = true) => {
    $('transfer-status').textContent = text;
    $('transfer-status').className = ok ? 'ok' : 'fail';
  };

  $('transfer-start').addEventListener('click', async () => {
    const url = $('transfer-url').value.trim();
    const name = $('transfer-name').value.trim() || 'download.bin';
    if (!url) return status('Enter a URL to download.', false);
    controller = new AbortController();
    $('transfer-start').disabled = true;
    $('transfer-cancel').disabled = false;
    const bar = $('transfer-progress');
    bar.removeAttribute('value');  // indeterminate until a length is known
    status('Downloading…');
    try {
      const fileSystem = await pelmora.file.requestFileSystem(pelmora.file.PERSISTENT);
      const target = fileSystem.root.toURL().replace(/\/?$/, '/') + encodeURIComponent(name);
      const entry = await pelmora.transfer.download(url, target, {
        signal: controller.signal,
        onProgress: (progress) => {
          if (progress.lengthComputable && progress.total > 0) {
            bar.max = progress.total;
            bar.value = progress.loaded;
          }
          status(`Downloading… ${progress.loaded} bytes`);
        },
      });
      bar.max = 1;
      bar.value = 1;
      status(`Saved as ${entry.fullPath}.`);
    } catch (error) {
      bar.max = 1;
      bar.value = 0;
      if (error.code === pelmora.transfer.errorCodes.ABORT_ERR) status('Cancelled; the old file is untouched.', false);
      else status(`Failed: ${error.codeName || error.message}${error.nativeMessage && error.nativeMessage.http_status ? ` (HTTP ${error.nativeMessage.http_status})` : ''}`, false);
    } finally {
      controller = null;
      $('transfer-start').disabled = false;
      $('transfer-cancel').disabled = true;
    }
  });

  $('transfer-cancel').addEventListener('click', () => {
    if (controller) controller.abort();
  });
})();
