'use strict';
// The Zip wrapper: pelmora.zip.unzip.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, settle } = require('./dom_stub.js');

function entries(page) {
  const text = page.fetch();
  return text === '' ? [] : JSON.parse(text);
}

const ARCHIVE = 'plmfile://localhost/persistent/a.zip';
const DESTINATION = 'plmfile://localhost/persistent/out';

// Progress objects are made in the page's realm; compare their contents.
const plain = (value) => JSON.parse(JSON.stringify(value));

test('zip.unzip calls Zip unzip with the two URLs, reports progress and resolves with nothing', async () => {
  const page = loadPage();
  const seen = [];
  const done = page.pelmora.zip.unzip(ARCHIVE, DESTINATION, { onProgress: (p) => seen.push(p) });
  const [[id, service, action, args]] = entries(page);
  assert.deepEqual([service, action, args], ['Zip', 'unzip', [ARCHIVE, DESTINATION]]);
  for (let i = 0; i < 3; i++) page.callback(id, 1, JSON.stringify({ loaded: i, total: 3 }), true);
  page.callback(id, 1, 'null', false);
  assert.equal(await done, undefined);
  assert.deepEqual(plain(seen), [{ loaded: 0, total: 3 }, { loaded: 1, total: 3 }, { loaded: 2, total: 3 }]);
});

test('zip.unzip takes entries as well as URL texts', async () => {
  const page = loadPage();
  const entry = (url) => ({ toURL: () => url });
  const done = page.pelmora.zip.unzip(entry(ARCHIVE), entry(DESTINATION));
  const [[id, , , args]] = entries(page);
  assert.deepEqual(args, [ARCHIVE, DESTINATION]);
  page.callback(id, 1, JSON.stringify({ loaded: 0, total: 1 }), true);
  page.callback(id, 1, 'null', false);
  await done;
});

test('zip.unzip rejects with the host error', async () => {
  const page = loadPage();
  const seen = [];
  const done = page.pelmora.zip.unzip(ARCHIVE, DESTINATION, { onProgress: (p) => seen.push(p) });
  const [[id]] = entries(page);
  page.callback(id, 1, JSON.stringify({ loaded: 0, total: 2 }), true);
  page.callback(id, 9, JSON.stringify('Error occurred during unzipping'), false);
  await assert.rejects(done, (error) => {
    assert.equal(error.name, 'PelmoraError');
    assert.equal(error.nativeMessage, 'Error occurred during unzipping');
    assert.equal(error.service, 'Zip');
    assert.equal(error.status, 9);
    return true;
  });
  assert.deepEqual(plain(seen), [{ loaded: 0, total: 2 }]);
});

test('zip.unzip refuses bad arguments without calling the host', async () => {
  const page = loadPage();
  const cases = [
    [42, DESTINATION, undefined],
    [ARCHIVE, null, undefined],
    [undefined, undefined, undefined],
    [ARCHIVE, DESTINATION, { onProgress: 'not a function' }],
  ];
  for (const [archive, destination, options] of cases) {
    await assert.rejects(page.pelmora.zip.unzip(archive, destination, options), { name: 'TypeError' });
  }
  await settle();
  assert.deepEqual(entries(page), []);
});

test('a throwing progress listener does not stop the extraction', async () => {
  const page = loadPage();
  let calls = 0;
  const done = page.pelmora.zip.unzip(ARCHIVE, DESTINATION, {
    onProgress: () => {
      calls++;
      throw new Error('listener fault');
    },
  });
  const [[id]] = entries(page);
  page.callback(id, 1, JSON.stringify({ loaded: 0, total: 2 }), true);
  page.callback(id, 1, JSON.stringify({ loaded: 1, total: 2 }), true);
  page.callback(id, 1, 'null', false);
  await done;
  assert.equal(calls, 2);
});
