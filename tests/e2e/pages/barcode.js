// Page side of the barcode scanner's end-to-end tests: each scenario runs as
// barcodeE2E.run(key, () => promise) and leaves {done, value} or {done, error} in
// e2e.results[key], which the native side reads.
(function () {
  'use strict';
  window.barcodeE2E = {
    run(key, body) {
      const record = (window.e2e.results[key] = { done: false });
      Promise.resolve()
        .then(body)
        .then(
          (value) => Object.assign(record, { done: true, value }),
          (error) => Object.assign(record, {
            done: true,
            error: { name: error && error.name, status: error && error.status, message: String(error && error.message) },
          }));
    },
  };
})();
