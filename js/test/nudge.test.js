'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./dom_stub.js');

function call(page, action = 'go') {
  page.exec(null, null, 'Svc', action, []);
}

test('the frame nudge navigates a hidden frame to a new vuro URL each time', () => {
  const page = loadPage();
  assert.equal(page.exec.nudgeMode(), 'auto');
  for (let i = 0; i < 3; i++) {
    call(page);
    call(page);
    page.fetch();
  }
  assert.deepEqual(page.document.navigations, ['vuro://ready/1', 'vuro://ready/2', 'vuro://ready/3']);
  const frames = page.document.created.filter((e) => e.tagName === 'IFRAME');
  assert.equal(frames.length, 1, 'one frame, made on the first nudge and reused');
  assert.equal(frames[0].parentNode, page.document.documentElement);
  assert.equal(frames[0].style.display, 'none');
  assert.equal(page.messages.length, 0);
});

test('no frame is made before the first call', () => {
  const page = loadPage();
  assert.equal(page.document.created.length, 0);
});

test('the frame is made again when the page threw it away', () => {
  const page = loadPage();
  call(page);
  page.fetch();
  page.document.replaceContent();
  call(page);
  const frames = page.document.created.filter((e) => e.tagName === 'IFRAME');
  assert.equal(frames.length, 2);
  assert.ok(frames[1].isConnected);
  assert.deepEqual(page.document.navigations, ['vuro://ready/1', 'vuro://ready/2']);
});

const turn = () => new Promise((resolve) => setImmediate(resolve));

test('with the message handler, auto mode posts the calls of a turn in one message and navigates nothing', async () => {
  const page = loadPage({ messageHandler: true });
  call(page, 'a');
  call(page, 'b');
  assert.deepEqual(page.messages, [], 'posted from a microtask, after the page\'s own code');
  await turn();
  assert.equal(page.messages.length, 1);
  assert.deepEqual(JSON.parse(page.messages[0]).map((e) => e[2]), ['a', 'b']);
  assert.equal(page.fetch(), '', 'the message carried the queue');
  call(page, 'c');
  await turn();
  assert.equal(page.messages.length, 2);
  assert.deepEqual(JSON.parse(page.messages[1]).map((e) => e[2]), ['c']);
  assert.deepEqual(page.document.navigations, []);
});

test('a host fetch before the message leaves nothing to post', async () => {
  const page = loadPage({ messageHandler: true });
  call(page, 'a');
  assert.deepEqual(JSON.parse(page.fetch()).map((e) => e[2]), ['a']);
  await turn();
  assert.deepEqual(page.messages, []);
});

test('nudge modes choose the channel', async () => {
  const table = [
    // mode, handler present, expected [messages, navigations]
    ['auto', true, [1, 0]],
    ['auto', false, [0, 1]],
    ['message', true, [1, 0]],
    ['message', false, [0, 1]], // nothing to post to: the frame keeps calls from being stranded
    ['iframe', true, [0, 1]],
    ['iframe', false, [0, 1]],
  ];
  for (const [mode, handler, [messages, navigations]] of table) {
    const page = loadPage({ messageHandler: handler });
    page.exec.setNudgeMode(mode);
    assert.equal(page.exec.nudgeMode(), mode);
    call(page);
    await turn();
    assert.equal(page.messages.length, messages, `${mode} handler=${handler}`);
    assert.equal(page.document.navigations.length, navigations, `${mode} handler=${handler}`);
    assert.equal(page.console.lines.warn.length, mode === 'message' && !handler ? 1 : 0);
  }
});

test('a handler installed later is used by auto mode from then on', async () => {
  const page = loadPage();
  call(page);
  page.fetch();
  const posted = [];
  page.context.webkit = { messageHandlers: { pelmoraNudge: { postMessage: (m) => posted.push(m) } } };
  call(page);
  await turn();
  assert.equal(posted.length, 1);
  assert.equal(JSON.parse(posted[0]).length, 1);
  assert.equal(page.document.navigations.length, 1);
});

test('a failing message handler falls back to the frame and keeps the calls', async () => {
  const page = loadPage();
  page.context.webkit = { messageHandlers: { pelmoraNudge: { postMessage() { throw new Error('gone'); } } } };
  call(page, 'kept');
  await turn();
  assert.deepEqual(page.document.navigations, ['vuro://ready/1']);
  assert.equal(page.console.lines.error.length, 1);
  assert.deepEqual(JSON.parse(page.fetch()).map((e) => e[2]), ['kept']);
});

test('setNudgeMode refuses unknown modes and keeps the current one', () => {
  const page = loadPage();
  page.exec.setNudgeMode('iframe');
  for (const bad of ['fast', '', undefined, 1]) {
    assert.throws(() => page.exec.setNudgeMode(bad), (e) => e.name === 'TypeError');
  }
  assert.equal(page.exec.nudgeMode(), 'iframe');
});

// The host relay: a host script in the app's top-level page takes "pelmora-nudge" events.
class RelayEvent {
  constructor(type, init = {}) {
    this.type = type;
    this.cancelable = !!init.cancelable;
    this.detail = init.detail;
    this.defaultPrevented = false;
  }
  preventDefault() {
    if (this.cancelable) this.defaultPrevented = true;
  }
}

test('without a message handler, the host relay on the document takes a turn\'s calls in one event', async () => {
  const page = loadPage();
  page.context.CustomEvent = RelayEvent;
  const relayed = [];
  page.document.addEventListener('pelmora-nudge', (event) => {
    event.preventDefault();
    if (typeof event.detail === 'string') relayed.push(event.detail);
  });
  call(page, 'a');
  call(page, 'b');
  await turn();
  assert.equal(relayed.length, 1);
  assert.deepEqual(JSON.parse(relayed[0]).map((e) => e[2]), ['a', 'b']);
  assert.equal(page.document.navigations.length, 0);
  assert.equal(page.fetch(), '', 'the calls left with the event');
});

test('without a relay (a frame, or a page that is not the app\'s) the frame nudge is used', async () => {
  const page = loadPage();
  page.context.CustomEvent = RelayEvent;
  call(page, 'kept');
  await turn();
  assert.deepEqual(page.document.navigations, ['vuro://ready/1']);
  assert.deepEqual(JSON.parse(page.fetch()).map((e) => e[2]), ['kept']);
  assert.equal(page.console.lines.error.length, 0);
});

test('the relay is probed once for the document; one that stops taking calls is let go and probed again', async () => {
  const page = loadPage();
  page.context.CustomEvent = RelayEvent;
  const seen = [];
  let taking = true;
  page.document.addEventListener('pelmora-nudge', (event) => {
    if (!taking) return;
    event.preventDefault();
    seen.push(typeof event.detail === 'string' ? JSON.parse(event.detail).map((e) => e[2]) : 'probe');
  });
  call(page, 'a');
  await turn();
  call(page, 'b');
  await turn();
  assert.deepEqual(seen, ['probe', ['a'], ['b']], 'one probe for both nudges');

  // The document's listeners went (document.open()): the calls go by the frame, and are kept.
  taking = false;
  call(page, 'c');
  await turn();
  assert.deepEqual(page.document.navigations, ['vuro://ready/3']);
  assert.deepEqual(JSON.parse(page.fetch()).map((e) => e[2]), ['c']);
  assert.equal(page.console.lines.error.length, 1);

  // A relay there again is found by a new probe.
  taking = true;
  call(page, 'd');
  await turn();
  assert.deepEqual(seen.slice(3), ['probe', ['d']]);
});
