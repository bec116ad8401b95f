'use strict';
// The File wrapper: pelmora.file, its file systems and its file and directory entries.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, settle } = require('./dom_stub.js');

function entries(page) {
  const text = page.fetch();
  return text === '' ? [] : JSON.parse(text);
}

// The single call queued since the last fetch: [id, service, action, args].
function only(page) {
  const batch = entries(page);
  assert.equal(batch.length, 1, 'one call queued');
  return batch[0];
}

function answer(page, id, message, status = 1) {
  page.callback(id, status, JSON.stringify(message), false);
}

const DOCS = 'file:///home/u/.local/share/pelmora/app/Documents';

function rootRecord(name = 'persistent') {
  return { isFile: false, isDirectory: true, name: '/', fullPath: '/', filesystemName: name, nativeURL: DOCS + '/' };
}

function fileRecord(fullPath, name = 'persistent') {
  return {
    isFile: true, isDirectory: false, name: fullPath.split('/').pop(), fullPath, filesystemName: name,
    nativeURL: DOCS + fullPath,
  };
}

async function persistentRoot(page) {
  const request = page.pelmora.file.requestFileSystem(page.pelmora.file.PERSISTENT, 0);
  const [id, service, action, args] = only(page);
  assert.deepEqual([service, action, args], ['File', 'requestFileSystem', [1, 0]]);
  answer(page, id, { name: 'persistent', root: rootRecord() });
  return (await request).root;
}

async function fileEntry(page, fullPath) {
  const root = await persistentRoot(page);
  const got = root.getFile(fullPath.slice(1));
  const [id] = only(page);
  answer(page, id, fileRecord(fullPath));
  return got;
}

test('requestFileSystem resolves with a file system and its root directory', async () => {
  const page = loadPage();
  const root = await persistentRoot(page);
  assert.equal(root.filesystem.name, 'persistent');
  assert.equal(root.isDirectory, true);
  assert.equal(root.fullPath, '/');
  assert.equal(root.toURL(), 'plmfile://localhost/persistent/');
  assert.equal(root.toNativeURL(), DOCS + '/');
  assert.ok(root instanceof page.pelmora.file.DirectoryEntry);
});

test('getFile and getDirectory send the directory URL, the path and both flags', async () => {
  const page = loadPage();
  const root = await persistentRoot(page);
  const file = root.getFile('notes/a b.txt', { create: true });
  let [id, , action, args] = only(page);
  assert.equal(action, 'getFile');
  assert.deepEqual(args, ['plmfile://localhost/persistent/', 'notes/a b.txt', { create: true, exclusive: false }]);
  answer(page, id, fileRecord('/notes/a b.txt'));
  const entry = await file;
  assert.ok(entry instanceof page.pelmora.file.FileEntry);
  assert.equal(entry.name, 'a b.txt');
  assert.equal(entry.toURL(), 'plmfile://localhost/persistent/notes/a%20b.txt');

  const dir = root.getDirectory('photos');
  [id, , action, args] = only(page);
  assert.deepEqual([action, args], ['getDirectory', ['plmfile://localhost/persistent/', 'photos', { create: false, exclusive: false }]]);
  answer(page, id, { ...rootRecord(), name: 'photos', fullPath: '/photos/' });
  const photos = await dir;
  assert.ok(photos instanceof page.pelmora.file.DirectoryEntry);
  assert.equal(photos.toURL(), 'plmfile://localhost/persistent/photos/');
});

test('URLs escape each path segment and keep a query', async () => {
  const page = loadPage();
  const entry = await fileEntry(page, '/50%#1?.txt');
  assert.equal(entry.toURL(), 'plmfile://localhost/persistent/50%25%231?.txt');
  const asset = new page.pelmora.file.FileEntry(fileRecord('/asset/asset.JPG?id=7&ext=JPG', 'assets-library'),
    { name: 'assets-library' });
  assert.equal(asset.toURL(), 'plmfile://localhost/assets-library/asset/asset.JPG?id=7&ext=JPG');
});

test('reading sends the range, to the end of the file by default', async () => {
  const page = loadPage();
  const entry = await fileEntry(page, '/a.txt');
  const url = 'plmfile://localhost/persistent/a.txt';
  const text = entry.readAsText();
  let [id, , action, args] = only(page);
  assert.deepEqual([action, args], ['readAsText', [url, 'UTF-8', 0, -1]]);
  answer(page, id, 'hello');
  assert.equal(await text, 'hello');

  const part = entry.readAsDataURL(2, 5);
  [id, , action, args] = only(page);
  assert.deepEqual([action, args], ['readAsDataURL', [url, 2, 5]]);
  answer(page, id, 'data:text/plain;base64,bGxv');
  assert.equal(await part, 'data:text/plain;base64,bGxv');

  const buffer = entry.readAsArrayBuffer();
  [id, , action, args] = only(page);
  assert.deepEqual([action, args], ['readAsArrayBuffer', [url, 0, -1]]);
  answer(page, id, { PLMType: 'ArrayBuffer', data: 'AAEC' });
  const bytes = await buffer;
  assert.ok(bytes instanceof page.run('ArrayBuffer'));
  assert.deepEqual(Array.from(new (page.run('Uint8Array'))(bytes)), [0, 1, 2]);

  const binary = entry.readAsBinaryString(0, 2);
  [id, , action] = only(page);
  assert.equal(action, 'readAsBinaryString');
  answer(page, id, 'A\u00e9');
  assert.equal(await binary, 'A\u00e9');
});

test('write sends text or bytes and the position; truncate the size', async () => {
  const page = loadPage();
  const entry = await fileEntry(page, '/w.bin');
  const url = 'plmfile://localhost/persistent/w.bin';
  const written = entry.write('XY', 2);
  let [id, , action, args] = only(page);
  assert.deepEqual([action, args], ['write', [url, 'XY', 2]]);
  answer(page, id, 2);
  assert.equal(await written, 2);

  const bytes = new (page.run('Uint8Array'))([1, 2, 3]);
  const binary = entry.write(bytes);
  [id, , action, args] = only(page);
  assert.deepEqual([action, args], ['write', [url, { PLMType: 'ArrayBuffer', data: 'AQID' }, 0]]);
  answer(page, id, 3);
  assert.equal(await binary, 3);

  const blob = { arrayBuffer: () => Promise.resolve(bytes.buffer) };
  const fromBlob = entry.write(blob, 1);
  await settle();
  [id, , action, args] = only(page);
  assert.deepEqual(args, [url, { PLMType: 'ArrayBuffer', data: 'AQID' }, 1]);
  answer(page, id, 3);
  assert.equal(await fromBlob, 3);

  const cut = entry.truncate(1);
  [id, , action, args] = only(page);
  assert.deepEqual([action, args], ['truncate', [url, 1]]);
  answer(page, id, 1);
  assert.equal(await cut, 1);
});

test('failures reject with the file error code and its name', async () => {
  const page = loadPage();
  const root = await persistentRoot(page);
  const missing = root.getFile('none.txt');
  const [id] = only(page);
  page.callback(id, 6, '1', false);
  await assert.rejects(missing, (e) => {
    assert.ok(e instanceof page.pelmora.PelmoraError);
    assert.equal(e.status, 6);
    assert.equal(e.code, 1);
    assert.equal(e.codeName, 'NOT_FOUND_ERR');
    assert.equal(e.code, page.pelmora.file.errorCodes.NOT_FOUND_ERR);
    assert.equal(typeof e.message, 'string', 'the message is readable text, not the number');
    assert.equal(e.message, 'File.getFile failed (IOError): NOT_FOUND_ERR (1)');
    assert.equal(e.nativeMessage, 1);
    return true;
  });
  const local = root.localPath();
  const [again] = only(page);
  page.callback(again, 9, '"Cannot resolve URL to a file"', false);
  await assert.rejects(local, (e) => e.nativeMessage === 'Cannot resolve URL to a file' &&
    e.message.endsWith('): Cannot resolve URL to a file') && e.code === undefined);
});

test('readEntries makes file and directory entries; a reader gives them once', async () => {
  const page = loadPage();
  const root = await persistentRoot(page);
  const reader = root.createReader();
  const listing = reader.readEntries();
  const [id, , action, args] = only(page);
  assert.deepEqual([action, args], ['readEntries', ['plmfile://localhost/persistent/']]);
  answer(page, id, [fileRecord('/a.txt'), { ...rootRecord(), name: 'd', fullPath: '/d/' }]);
  const found = await listing;
  assert.deepEqual(Array.from(found, (e) => [e.name, e.isFile]), [['a.txt', true], ['d', false]]);
  assert.ok(found[1] instanceof page.pelmora.file.DirectoryEntry);
  assert.equal(found[0].filesystem, root.filesystem, 'one file system object per name');
  assert.equal((await reader.readEntries()).length, 0);
  assert.deepEqual(entries(page), [], 'the second read asks nothing');
});

test('copyTo and moveTo send the new name only when given', async () => {
  const page = loadPage();
  const entry = await fileEntry(page, '/a.txt');
  const target = entry.filesystem.root;
  const copied = entry.copyTo(target, 'b.txt');
  let [id, , action, args] = only(page);
  assert.deepEqual([action, args], ['copyTo', ['plmfile://localhost/persistent/a.txt', 'plmfile://localhost/persistent/', 'b.txt']]);
  answer(page, id, fileRecord('/b.txt'));
  assert.equal((await copied).fullPath, '/b.txt');

  const moved = entry.moveTo(target);
  [id, , action, args] = only(page);
  assert.deepEqual([action, args], ['moveTo', ['plmfile://localhost/persistent/a.txt', 'plmfile://localhost/persistent/']]);
  answer(page, id, fileRecord('/a.txt'));
  await moved;
});

test('metadata, parent, removal and the service-wide calls', async () => {
  const page = loadPage();
  const entry = await fileEntry(page, '/d/m.txt');
  const meta = entry.getMetadata();
  let args;
  let [id, , action] = only(page);
  assert.equal(action, 'getFileMetadata');
  answer(page, id, { size: 5, fullPath: '/d/m.txt', name: 'm.txt', type: '', lastModifiedDate: 1700000000000 });
  const { size, modificationTime } = await meta;
  assert.equal(size, 5);
  assert.equal(modificationTime.getTime(), 1700000000000);

  const flagged = entry.setExcludedFromBackup(true);
  [id, , action, args] = only(page);
  assert.deepEqual([action, args], ['setMetadata', ['plmfile://localhost/persistent/d/m.txt', { 'com.apple.MobileBackup': 1 }]]);
  page.callback(id, 1, 'null', false);
  assert.equal(await flagged, undefined);

  const parent = entry.getParent();
  [id] = only(page);
  answer(page, id, { ...rootRecord(), name: 'd', fullPath: '/d/' });
  assert.equal((await parent).fullPath, '/d/');

  const removed = entry.remove();
  [id, , action] = only(page);
  assert.equal(action, 'remove');
  page.callback(id, 1, 'null', false);
  await removed;

  const free = page.pelmora.file.getFreeDiskSpace();
  [id] = only(page);
  answer(page, id, '123456789');
  assert.equal(await free, 123456789);

  const exists = page.pelmora.file.testFileExists('/etc/hosts');
  [id, , action, args] = only(page);
  assert.deepEqual([action, args], ['testFileExists', ['/etc/hosts']]);
  answer(page, id, 1);
  assert.equal(await exists, true);

  const resolved = page.pelmora.file.resolveLocalFileSystemURL(DOCS + '/x.txt');
  [id, , action, args] = only(page);
  assert.deepEqual([action, args], ['resolveLocalFileSystemURI', [DOCS + '/x.txt']]);
  answer(page, id, fileRecord('/x.txt'));
  assert.equal((await resolved).name, 'x.txt');

  const all = page.pelmora.file.requestAllFileSystems();
  [id] = only(page);
  answer(page, id, [rootRecord('temporary'), rootRecord('persistent')]);
  assert.deepEqual(Array.from(await all, (fs) => fs.name), ['temporary', 'persistent']);
});

test('bad input rejects with a TypeError and queues nothing', async () => {
  const page = loadPage();
  const entry = await fileEntry(page, '/a.txt');
  const root = entry.filesystem.root;
  const TypeErrorOfPage = page.run('TypeError');
  const attempts = [
    () => page.pelmora.file.requestFileSystem('1'),
    () => page.pelmora.file.requestFileSystem(1, -5),
    () => page.pelmora.file.resolveLocalFileSystemURL(null),
    () => page.pelmora.file.testDirectoryExists(3),
    () => root.getFile(7),
    () => root.getDirectory('x', 'create'),
    () => entry.readAsText(5),
    () => entry.readAsArrayBuffer(0.5),
    () => entry.write(42),
    () => entry.write('x', -1),
    () => entry.truncate(-1),
    () => entry.copyTo('plmfile://localhost/persistent/'),
    () => entry.moveTo(root, 9),
    () => entry.setMetadata('x'),
  ];
  for (const attempt of attempts) {
    await assert.rejects(attempt(), (e) => e instanceof TypeErrorOfPage || e instanceof TypeError, String(attempt));
  }
  assert.deepEqual(entries(page), []);
});
