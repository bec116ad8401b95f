'use strict';
// The FileTransfer wrapper: pelmora.transfer.upload, download and abort.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, settle } = require('./dom_stub.js');

function entries(page) {
  const text = page.fetch();
  return text === '' ? [] : JSON.parse(text);
}

function only(page) {
  const batch = entries(page);
  assert.equal(batch.length, 1, 'one call queued');
  return batch[0];
}

const TARGET = 'plmfile://localhost/persistent/a.txt';
const ENTRY = {
  isFile: true, isDirectory: false, name: 'a.txt', fullPath: '/a.txt', filesystemName: 'persistent',
  nativeURL: 'file:///home/u/Documents/a.txt',
};

test('download sends its arguments, reports progress and resolves with a file entry', async () => {
  const page = loadPage();
  const seen = [];
  const done = page.pelmora.transfer.download('https://example.org/a', TARGET, {
    onProgress: (progress) => seen.push(progress), headers: { 'X-A': 'b' }, id: 'd1',
  });
  const [id, service, action, args] = only(page);
  assert.deepEqual([service, action, args], ['FileTransfer', 'download', ['https://example.org/a', TARGET, false, 'd1', { 'X-A': 'b' }]]);
  page.callback(id, 1, JSON.stringify({ lengthComputable: true, loaded: 5, total: 10 }), true);
  page.callback(id, 1, JSON.stringify({ lengthComputable: true, loaded: 10, total: 10 }), true);
  page.callback(id, 1, JSON.stringify(ENTRY), false);
  const entry = await done;
  assert.deepEqual(seen.map((p) => p.loaded), [5, 10]);
  assert.equal(entry.name, 'a.txt');
  assert.equal(entry.isFile, true);
  assert.equal(entry.filesystem.name, 'persistent');
});

test('an AbortSignal maps onto abort with the transfer id and the Promise rejects with ABORT_ERR', async () => {
  const page = loadPage();
  const controller = new AbortController();
  const done = page.pelmora.transfer.download('https://example.org/a', TARGET, { signal: controller.signal });
  const [id, , , args] = only(page);
  const transferId = args[3];
  assert.match(transferId, /^download-/);
  controller.abort();
  await settle();
  const [, service, action, abortArgs] = only(page);
  assert.deepEqual([service, action, abortArgs], ['FileTransfer', 'abort', [transferId]]);
  page.callback(id, 9, JSON.stringify({ code: 4, source: 'https://example.org/a', target: TARGET }), false);
  await assert.rejects(done, (error) => error.name === 'PelmoraError' && error.code === 4 && error.codeName === 'ABORT_ERR');
});

test('an already aborted signal rejects at once and asks nothing of the host', async () => {
  const page = loadPage();
  const controller = new AbortController();
  controller.abort();
  await assert.rejects(page.pelmora.transfer.download('https://example.org/a', TARGET, { signal: controller.signal }),
    (error) => error.code === 4);
  assert.deepEqual(entries(page), []);
});

test('after the end the signal no longer aborts', async () => {
  const page = loadPage();
  const controller = new AbortController();
  const done = page.pelmora.transfer.download('https://example.org/a', TARGET, { signal: controller.signal });
  const [id] = only(page);
  page.callback(id, 1, JSON.stringify(ENTRY), false);
  await done;
  controller.abort();
  await settle();
  assert.deepEqual(entries(page), []);
});

test('upload sends the positional arguments with their defaults', async () => {
  const page = loadPage();
  const done = page.pelmora.transfer.upload('plmfile://localhost/persistent/p.jpg', 'https://example.org/up', {
    params: { a: 1 }, fileName: 'p.jpg', id: 'u1',
  });
  const [id, service, action, args] = only(page);
  assert.equal(service, 'FileTransfer');
  assert.equal(action, 'upload');
  assert.deepEqual(args, ['plmfile://localhost/persistent/p.jpg', 'https://example.org/up', null, 'p.jpg', null,
    { a: 1 }, false, true, null, 'u1', 'POST']);
  page.callback(id, 1, JSON.stringify({ responseCode: 201, bytesSent: 12, response: 'ok', headers: {} }), false);
  assert.equal((await done).responseCode, 201);
});

test('failures carry the error object, its code and its name', async () => {
  const page = loadPage();
  const done = page.pelmora.transfer.download('https://example.org/missing', TARGET);
  const [id] = only(page);
  page.callback(id, 9, JSON.stringify({ code: 1, http_status: 404, body: 'no', source: 'x', target: TARGET }), false);
  await assert.rejects(done, (error) =>
    error.code === 1 && error.codeName === 'FILE_NOT_FOUND_ERR' && error.nativeMessage.http_status === 404);
});

test('bad arguments reject with a TypeError and queue nothing', async () => {
  const page = loadPage();
  const cases = [
    () => page.pelmora.transfer.download('', TARGET),
    () => page.pelmora.transfer.download('https://example.org/a', 7),
    () => page.pelmora.transfer.download('https://example.org/a', TARGET, { onProgress: 'no' }),
    () => page.pelmora.transfer.download('https://example.org/a', TARGET, { signal: {} }),
    () => page.pelmora.transfer.upload('/a', 'https://example.org/up', { headers: ['x'] }),
    () => page.pelmora.transfer.upload(null, 'https://example.org/up'),
  ];
  for (const make of cases) await assert.rejects(make(), (error) => error.name === 'TypeError');
  assert.deepEqual(entries(page), []);
});

test('a throwing onProgress is logged and the transfer goes on', async () => {
  const page = loadPage();
  const done = page.pelmora.transfer.download('https://example.org/a', TARGET, {
    onProgress: () => { throw new Error('boom'); },
  });
  const [id] = only(page);
  page.callback(id, 1, JSON.stringify({ lengthComputable: false, loaded: 1, total: -1 }), true);
  page.callback(id, 1, JSON.stringify(ENTRY), false);
  assert.equal((await done).name, 'a.txt');
});
