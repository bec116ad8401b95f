'use strict';
// The barcode scanner wrapper: pelmora.barcode.scan() and pelmora.barcode.encode().
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, settle } = require('./dom_stub.js');

function entries(page) {
  const text = page.fetch();
  return text === '' ? [] : JSON.parse(text);
}

test('barcode.scan asks BarcodeScanner.scan and resolves with the frozen answer', async () => {
  const cases = [
    [undefined, []],
    [{}, []],
    [{ overlay: null }, []],
    [{ overlay: 'custom' }, ['custom']],
  ];
  for (const [options, expected] of cases) {
    const page = loadPage();
    const scanned = page.pelmora.barcode.scan(options);
    const [[id, service, action, args]] = entries(page);
    assert.deepEqual([service, action, args], ['BarcodeScanner', 'scan', expected]);
    page.callback(id, 1, JSON.stringify({ text: '4006381333931', format: 'EAN_13', cancelled: 0 }), false);
    const answer = await scanned;
    assert.deepEqual({ ...answer }, { text: '4006381333931', format: 'EAN_13', cancelled: 0 });
    assert.ok(Object.isFrozen(answer));
  }
});

test('barcode.scan resolves a cancellation and rejects a failed set-up', async () => {
  const page = loadPage();
  const cancelled = page.pelmora.barcode.scan();
  const [[first]] = entries(page);
  page.callback(first, 1, JSON.stringify({ text: '', format: '', cancelled: 1 }), false);
  assert.deepEqual({ ...(await cancelled) }, { text: '', format: '', cancelled: 1 });

  const failed = page.pelmora.barcode.scan();
  const [[second]] = entries(page);
  page.callback(second, 9, JSON.stringify('unable to obtain video capture device'), false);
  await assert.rejects(failed, (e) => e.name === 'PelmoraError' && e.service === 'BarcodeScanner' &&
    e.status === 9 && String(e.message).includes('unable to obtain video capture device'));
});

// The host's notice before a flip's cancellation, as the plugin evaluates it.
function flipNotice(page, id) {
  page.evalAndFetch("var b = pelmora.barcode; if (b && typeof b.nativeScanContinues === 'function') " +
    'b.nativeScanContinues(' + JSON.stringify(id) + ');');
}
const cancelledAnswer = JSON.stringify({ text: '', format: '', cancelled: 1 });

test('barcode.scan waits through a camera flip for the scan the person finishes', async () => {
  const page = loadPage();
  let settledWith = null;
  const scanned = page.pelmora.barcode.scan();
  scanned.then((answer) => { settledWith = answer; }, (error) => { settledWith = error; });
  const [[id]] = entries(page);
  // Two flips, each a notice and a cancellation on the call's identifier.
  for (let flip = 0; flip < 2; ++flip) {
    flipNotice(page, id);
    page.callback(id, 1, cancelledAnswer, false);
    await settle();
    assert.equal(settledWith, null);
  }
  page.callback(id, 1, JSON.stringify({ text: 'ABC-123', format: 'CODE_39', cancelled: 0 }), false);
  assert.deepEqual({ ...(await scanned) }, { text: 'ABC-123', format: 'CODE_39', cancelled: 0 });
});

test('barcode.scan after a flip settles with the cancel, or the other camera\'s failure', async () => {
  const page = loadPage();
  const cancelled = page.pelmora.barcode.scan();
  const [[first]] = entries(page);
  flipNotice(page, first);
  page.callback(first, 1, cancelledAnswer, false);
  page.callback(first, 1, cancelledAnswer, false);  // the person cancels on the other camera
  assert.deepEqual({ ...(await cancelled) }, { text: '', format: '', cancelled: 1 });

  const failed = page.pelmora.barcode.scan();
  const [[second]] = entries(page);
  flipNotice(page, second);
  page.callback(second, 1, cancelledAnswer, false);
  page.callback(second, 9, JSON.stringify('unable to obtain video capture device'), false);
  await assert.rejects(failed, (e) => e.name === 'PelmoraError' && e.status === 9 &&
    String(e.message).includes('unable to obtain video capture device'));
});

test('a flip notice changes nothing for plain exec callers or other calls', async () => {
  const page = loadPage();
  const seen = [];
  const id = page.exec((message) => seen.push(message), null, 'BarcodeScanner', 'scan', []);
  entries(page);
  flipNotice(page, id);
  page.callback(id, 1, cancelledAnswer, false);
  page.callback(id, 1, JSON.stringify({ text: 'late', format: 'QR_CODE', cancelled: 0 }), false);
  // exec's callback ends with its first answer, as every call without keep-callback does.
  assert.deepEqual(seen.map((m) => ({ ...m })), [{ text: '', format: '', cancelled: 1 }]);
  flipNotice(page, 'BarcodeScanner.no-such-call');
  assert.equal(Object.keys(page.pelmora.barcode).includes('nativeScanContinues'), false);
});

test('barcode.scan refuses options of the wrong kind without asking the host', async () => {
  const page = loadPage();
  await assert.rejects(page.pelmora.barcode.scan('overlay'), (e) => e.name === 'TypeError');
  await assert.rejects(page.pelmora.barcode.scan({ overlay: 5 }), (e) => e.name === 'TypeError');
  assert.deepEqual(entries(page), []);
});

test('barcode.encode sends the text as "data" and resolves with format and file', async () => {
  const page = loadPage();
  const encoded = page.pelmora.barcode.encode('Grüße');
  const [[id, service, action, args]] = entries(page);
  assert.deepEqual([service, action, args], ['BarcodeScanner', 'encode', [{ data: 'Grüße' }]]);
  page.callback(id, 1, JSON.stringify({ format: 'QR_CODE', file: '/home/u/tmp/tmpqrcode.jpeg' }), false);
  assert.deepEqual({ ...(await encoded) }, { format: 'QR_CODE', file: '/home/u/tmp/tmpqrcode.jpeg' });

  await assert.rejects(page.pelmora.barcode.encode(42), (e) => e.name === 'TypeError');
  assert.deepEqual(entries(page), []);
  const failing = page.pelmora.barcode.encode('x');
  const [[again]] = entries(page);
  page.callback(again, 9, JSON.stringify('unable to write the QR code image: disk full'), false);
  await assert.rejects(failing, (e) => e.status === 9);
});

test('barcode.formats lists the nine symbologies', () => {
  const page = loadPage();
  assert.deepEqual([...page.pelmora.barcode.formats],
    ['QR_CODE', 'DATA_MATRIX', 'UPC_E', 'UPC_A', 'EAN_8', 'EAN_13', 'CODE_128', 'CODE_39', 'ITF']);
});
