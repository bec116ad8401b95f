// The barcode card: scan with the camera and show what was read; draw a text as a QR code and
// show the picture (through its plmfile: URL, since the page may not read the app's folders).
(function () {
  'use strict';
  const $ = (id) => document.getElementById(id);

  // The picture of the last encoding, as a URL the page can load.
  async function pictureURL(path) {
    const entry = await pelmora.file.resolveLocalFileSystemURL('file://' + path);
    // The file keeps its name across encodings: a new query makes the page load it again.
    return entry.toURL() + '?t=' + Date.now();
  }

  pelmora.onDeviceReady(() => {
    $('barcode-scan').addEventListener('click', async () => {
      const result = $('barcode-result');
      result.textContent = 'Scanning…';
      try {
        const answer = await pelmora.barcode.scan();
        result.textContent = answer.cancelled ? 'Cancelled.' : `${answer.format}: ${answer.text}`;
      } catch (error) {
        result.textContent = `The scan failed: ${error.message}`;
      }
    });
    $('barcode-encode').addEventListener('submit', async (event) => {
      event.preventDefault();
      const image = $('barcode-image');
      try {
        const answer = await pelmora.barcode.encode($('barcode-text').value);
        image.src = await pictureURL(answer.file);
        image.alt = `QR code of ${$('barcode-text').value}`;
        image.hidden = false;
      } catch (error) {
        image.hidden = true;
        $('barcode-result').textContent = `The QR code failed: ${error.message}`;
      }
    });
  });

  // For the self-test: encodes `text` and resolves with the loaded picture's size.
  window.showcaseBarcode = {
    async encodedPictureSize(text) {
      const answer = await pelmora.barcode.encode(text);
      const image = new Image();
      const loaded = new Promise((resolve, reject) => {
        image.onload = resolve;
        image.onerror = () => reject(new Error('the QR code picture did not load'));
      });
      image.src = await pictureURL(answer.file);
      await loaded;
      return { format: answer.format, width: image.naturalWidth, height: image.naturalHeight };
    },
  };
})();
