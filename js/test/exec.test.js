'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./dom_stub.js');

const VALID_ID = /^[A-Za-z0-9._-]{0,100}$/;

function idOf(page, ...call) {
  return page.exec(() => {}, null, ...call);
}

test('callback ids are valid for the host and unique', () => {
  const page = loadPage();
  const services = ['File', 'Svc1', 'Svc12', 'with space', "qu'ote\"", 'ünï©ødé', '日本', 'a.b_c-d', 'x'.repeat(300), '%%%'];
  const seen = new Set();
  for (let round = 0; round < 30; round++) {
    for (const service of services) {
      const id = idOf(page, service, 'go', []);
      assert.match(id, VALID_ID, `id for ${JSON.stringify(service)}`);
      assert.ok(!seen.has(id), `duplicate id ${id}`);
      seen.add(id);
    }
  }
  const plain = idOf(page, 'File', 'go', []);
  assert.ok(plain.startsWith('File.'), plain);
  assert.equal(idOf(page, 'x'.repeat(300), 'go', []).length, 100);
});

test('a call queues [callbackId, service, action, args] and one nudge covers many calls', () => {
  const page = loadPage();
  const ids = [];
  for (let i = 0; i < 5; i++) ids.push(page.exec(() => {}, () => {}, 'Svc', 'act' + i, [i, 'x', { k: [true, null] }]));
  assert.equal(page.nudgeCount(), 1);

  const batch = JSON.parse(page.fetch());
  assert.equal(batch.length, 5);
  batch.forEach((entry, i) => assert.deepEqual(entry, [ids[i], 'Svc', 'act' + i, [i, 'x', { k: [true, null] }]]));

  page.exec(null, null, 'Svc', 'again', []);
  assert.equal(page.nudgeCount(), 2, 'the first call after a fetch nudges again');
});

test('nativeFetchMessages empties the queue and answers "" when nothing is queued', () => {
  const page = loadPage();
  assert.equal(page.fetch(), '');
  page.exec(null, null, 'Svc', 'go', [1]);
  const text = page.fetch();
  assert.equal(typeof text, 'string');
  assert.equal(JSON.parse(text).length, 1);
  assert.equal(page.fetch(), '');
});

test('a call without callbacks still carries an id, and its results are ignored', () => {
  const page = loadPage();
  const id = page.exec(null, undefined, 'Svc', 'go');
  const [[sentId, , , args]] = JSON.parse(page.fetch());
  assert.equal(sentId, id);
  assert.match(id, VALID_ID);
  assert.deepEqual(args, [], 'missing args travel as an empty array');
  assert.equal(page.callback(id, 1, '"late"', false), '');
  assert.deepEqual(page.console.lines.error, []);
});

test('arguments are captured when the call is made', () => {
  const page = loadPage();
  const arg = { n: 1 };
  const list = [arg];
  page.exec(null, null, 'Svc', 'go', list);
  arg.n = 2;
  list.push('later');
  assert.deepEqual(JSON.parse(page.fetch())[0][3], [{ n: 1 }]);
});

test('holes and undefined travel as null', () => {
  const page = loadPage();
  // Index 1 is a hole.
  page.run("pelmora.exec(null, null, 'Svc', 'go', [1, , undefined, 3])");
  assert.deepEqual(JSON.parse(page.fetch())[0][3], [1, null, null, 3]);
});

test('unpaired surrogates are replaced so the host can read the batch', () => {
  const page = loadPage();
  page.exec(null, null, 'Svc', 'go', ['a\ud800b', '\udc00', 'ok \ud83d\ude00', '\\ud800 is text']);
  const text = page.fetch();
  assert.ok(!/\\ud[89a-f]/.test(text.replace(/\\\\/g, '')), text);
  assert.deepEqual(JSON.parse(text)[0][3], ['a\ufffdb', '\ufffd', 'ok \ud83d\ude00', '\\ud800 is text']);
});

test('bad input throws TypeError and queues nothing', () => {
  const page = loadPage();
  const cases = [
    ['success not a function', ['yes', null, 'Svc', 'go', []]],
    ['fail not a function', [null, 42, 'Svc', 'go', []]],
    ['service missing', [null, null, undefined, 'go', []]],
    ['service empty', [null, null, '', 'go', []]],
    ['action not a string', [null, null, 'Svc', 7, []]],
    ['args not an array', [null, null, 'Svc', 'go', 'x']],
  ];
  for (const [name, call] of cases) {
    assert.throws(() => page.exec(...call), (e) => e.name === 'TypeError', name);
  }
  // An argument that JSON cannot express.
  const cyclic = {};
  cyclic.self = cyclic;
  assert.throws(() => page.exec(() => {}, null, 'Svc', 'go', [cyclic]));
  assert.equal(page.fetch(), '');
  assert.equal(page.nudgeCount(), 0);
});
