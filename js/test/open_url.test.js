'use strict';
// pelmora.app.onOpenURL and the host's open-URL script: the script the host evaluates calls the
// page's global handleOpenURL and then every onOpenURL callback, after deviceready.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./dom_stub.js');

// The script the host evaluates for a URL (the URL as a JSON string literal).
function hostScript(url) {
  return "document.addEventListener('deviceready',function(){var url=" + JSON.stringify(url) +
    ";try{if (typeof handleOpenURL === 'function') { handleOpenURL(url);}}finally{" +
    "if (typeof pelmora === 'object' && pelmora !== null && typeof pelmora.fireDocumentEvent === 'function') " +
    "{ pelmora.fireDocumentEvent('openurl', {url: url}); }}});";
}

test('onOpenURL callbacks and handleOpenURL get the URL after deviceready, in that order', () => {
  const page = loadPage();
  const seen = [];
  page.context.handleOpenURL = (url) => seen.push(['global', url]);
  page.pelmora.app.onOpenURL((url) => seen.push(['callback', url]));
  page.run(hostScript('myscheme://x?a=1'));
  assert.deepEqual(seen, [], 'held until deviceready');
  page.timers.tick();
  page.timers.tick();
  assert.deepEqual(seen, [['global', 'myscheme://x?a=1'], ['callback', 'myscheme://x?a=1']]);
});

test('a URL after deviceready still arrives; a stopped callback hears nothing more', () => {
  const page = loadPage();
  page.timers.tick();
  const seen = [];
  const stop = page.pelmora.app.onOpenURL((url) => seen.push(url));
  page.run(hostScript('myscheme://one'));
  page.timers.tick();
  stop();
  page.run(hostScript('myscheme://two'));
  page.timers.tick();
  assert.deepEqual(seen, ['myscheme://one']);
});

test('a throwing handleOpenURL or callback does not keep the URL from the others', () => {
  const page = loadPage();
  const seen = [];
  page.context.handleOpenURL = () => { throw new Error('page fault'); };
  page.pelmora.app.onOpenURL(() => { throw new Error('callback fault'); });
  page.pelmora.app.onOpenURL((url) => seen.push(url));
  page.timers.tick();
  page.run(hostScript('myscheme://z'));
  try { page.timers.tick(); } catch (e) { /* the page's own exception */ }
  assert.deepEqual(seen, ['myscheme://z']);
});

test('a page without handleOpenURL or callbacks is left alone', () => {
  const page = loadPage();
  page.timers.tick();
  page.run(hostScript("myscheme://x/');window.pwned=1;//"));
  page.timers.tick();
  assert.equal(page.context.pwned, undefined);
});

test('onOpenURL needs a function', () => {
  const page = loadPage();
  assert.throws(() => page.pelmora.app.onOpenURL('nope'), { name: 'TypeError' });
});
