'use strict';
// The byte channel path: with window.pelmoraByteChannel present, byte buffers leave staged in the
// channel (named by number in the batch) and results' bytes are taken from it; without it they
// cross as Base64. The channel here is a fake that records what the page asks of it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./dom_stub.js');

function fakeChannel() {
  const channel = {
    staged: new Map(),
    posts: [],
    dropped: [],
    arrived: new Map(),
    waiting: new Map(),
    next: 1,
    stage(view) {
      if (Object.prototype.toString.call(view) !== '[object Uint8Array]') throw new TypeError('a Uint8Array');
      const number = channel.next++;
      channel.staged.set(number, Array.from(view));
      return number;
    },
    post(text, numbers, answer) {
      channel.posts.push({ batch: JSON.parse(text), buffers: Array.from(numbers, (n) => channel.staged.get(n)), answer });
      for (const n of numbers) channel.staged.delete(n);
      return true;
    },
    take(number, done) {
      if (channel.arrived.has(number)) {
        const buffer = channel.arrived.get(number);
        channel.arrived.delete(number);
        return buffer;
      }
      channel.waiting.set(number, done);
      return null;
    },
    drop(numbers) {
      channel.dropped.push(...numbers);
    },
    // The host's bytes arriving for result `number`.
    arrive(page, number, bytes) {
      const buffer = page.run(`new Uint8Array(${JSON.stringify(bytes)}).buffer`);
      if (channel.waiting.has(number)) {
        const done = channel.waiting.get(number);
        channel.waiting.delete(number);
        done(buffer);
      } else {
        channel.arrived.set(number, buffer);
      }
    },
  };
  return channel;
}

const bytesOf = (buffer) => Array.from(new Uint8Array(buffer));

test('with the channel, byte arguments are staged at the call and leave with the batch by post()', async () => {
  const channel = fakeChannel();
  const page = loadPage({ messageHandler: true, byteChannel: channel });
  const data = page.run('new Uint8Array([9, 1, 2, 3, 4, 5, 6])');
  const view = page.run('(d) => new DataView(d.buffer, 2, 3)')(data);
  const sub = data.subarray(1, 4);
  page.exec(null, null, 'File', 'write', ['f', data.buffer, sub, view, 'text', { PLMType: 'x' }]);
  // Staged at once: a later change of the buffer does not leak into the call.
  data.fill(0);
  assert.equal(channel.staged.size, 3);
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(page.messages.length, 0, 'nothing goes through the script message handler');
  assert.equal(channel.posts.length, 1);
  const [{ batch, buffers }] = channel.posts;
  const args = batch[0][3];
  assert.equal(args[0], 'f');
  for (const i of [1, 2, 3]) assert.deepEqual(Object.keys(args[i]).sort(), ['PLMType', 'buffer']);
  assert.deepEqual(buffers, [[9, 1, 2, 3, 4, 5, 6], [1, 2, 3], [2, 3, 4]]);
  assert.deepEqual(args.slice(4), ['text', { PLMType: 'x' }]);
});

test('calls without byte buffers keep their path; calls fetched by the host go by the channel when they name buffers', () => {
  const channel = fakeChannel();
  const page = loadPage({ byteChannel: channel });
  page.exec(null, null, 'Svc', 'plain', [1]);
  assert.equal(JSON.parse(page.fetch()).length, 1);
  assert.equal(channel.posts.length, 0);
  page.exec(null, null, 'Svc', 'plain', [2]);
  page.exec(null, null, 'Svc', 'bytes', [page.run('new Uint8Array([7]).buffer')]);
  assert.equal(page.fetch(), '', 'the host is answered nothing: the calls went with their buffers');
  assert.equal(channel.posts.length, 1);
  assert.deepEqual(channel.posts[0].batch.map((entry) => entry[2]), ['plain', 'bytes']);
  assert.deepEqual(channel.posts[0].buffers, [[7]]);
});

test('with the channel, a nudge posts every batch through it; when it fails the message handler takes the calls', async () => {
  const channel = fakeChannel();
  const page = loadPage({ messageHandler: true, byteChannel: channel });
  page.exec(null, null, 'Svc', 'plain', [1]);
  page.exec(null, null, 'Svc', 'plain', [2]);
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(page.messages.length, 0);
  assert.equal(channel.posts.length, 1);
  assert.deepEqual(channel.posts[0].batch.map((entry) => entry[3][0]), [1, 2]);
  assert.deepEqual(channel.posts[0].buffers, []);

  channel.post = () => {
    throw new Error('gone');
  };
  page.exec(null, null, 'Svc', 'plain', [3]);
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(page.messages.length, 1);
  assert.equal(JSON.parse(page.messages[0])[0][3][0], 3);
});

for (const eventTarget of [false, true]) {
  test(`a batch's answer delivers its results in order and the calls they make leave at once (${eventTarget ? 'from a listener' : 'called'})`, async () => {
    const channel = fakeChannel();
    const page = loadPage({ messageHandler: true, byteChannel: channel, eventTarget });
    const got = [];
    const first = page.exec((m, info) => {
      got.push(['first', m, info.keepCallback]);
      page.exec(null, null, 'Svc', 'next', [m]);
      page.exec(null, null, 'Svc', 'next', [m + 1]);
    }, null, 'Svc', 'a', []);
    const second = page.exec(null, (m, info) => got.push(['second', m, info.status]), 'Svc', 'b', []);
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(channel.posts.length, 1);
    assert.equal(typeof channel.posts[0].answer, 'function');
    channel.posts[0].answer(JSON.stringify([[first, 1, 5, 1, 0], [second, 9, 'bad', 0, 0], [first, 1, 6, 0, 0]]));
    assert.deepEqual(got, [['first', 5, true], ['second', 'bad', 9], ['first', 6, false]]);
    assert.equal(channel.posts.length, 2, 'the calls the callbacks made left in one batch, at once');
    assert.deepEqual(channel.posts[1].batch.map((entry) => entry[3][0]), [5, 6, 6, 7]);
    assert.equal(typeof channel.posts[1].answer, 'function');
    channel.posts[1].answer('[]');
    assert.equal(channel.posts.length, 2);
  });
}

test('an answer that is not a results list is logged and delivers nothing', async () => {
  const channel = fakeChannel();
  const page = loadPage({ messageHandler: true, byteChannel: channel });
  let called = 0;
  page.exec(() => called++, () => called++, 'Svc', 'a', []);
  await new Promise((resolve) => setImmediate(resolve));
  channel.posts[0].answer('not json');
  assert.equal(called, 0);
  assert.equal(page.console.lines.error.length, 1);
  assert.match(String(page.console.lines.error[0][0]), /could not read the results of a batch/);
});

test('without the channel, or when it refuses a buffer, bytes cross as Base64', () => {
  const page = loadPage();
  page.exec(null, null, 'Svc', 'bytes', [page.run('new Uint8Array([1, 2, 3])')]);
  assert.deepEqual(JSON.parse(page.fetch())[0][3], [{ PLMType: 'ArrayBuffer', data: 'AQID' }]);

  const channel = fakeChannel();
  channel.stage = () => {
    throw new Error('no memory');
  };
  const refusing = loadPage({ byteChannel: channel });
  refusing.exec(null, null, 'Svc', 'bytes', [refusing.run('new Uint8Array([1, 2, 3])')]);
  assert.deepEqual(JSON.parse(refusing.fetch())[0][3], [{ PLMType: 'ArrayBuffer', data: 'AQID' }]);
  assert.equal(channel.posts.length, 0);
});

test('a call that cannot be encoded lets its staged buffers go', () => {
  const channel = fakeChannel();
  const page = loadPage({ byteChannel: channel });
  assert.throws(() => page.exec(null, null, 'Svc', 'bad', [page.run('new Uint8Array([1])'), page.run('10n')]));
  assert.deepEqual(channel.dropped, [1]);
  assert.equal(page.fetch(), '');
});

test('results naming channel buffers get their bytes, waiting for bytes not yet arrived, in order', () => {
  const channel = fakeChannel();
  const page = loadPage({ byteChannel: channel });
  const got = [];
  const id1 = page.exec((m) => got.push(['one', bytesOf(m)]), null, 'File', 'readAsArrayBuffer', []);
  const id2 = page.exec((m) => got.push(['two', m]), null, 'File', 'getMetadata', []);
  const id3 = page.exec((m) => got.push(['three', bytesOf(m)]), null, 'File', 'readAsArrayBuffer', []);
  channel.arrive(page, 5, [1, 2, 3]);
  page.callback(id3, 1, '{"PLMType":"ArrayBuffer","buffer":5}', false);
  assert.deepEqual(got, [['three', [1, 2, 3]]], 'bytes already there: delivered at once');
  page.callback(id1, 1, '{"PLMType":"ArrayBuffer","buffer":6}', false);
  page.callback(id2, 1, '"meta"', false);
  assert.equal(got.length, 1, 'a result whose bytes are still coming holds back the ones after it');
  channel.arrive(page, 6, []);
  assert.deepEqual(got.slice(1), [['one', []], ['two', 'meta']]);
  assert.equal(channel.waiting.size + channel.arrived.size, 0);
});

test('a result naming a buffer the page cannot get fails as a JSON error, and its bytes are taken anyway', () => {
  const page = loadPage();
  const failures = [];
  const id = page.exec(() => assert.fail('no success'), (m, info) => failures.push(info.status), 'File', 'read', []);
  page.callback(id, 1, '{"PLMType":"ArrayBuffer","buffer":3}', false);
  assert.deepEqual(failures, [8]);

  const channel = fakeChannel();
  const other = loadPage({ byteChannel: channel });
  channel.arrive(other, 4, [1]);
  other.callback('Gone.1', 1, '{"PLMType":"ArrayBuffer","buffer":4}', false);
  assert.equal(channel.arrived.size, 0, 'taken though nobody waits for the result');
});

test('Base64 results still decode beside the channel', () => {
  const channel = fakeChannel();
  const page = loadPage({ byteChannel: channel });
  let got = null;
  const id = page.exec((m) => (got = bytesOf(m)), null, 'File', 'read', []);
  page.callback(id, 1, '{"PLMType":"ArrayBuffer","data":"AQID"}', false);
  assert.deepEqual(got, [1, 2, 3]);
});
