'use strict';
// The Photos wrapper: pelmora.photos.list and pick answer file entries of the photo library.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./dom_stub.js');

function only(page) {
  const text = page.fetch();
  const batch = text === '' ? [] : JSON.parse(text);
  assert.equal(batch.length, 1, 'one call queued');
  return batch[0];
}

function assetRecord(id, ext = 'JPG') {
  const fullPath = `/asset/asset.${ext}?id=${id}&ext=${ext}`;
  return {
    isFile: true,
    isDirectory: false,
    name: `asset.${ext}?id=${id}&ext=${ext}`,
    fullPath,
    filesystemName: 'assets-library',
    nativeURL: 'assets-library:/' + fullPath,
  };
}

test('photos.list sends limit and offset and resolves with file entries', async () => {
  const page = loadPage();
  const listed = page.pelmora.photos.list({ limit: 2, offset: 3 });
  const [id, service, action, args] = only(page);
  assert.deepEqual([service, action, args], ['Photos', 'list', [2, 3]]);
  page.callback(id, 1, JSON.stringify([assetRecord('B'), assetRecord('A', 'MP4')]), false);
  const entries = await listed;
  assert.equal(entries.length, 2);
  assert.ok(entries[0] instanceof page.pelmora.file.FileEntry);
  assert.equal(entries[0].nativeURL, 'assets-library://asset/asset.JPG?id=B&ext=JPG');
  assert.equal(entries[1].fullPath, '/asset/asset.MP4?id=A&ext=MP4');
  assert.equal(entries[1].filesystem.name, 'assets-library');
});

test('photos.list defaults to everything from the start', async () => {
  const page = loadPage();
  const listed = page.pelmora.photos.list();
  const [id, , , args] = only(page);
  assert.deepEqual(args, [null, 0]);
  page.callback(id, 1, '[]', false);
  assert.equal((await listed).length, 0);
});

test('photos.list rejects bad options without calling the host', async () => {
  const page = loadPage();
  for (const options of [{ limit: -1 }, { limit: 1.5 }, { offset: -2 }, { offset: '3' }, 'all']) {
    await assert.rejects(page.pelmora.photos.list(options), { name: 'TypeError' });
  }
  assert.equal(page.fetch(), '');
});

test('photos.list passes a library failure on as a PelmoraError', async () => {
  const page = loadPage();
  const listed = page.pelmora.photos.list();
  const [id] = only(page);
  page.callback(id, 6, JSON.stringify('Permission denied'), false);
  await assert.rejects(listed, (e) => e.status === 6 && e.nativeMessage === 'Permission denied');
});

test('photos.pick resolves with the chosen entry, or null when cancelled', async () => {
  const page = loadPage();
  const picked = page.pelmora.photos.pick();
  const [id, service, action, args] = only(page);
  assert.deepEqual([service, action, args], ['Photos', 'pick', []]);
  page.callback(id, 1, JSON.stringify(assetRecord('C', 'PNG')), false);
  assert.equal((await picked).nativeURL, 'assets-library://asset/asset.PNG?id=C&ext=PNG');

  const cancelled = page.pelmora.photos.pick();
  const [second] = only(page);
  page.callback(second, 1, 'null', false);
  assert.equal(await cancelled, null);
});
