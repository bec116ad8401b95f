'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
const fs = require('node:fs');
const path = require('node:path');
const { loadPage, makeTimers, makeConsole, StubDocument } = require('./dom_stub.js');
const library = require('../pelmora.js');

test('a plain script installs the global pelmora with its modules', () => {
  const page = loadPage();
  assert.equal(page.run("typeof pelmora.require('pelmora/exec')"), 'function');
  assert.equal(page.run("pelmora.require('pelmora/exec') === pelmora.exec"), true);
  assert.equal(page.run("pelmora.require('pelmora') === pelmora"), true);
  assert.equal(page.run("typeof pelmora.fireDocumentEvent"), 'function');
  assert.throws(() => page.run("pelmora.require('pelmora/nothing')"), /not defined/);
});

test('define registers lazily built modules', () => {
  const page = loadPage();
  const { define, require } = page.pelmora;
  let built = 0;
  define('my/counter', (req, exports) => {
    built++;
    exports.exec = req('pelmora/exec');
  });
  define('my/value', 42);
  define('my/self', (req) => req('my/self'));
  assert.equal(built, 0);
  assert.equal(require('my/counter').exec, page.pelmora.exec);
  require('my/counter');
  assert.equal(built, 1);
  assert.equal(require('my/value'), 42);
  assert.throws(() => define('my/value', 1), /already defined/);
  assert.throws(() => define('', 1), (e) => e.name === 'TypeError');
  assert.throws(() => require('my/self'), /requires itself/);
});

test('loading the script twice keeps the first bridge', () => {
  const page = loadPage();
  const first = page.pelmora;
  page.exec(() => {}, null, 'Svc', 'go', []);
  page.run(fs.readFileSync(path.join(__dirname, '..', 'pelmora.js'), 'utf8'));
  assert.equal(page.pelmora, first);
  assert.equal(JSON.parse(page.fetch()).length, 1);
  assert.equal(page.console.lines.warn.length, 1);
});

test('an element named pelmora does not stop the install', () => {
  const context = { document: new StubDocument(), console: makeConsole(), setTimeout: makeTimers().setTimeout, pelmora: {} };
  vm.createContext(context);
  vm.runInContext(fs.readFileSync(path.join(__dirname, '..', 'pelmora.js'), 'utf8'), context);
  assert.equal(typeof context.pelmora.require, 'function');
});

test('in node the file exports a factory and installs nothing', () => {
  assert.equal(typeof library.createPelmora, 'function');
  assert.equal(globalThis.pelmora, undefined);
  const timers = makeTimers();
  const document = new StubDocument();
  const bridge = library.createPelmora({ document, console: makeConsole(), setTimeout: timers.setTimeout });
  bridge.exec(null, null, 'Svc', 'go', [new Uint8Array([1, 2])]);
  assert.deepEqual(JSON.parse(bridge.exec.nativeFetchMessages())[0].slice(1), ['Svc', 'go', [{ PLMType: 'ArrayBuffer', data: 'AQI=' }]]);
  assert.deepEqual(document.navigations, ['vuro://ready/1']);
  assert.equal(library.callbackStatus.IOError, 6);
});

test('without a document the bridge still queues, answers and becomes ready', async () => {
  const page = loadPage({ noDocument: true });
  assert.equal(page.context.pelmora, undefined, 'a plain script installs only in a page');
  const timers = makeTimers();
  const console = makeConsole();
  const bridge = library.createPelmora({ console, setTimeout: timers.setTimeout });
  let ready = false;
  bridge.onDeviceReady(() => { ready = true; });
  timers.tick();
  assert.equal(ready, true);
  const id = bridge.exec((m) => { ready = m; }, null, 'Svc', 'go', []);
  assert.equal(console.lines.error.length, 1, 'no way to nudge is reported');
  assert.equal(JSON.parse(bridge.exec.nativeFetchMessages()).length, 1);
  bridge.exec.nativeCallback(id, 1, 'done', 0, 0);
  assert.equal(ready, 'done');
});
