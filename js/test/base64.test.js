'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./dom_stub.js');

// Byte patterns around the lengths where Base64 padding and the fallback's slicing change.
function patterns() {
  const sizes = [0, 1, 2, 3, 4, 5, 255, 3 * 8192 - 1, 3 * 8192, 3 * 8192 + 1, 100001];
  return sizes.map((n) => {
    const bytes = new Uint8Array(n);
    for (let i = 0; i < n; i++) bytes[i] = (i * 151 + 7) & 0xff;
    return bytes;
  });
}

function sentArguments(page, args) {
  page.exec(null, null, 'Svc', 'put', args);
  return JSON.parse(page.fetch())[0][3];
}

for (const fast of [true, false]) {
  const mode = fast ? 'with Uint8Array Base64 methods' : 'with the btoa/atob fallback';

  test(`byte buffers round trip ${mode}`, () => {
    const page = loadPage({ fastBase64: fast });
    const received = [];
    const cb = page.exec((m) => received.push(m), null, 'Svc', 'echo', []);
    page.fetch();

    for (const bytes of patterns()) {
      // The page's own buffers, made in its global.
      const pageBuffer = page.run(`new Uint8Array(${bytes.length}).buffer`);
      new Uint8Array(pageBuffer).set(bytes);
      const [tagged] = sentArguments(page, [pageBuffer]);
      assert.deepEqual(Object.keys(tagged), ['PLMType', 'data']);
      assert.equal(tagged.PLMType, 'ArrayBuffer');
      assert.equal(tagged.data, Buffer.from(bytes).toString('base64'), `encode ${bytes.length} bytes`);

      page.callback(cb, 1, JSON.stringify(tagged), true);
      const back = received.pop();
      assert.equal(Object.prototype.toString.call(back), '[object ArrayBuffer]');
      assert.equal(back.byteLength, bytes.length);
      assert.ok(Buffer.from(back).equals(Buffer.from(bytes)), `decode ${bytes.length} bytes`);
    }
    if (fast) {
      assert.ok(page.context.__fast.encodes > 0 && page.context.__fast.decodes > 0, 'the fast methods ran');
    } else {
      assert.equal(page.run('typeof Uint8Array.fromBase64'), 'undefined');
    }
  });

  test(`typed arrays and DataViews send only their own bytes ${mode}`, () => {
    const page = loadPage({ fastBase64: fast });
    const sent = page.run(`
      const buffer = new Uint8Array([9, 1, 2, 3, 4, 5, 6, 9]).buffer;
      pelmora.exec(null, null, 'Svc', 'put', [
        new Uint8Array(buffer, 1, 3), new Uint16Array(buffer, 2, 2), new DataView(buffer, 5, 2),
        new Float32Array(0), 'text', [new Uint8Array([1])], { b: new Uint8Array([1]) }, null]);
      pelmora.require('pelmora/exec').nativeFetchMessages();`);
    const args = JSON.parse(sent)[0][3];
    assert.deepEqual(args.slice(0, 4), [
      { PLMType: 'ArrayBuffer', data: Buffer.from([1, 2, 3]).toString('base64') },
      { PLMType: 'ArrayBuffer', data: Buffer.from([2, 3, 4, 5]).toString('base64') },
      { PLMType: 'ArrayBuffer', data: Buffer.from([5, 6]).toString('base64') },
      { PLMType: 'ArrayBuffer', data: '' },
    ]);
    assert.equal(args[4], 'text');
    assert.deepEqual(args[5], [{ 0: 1 }], 'only top-level arguments are byte buffers');
    assert.deepEqual(args[6], { b: { 0: 1 } });
    assert.equal(args[7], null);
  });

  test(`the base64 module decodes padded, unpadded and broken text ${mode}`, () => {
    const page = loadPage({ fastBase64: fast });
    const base64 = page.pelmora.require('pelmora/base64');
    const table = [['', []], ['AA==', [0]], ['AAE=', [0, 1]], ['AAEC', [0, 1, 2]], ['AAE', [0, 1]], ['/+8=', [255, 239]]];
    for (const [text, bytes] of table) {
      assert.deepEqual(Array.from(new Uint8Array(base64.decode(text))), bytes, JSON.stringify(text));
    }
    for (const bad of ['A', '@@@@', 'AA=A']) assert.throws(() => base64.decode(bad), JSON.stringify(bad));
    assert.throws(() => base64.decode(5), (e) => e.name === 'TypeError');
    assert.throws(() => base64.encode('text'), (e) => e.name === 'TypeError');
  });
}

test('buffers made by another frame are byte buffers too', () => {
  const page = loadPage();
  const foreign = new Uint8Array([7, 8]).buffer; // this realm, not the page's
  assert.deepEqual(sentArguments(page, [foreign, new Uint8Array([1])]), [
    { PLMType: 'ArrayBuffer', data: 'Bwg=' },
    { PLMType: 'ArrayBuffer', data: 'AQ==' },
  ]);
});
