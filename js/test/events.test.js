'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, settle } = require('./dom_stub.js');

test('deviceready fires once, on a later turn after the script ran', async () => {
  const page = loadPage();
  const seen = [];
  page.document.addEventListener('deviceready', (e) => seen.push(e.type));
  page.pelmora.onDeviceReady(() => seen.push('onDeviceReady'));
  let resolved = false;
  page.pelmora.ready.then(() => { resolved = true; });
  await settle();
  assert.deepEqual(seen, [], 'not synchronously');
  assert.equal(resolved, false);

  page.timers.tick();
  await settle();
  assert.deepEqual(seen, ['deviceready', 'onDeviceReady']);
  assert.equal(resolved, true);

  page.timers.tick();
  assert.deepEqual(seen, ['deviceready', 'onDeviceReady'], 'only once');
});

test('deviceready waits for DOMContentLoaded while the document is loading', () => {
  const page = loadPage({ readyState: 'loading' });
  const seen = [];
  page.document.addEventListener('deviceready', () => seen.push('ready'));
  page.timers.tick();
  assert.deepEqual(seen, []);
  page.document.finishParsing();
  assert.deepEqual(seen, [], 'still asynchronous after DOMContentLoaded');
  page.timers.tick();
  assert.deepEqual(seen, ['ready']);
});

test('deviceready is sticky: late listeners still run, asynchronously', async () => {
  const page = loadPage();
  page.timers.tick();
  const seen = [];
  const fn = (e) => seen.push(['fn', e.type]);
  page.document.addEventListener('deviceready', fn);
  page.document.addEventListener('deviceready', fn); // the same listener once, as in the DOM
  page.document.addEventListener('deviceready', { handleEvent: (e) => seen.push(['object', e.type]) });
  const removed = () => seen.push(['removed']);
  page.document.addEventListener('deviceready', removed);
  page.document.removeEventListener('deviceready', removed);
  page.pelmora.onDeviceReady((e) => seen.push(['onDeviceReady', e.type]));
  assert.deepEqual(seen, []);
  page.timers.tick();
  assert.deepEqual(seen, [['fn', 'deviceready'], ['object', 'deviceready'], ['onDeviceReady', 'deviceready']]);
  let resolved = false;
  await page.pelmora.ready.then(() => { resolved = true; });
  assert.equal(resolved, true);
});

test('other document listeners are left alone', () => {
  const page = loadPage();
  page.timers.tick();
  const seen = [];
  page.document.addEventListener('pause', () => seen.push('pause'));
  page.pelmora.fireDocumentEvent('pause', null, true);
  assert.deepEqual(seen, ['pause']);
});

test('an exception in a deviceready listener does not stop the others', () => {
  const page = loadPage();
  const seen = [];
  page.pelmora.onDeviceReady(() => { throw new Error('page bug'); });
  page.pelmora.onDeviceReady(() => seen.push('second'));
  page.timers.tick();
  page.document.addEventListener('deviceready', () => { throw new Error('late bug'); });
  page.document.addEventListener('deviceready', () => seen.push('late'));
  page.timers.tick();
  assert.deepEqual(seen, ['second', 'late']);
  assert.equal(page.console.lines.error.length, 2);
});

test('a service can hold deviceready until its promise settles', async () => {
  const page = loadPage({ readyState: 'loading' });
  let release;
  page.pelmora.delayDeviceReady(new Promise((r) => { release = r; }), 'device properties');
  page.pelmora.delayDeviceReady(Promise.reject(new Error('no network')), 'connection');
  const seen = [];
  page.pelmora.onDeviceReady(() => seen.push('ready'));
  page.document.finishParsing();
  page.timers.tick();
  await settle();
  page.timers.tick();
  assert.deepEqual(seen, []);
  release();
  await settle();
  page.timers.tick();
  assert.deepEqual(seen, ['ready']);
  assert.equal(page.console.lines.error.length, 1, 'the rejected hold is logged');
  assert.equal(page.timers.pending.length, 0, 'the waiting warning was cancelled');
  page.pelmora.delayDeviceReady(Promise.resolve(), 'too late');
  assert.equal(page.console.lines.warn.length, 1);
});

test('fireDocumentEvent dispatches synchronously with the data copied onto the event', () => {
  const page = loadPage();
  const seen = [];
  for (const name of ['resign', 'resume', 'active', 'pause', 'custom']) {
    page.document.addEventListener(name, (e) => seen.push([e.type, e.url, e.count]));
  }
  // The host's own expressions.
  page.run("pelmora.fireDocumentEvent('resign');");
  page.run("pelmora.fireDocumentEvent('resume');");
  page.run("pelmora.fireDocumentEvent('active');");
  const value = page.run("pelmora.fireDocumentEvent('pause', null, true);");
  page.pelmora.fireDocumentEvent('custom', { url: 'app://x', count: 2, type: 'not-the-type' });
  assert.equal(value, undefined, 'the value never reads as a batch');
  assert.deepEqual(seen, [
    ['resign', undefined, undefined], ['resume', undefined, undefined], ['active', undefined, undefined],
    ['pause', undefined, undefined], ['custom', 'app://x', 2],
  ]);
});

test('calls made in an event handler run by the host travel back with its answer', () => {
  const page = loadPage();
  page.document.addEventListener('pause', () => page.pelmora.exec(null, null, 'Store', 'save', []));
  const answer = page.evalAndFetch("pelmora.fireDocumentEvent('pause', null, true);");
  assert.deepEqual(JSON.parse(answer).map((e) => e[1]), ['Store']);
  assert.equal(page.nudgeCount(), 0);
});
