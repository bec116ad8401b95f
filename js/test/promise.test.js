'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, settle } = require('./dom_stub.js');

function lastEntry(page) {
  // The queue, or with a message handler the last message that carried it.
  const text = page.fetch() || page.messages[page.messages.length - 1];
  const batch = JSON.parse(text);
  return batch[batch.length - 1];
}

test('exec.promise resolves with the final message after progress results', async () => {
  const page = loadPage();
  const progress = [];
  const done = page.pelmora.exec.promise('FileTransfer', 'download', ['https://x', 'plmfile:///a'],
    (p) => progress.push(p.loaded));
  const [id, service, action, args] = lastEntry(page);
  assert.deepEqual([service, action, args], ['FileTransfer', 'download', ['https://x', 'plmfile:///a']]);

  let settled = false;
  done.then(() => { settled = true; });
  page.callback(id, 1, '{"loaded":1,"total":2,"lengthComputable":true}', true);
  page.callback(id, 0, 'null', true); // nothing to say yet
  page.callback(id, 1, '{"loaded":2,"total":2,"lengthComputable":true}', true);
  await settle();
  assert.deepEqual(progress, [1, 2]);
  assert.equal(settled, false, 'progress leaves the promise pending');

  page.callback(id, 1, '{"isFile":true,"name":"a"}', false);
  const entry = await done;
  assert.equal(entry.name, 'a');
  assert.equal(page.callback(id, 1, '"again"', false), '', 'nothing registered afterwards');
});

test('exec.promise rejects with the status and the native message as is', async () => {
  const page = loadPage();
  const p = page.pelmora.exec.promise('File', 'getFile', ['/missing']);
  const [id] = lastEntry(page);
  page.callback(id, 6, '{"code":1}', false);
  await assert.rejects(p, (e) => {
    assert.ok(e instanceof page.run('Error'), 'an Error of the page');
    assert.ok(e instanceof page.pelmora.PelmoraError);
    assert.equal(e.name, 'PelmoraError');
    assert.equal(e.status, 6);
    assert.equal(e.statusName, 'IOError');
    assert.deepEqual(e.nativeMessage, page.run('({ code: 1 })'));
    assert.equal(e.message, 'File.getFile failed (IOError): {"code":1}');
    assert.equal(e.code, 1);
    assert.equal(e.service, 'File');
    assert.equal(e.action, 'getFile');
    assert.equal(String(e), 'PelmoraError: File.getFile failed (IOError): {"code":1}');
    return true;
  });
});

test('a failure while progress is kept rejects and forgets the callback', async () => {
  const page = loadPage();
  const progress = [];
  const p = page.pelmora.exec.promise('Zip', 'unzip', ['a', 'b'], (m) => progress.push(m));
  const [id] = lastEntry(page);
  page.callback(id, 1, '{"loaded":1,"total":9}', true);
  page.callback(id, 9, '"disk full"', true);
  page.callback(id, 1, '{"loaded":2,"total":9}', true);
  await assert.rejects(p, (e) => e.status === 9 && e.nativeMessage === 'disk full' &&
    e.message === 'Zip.unzip failed (Error): disk full');
  assert.equal(progress.length, 1);
});

test('an exception in onProgress is logged and the promise still resolves', async () => {
  const page = loadPage();
  const p = page.pelmora.exec.promise('Zip', 'unzip', [], () => { throw new Error('page bug'); });
  const [id] = lastEntry(page);
  page.callback(id, 1, '{"loaded":1}', true);
  page.callback(id, 1, '"ok"', false);
  assert.equal(await p, 'ok');
  assert.equal(page.console.lines.error.length, 1);
});

test('exec.promise rejects bad input instead of throwing', async () => {
  const page = loadPage();
  await assert.rejects(page.pelmora.exec.promise('', 'x'), (e) => e.name === 'TypeError');
  await assert.rejects(page.pelmora.exec.promise('Svc', 'x', 'not an array'), (e) => e.name === 'TypeError');
  await assert.rejects(page.pelmora.exec.promise('Svc', 'x', [], 'not a function'), (e) => e.name === 'TypeError');
  assert.equal(page.fetch(), '');
});

test('awaiting in page code: a call after await nudges again', async () => {
  const page = loadPage({ messageHandler: true });
  const flow = (async () => {
    const first = await page.pelmora.exec.promise('Svc', 'one', []);
    return page.pelmora.exec.promise('Svc', 'two', [first]);
  })();
  await settle();
  const [id] = lastEntry(page);
  page.callback(id, 1, '41', false);
  await settle();
  const [id2, , action, args] = lastEntry(page);
  assert.deepEqual([action, args], ['two', [41]]);
  assert.equal(page.messages.length, 2);
  page.callback(id2, 1, '42', false);
  assert.equal(await flow, 42);
});

test('app.exit calls App.exit with the code and the text', async () => {
  const page = loadPage();
  page.pelmora.app.exit(3, '2 tests failed');
  page.pelmora.app.exit();
  const batch = JSON.parse(page.fetch());
  assert.deepEqual(batch.map((e) => e.slice(1)), [['App', 'exit', [3, '2 tests failed']], ['App', 'exit', [0, '']]]);
  await assert.rejects(page.pelmora.app.exit('1'), (e) => e.name === 'TypeError');
});

test('calls the host cannot run reject with their status, its name and readable text', async () => {
  const page = loadPage();
  const cases = [
    [2, '"Service \'Nowhere\' is not available."', 'ClassNotFound'],
    [7, '"Service \'Echo\' has no action \'x\'."', 'InvalidAction'],
    [9, '"boom"', 'Error'],
  ];
  for (const [status, message, name] of cases) {
    const p = page.pelmora.exec.promise('Svc', 'act', []);
    const [id] = lastEntry(page);
    page.callback(id, status, message, false);
    await assert.rejects(p, (e) => {
      assert.equal(e.status, status);
      assert.equal(e.statusName, name);
      assert.equal(e.message, 'Svc.act failed (' + name + '): ' + JSON.parse(message));
      assert.equal(e.code, undefined);
      return true;
    });
  }
});
