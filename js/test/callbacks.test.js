'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./dom_stub.js');

function recorder(page, service = 'Svc', action = 'go', args = []) {
  const seen = [];
  const id = page.exec(
    (message, info) => seen.push(['success', message, info.status, info.keepCallback]),
    (message, info) => seen.push(['fail', message, info.status, info.keepCallback]),
    service, action, args);
  page.fetch();
  return { id, seen };
}

test('statuses 0 and 1 reach success, every other status reaches fail', () => {
  const routes = [[0, 'success'], [1, 'success'], [2, 'fail'], [3, 'fail'], [4, 'fail'], [5, 'fail'],
    [6, 'fail'], [7, 'fail'], [8, 'fail'], [9, 'fail'], [42, 'fail'], [-1, 'fail']];
  for (const [status, route] of routes) {
    const page = loadPage();
    const { id, seen } = recorder(page);
    page.callback(id, status, '{"code":1}', false);
    assert.equal(seen.length, 1, `status ${status}`);
    assert.equal(seen[0][0], route, `status ${status}`);
    assert.equal(seen[0][2], status);
    assert.deepEqual({ ...seen[0][1] }, { code: 1 });
  }
});

test('status codes are exposed by name', () => {
  const page = loadPage();
  assert.deepEqual({ ...page.pelmora.callbackStatus }, {
    NoResult: 0, OK: 1, ClassNotFound: 2, IllegalAccess: 3, InstantiationError: 4, MalformedURL: 5,
    IOError: 6, InvalidAction: 7, JSONError: 8, Error: 9,
  });
  assert.equal(page.pelmora.statusName(6), 'IOError');
  assert.equal(page.pelmora.statusName(77), 'status 77');
});

test('keep 1 keeps the callback registered, keep 0 removes it', () => {
  const page = loadPage();
  const { id, seen } = recorder(page);
  page.callback(id, 1, '{"loaded":1,"total":3}', true);
  page.callback(id, 1, '{"loaded":2,"total":3}', true);
  page.callback(id, 1, '"done"', false);
  page.callback(id, 1, '"too late"', false);
  assert.deepEqual(seen.map((s) => [s[0], JSON.stringify(s[1]), s[3]]), [
    ['success', '{"loaded":1,"total":3}', true],
    ['success', '{"loaded":2,"total":3}', true],
    ['success', '"done"', false],
  ]);
});

test('a failure without keep removes the callback too', () => {
  const page = loadPage();
  const { id, seen } = recorder(page);
  page.callback(id, 9, '"broken"', false);
  page.callback(id, 1, '"after"', false);
  assert.deepEqual(seen.map((s) => s[0]), ['fail']);
});

test('byte-buffer and multi-part messages are decoded', () => {
  const page = loadPage();
  const { id, seen } = recorder(page);
  page.callback(id, 1, '{"PLMType":"ArrayBuffer","data":"AAEC"}', true);
  page.callback(id, 1, '{"PLMType":"MultiPart","messages":[{"PLMType":"ArrayBuffer","data":"/wA="},"x",5,{"PLMType":"ArrayBuffer","data":""},{"a":1}]}', true);
  page.callback(id, 1, '{"PLMType":"arraybuffer","data":"AAEC"}', true);
  page.callback(id, 1, '{"PLMType":"ArrayBuffer"}', false);

  const [bytes, multi, otherCase, noData] = seen.map((s) => s[1]);
  assert.equal(Object.prototype.toString.call(bytes), '[object ArrayBuffer]');
  assert.deepEqual(Array.from(new Uint8Array(bytes)), [0, 1, 2]);

  assert.equal(multi.length, 5);
  assert.deepEqual(Array.from(new Uint8Array(multi[0])), [255, 0]);
  assert.equal(multi[1], 'x');
  assert.equal(multi[2], 5);
  assert.equal(multi[3].byteLength, 0);
  assert.deepEqual({ ...multi[4] }, { a: 1 });

  assert.equal(otherCase.PLMType, 'arraybuffer', 'the tag is compared exactly');
  assert.equal(noData.PLMType, 'ArrayBuffer', 'a tag without data stays a map');
});

test('a message that does not decode goes to fail and the bridge goes on', () => {
  const page = loadPage();
  const { id, seen } = recorder(page);
  page.callback(id, 1, '{"PLMType":"ArrayBuffer","data":"*not base64*"}', false);
  assert.equal(seen.length, 1);
  assert.equal(seen[0][0], 'fail');
  assert.equal(seen[0][2], page.pelmora.callbackStatus.JSONError);
  assert.equal(page.console.lines.error.length, 1);
  const next = recorder(page);
  page.callback(next.id, 1, '2', false);
  assert.deepEqual(next.seen.map((s) => s[1]), [2]);
});

test('an exception in a page callback is logged and the bridge goes on', () => {
  const page = loadPage();
  const thrower = page.exec(() => { throw new Error('page bug'); }, null, 'Svc', 'one', []);
  const failThrower = page.exec(null, () => { throw new Error('page bug too'); }, 'Svc', 'two', []);
  const { id, seen } = recorder(page, 'Svc', 'three');
  page.fetch();

  let answer;
  assert.doesNotThrow(() => { answer = page.callback(thrower, 1, 'null', false); });
  assert.equal(answer, '');
  assert.doesNotThrow(() => page.callback(failThrower, 6, '{"code":1}', false));
  page.callback(id, 1, '"fine"', false);
  assert.deepEqual(seen.map((s) => s[1]), ['fine']);

  const errors = page.console.lines.error;
  assert.equal(errors.length, 2);
  assert.match(errors[0][0], /success callback/);
  assert.equal(errors[0][1].message, 'page bug');
  assert.match(errors[1][0], /error callback/);

  // A call made after the failures still nudges and is fetched.
  page.exec(null, null, 'Svc', 'four', []);
  assert.equal(JSON.parse(page.fetch())[0][2], 'four');
});

test('calls made inside a callback come back as the value of nativeCallback, without a nudge', () => {
  const page = loadPage();
  const exec = page.exec;
  let innerId;
  let otherId;
  const id = exec((message) => {
    innerId = exec(() => {}, null, 'Svc', 'next', [message]);
    otherId = exec(null, null, 'Other', 'also', []);
  }, null, 'Svc', 'first', []);
  page.fetch();
  const nudgesBefore = page.nudgeCount();

  const answer = page.callback(id, 1, '"m"', false);
  assert.equal(page.nudgeCount(), nudgesBefore, 'no nudge inside nativeCallback');
  assert.deepEqual(JSON.parse(answer), [[innerId, 'Svc', 'next', ['m']], [otherId, 'Other', 'also', []]]);
  assert.equal(page.fetch(), '', 'the answer took the queue');

  exec(null, null, 'Svc', 'outside', []);
  assert.equal(page.nudgeCount(), nudgesBefore + 1, 'outside a host evaluation calls nudge again');
});

test('calls already waiting for a fetch travel with the nativeCallback answer', () => {
  const page = loadPage();
  const { id } = recorder(page);
  page.exec(null, null, 'Svc', 'waiting', []);
  const answer = JSON.parse(page.callback(id, 1, 'null', false));
  assert.deepEqual(answer.map((e) => e[2]), ['waiting']);
  assert.equal(page.fetch(), '');
});

test('nativeEvalAndFetch runs the script and answers the calls it queued', () => {
  const page = loadPage();
  const answer = page.evalAndFetch("window.ran = true; pelmora.exec(null, null, 'Svc', 'fromEval', [1]);");
  assert.equal(page.context.ran, true);
  assert.deepEqual(JSON.parse(answer).map((e) => e.slice(1)), [['Svc', 'fromEval', [1]]]);
  assert.equal(page.nudgeCount(), 0);
  assert.equal(page.evalAndFetch('window.x = 1;'), '');
});

test('nativeEvalAndFetch catches and logs an exception, and still answers the queue', () => {
  const page = loadPage();
  const answer = page.evalAndFetch("pelmora.exec(null, null, 'Svc', 'before', []); throw new Error('boom');");
  assert.deepEqual(JSON.parse(answer).map((e) => e[2]), ['before']);
  assert.equal(page.console.lines.log.length, 0, "the host's own catch was not needed");
  assert.equal(page.console.lines.error.length, 1);
  assert.equal(page.console.lines.error[0][1].message, 'boom');
  page.exec(null, null, 'Svc', 'after', []);
  assert.equal(page.nudgeCount(), 1);
});

test('a result list is delivered in order and answered with the calls its callbacks queued', () => {
  const page = loadPage();
  const seen = [];
  const a = page.exec((m) => {
    seen.push(['a', m]);
    page.exec(null, null, 'Svc', 'next', [m]);
  }, null, 'Svc', 'go', []);
  const b = page.exec(null, (m) => seen.push(['b', m]), 'Svc', 'go', []);
  page.fetch();
  const script = `pelmora.exec.nativeResults(${JSON.stringify([[a, 1, 1, 1, 0], [b, 9, 'no', 0, 0], ['Gone.1', 1, 0, 0, 0], [a, 1, 2, 0, 0]])})`;
  const answer = JSON.parse(page.run(script));
  assert.deepEqual(seen, [['a', 1], ['b', 'no'], ['a', 2]]);
  assert.equal(answer.length, 2, 'one batch per result that queued calls, none for the others');
  assert.deepEqual(answer.map((text) => JSON.parse(text)[0][3]), [[1], [2]]);
  assert.equal(page.run('pelmora.exec.nativeResults([])'), '[]');
});
