'use strict';
// A small stand-in for the parts of a browser window that pelmora.js touches: a document with
// events, elements and a hidden frame whose navigations are recorded, a console that records,
// timers that run only when the test says so, and optionally the WebKit message handler.
//
// loadPage() runs pelmora.js as a plain <script> would, in a fresh global (node's vm), so each test
// gets its own bridge and its own built-ins, and evaluates the host's expressions as text.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const LIBRARY_PATH = path.join(__dirname, '..', 'pelmora.js');
const LIBRARY_SOURCE = fs.readFileSync(LIBRARY_PATH, 'utf8');

class StubEvent {
  constructor(type, init = {}) {
    this._type = String(type);
    this.bubbles = !!init.bubbles;
    this.cancelable = !!init.cancelable;
    this.defaultPrevented = false;
    this.target = null;
    this.currentTarget = null;
  }
  // Read-only, as in a browser: assigning it throws in strict code.
  get type() {
    return this._type;
  }
  initEvent(type, bubbles, cancelable) {
    this._type = String(type);
    this.bubbles = !!bubbles;
    this.cancelable = !!cancelable;
  }
  preventDefault() {
    if (this.cancelable) this.defaultPrevented = true;
  }
}

class StubEventTarget {
  constructor() {
    this._listeners = new Map();
    // Exceptions thrown by listeners: a browser reports them and goes on with the next listener.
    this.listenerErrors = [];
  }
  addEventListener(type, listener, options) {
    if (!listener) return;
    const list = this._listeners.get(type) || [];
    if (list.some((l) => l.listener === listener)) return;
    list.push({ listener, once: !!(options && typeof options === 'object' && options.once) });
    this._listeners.set(type, list);
  }
  removeEventListener(type, listener) {
    const list = this._listeners.get(type);
    if (!list) return;
    const i = list.findIndex((l) => l.listener === listener);
    if (i !== -1) list.splice(i, 1);
  }
  listenerCount(type) {
    return (this._listeners.get(type) || []).length;
  }
  dispatchEvent(event) {
    event.target = this;
    event.currentTarget = this;
    for (const entry of (this._listeners.get(event.type) || []).slice()) {
      if (entry.once) this.removeEventListener(event.type, entry.listener);
      try {
        if (typeof entry.listener === 'function') entry.listener.call(this, event);
        else entry.listener.handleEvent(event);
      } catch (e) {
        this.listenerErrors.push(e);
      }
    }
    event.currentTarget = null;
    return !event.defaultPrevented;
  }
}

class StubElement extends StubEventTarget {
  constructor(document, tagName) {
    super();
    this.ownerDocument = document;
    this.tagName = tagName.toUpperCase();
    this.style = {};
    this.attributes = {};
    this.childNodes = [];
    this.parentNode = null;
  }
  setAttribute(name, value) {
    this.attributes[name] = String(value);
  }
  getAttribute(name) {
    return name in this.attributes ? this.attributes[name] : null;
  }
  appendChild(child) {
    if (child.parentNode) child.parentNode.removeChild(child);
    child.parentNode = this;
    this.childNodes.push(child);
    if (child.isConnected && typeof child._connected === 'function') child._connected();
    return child;
  }
  removeChild(child) {
    const i = this.childNodes.indexOf(child);
    if (i === -1) throw new Error('not a child');
    this.childNodes.splice(i, 1);
    child.parentNode = null;
    return child;
  }
  get isConnected() {
    let node = this.parentNode;
    while (node && node !== this.ownerDocument) node = node.parentNode;
    return node === this.ownerDocument;
  }
}

// A frame records every navigation it starts, the way the host sees them in its navigation policy.
class StubIFrame extends StubElement {
  constructor(document) {
    super(document, 'iframe');
    this._src = '';
    this._pending = null;
  }
  get src() {
    return this._src;
  }
  set src(url) {
    this._src = String(url);
    if (this.isConnected) this.ownerDocument.navigations.push(this._src);
    else this._pending = this._src;
  }
  _connected() {
    if (this._pending !== null) {
      this.ownerDocument.navigations.push(this._pending);
      this._pending = null;
    }
  }
}

class StubDocument extends StubEventTarget {
  constructor({ readyState = 'complete' } = {}) {
    super();
    this.readyState = readyState;
    this.navigations = [];
    this.created = [];
    this.documentElement = new StubElement(this, 'html');
    this.documentElement.parentNode = this;
    this.body = new StubElement(this, 'body');
    this.documentElement.appendChild(this.body);
  }
  createElement(tagName) {
    const element = tagName.toLowerCase() === 'iframe' ? new StubIFrame(this) : new StubElement(this, tagName);
    this.created.push(element);
    return element;
  }
  createEvent() {
    return new StubEvent('');
  }
  // The parser reached the end of the document.
  finishParsing() {
    this.readyState = 'interactive';
    this.dispatchEvent(new StubEvent('DOMContentLoaded'));
  }
  // Replaces the whole document content, as document.documentElement.innerHTML = ... would.
  replaceContent() {
    this.documentElement.childNodes.slice().forEach((child) => this.documentElement.removeChild(child));
  }
}

function makeConsole() {
  const lines = { log: [], warn: [], error: [] };
  const record = (kind) => (...args) => lines[kind].push(args);
  return { lines, log: record('log'), warn: record('warn'), error: record('error'), info: record('log') };
}

// Timers that never fire by themselves: tick() runs the due ones (delay 0) in order, including the
// ones they schedule, and leaves longer ones waiting.
function makeTimers() {
  let next = 1;
  const pending = [];
  return {
    pending,
    setTimeout(fn, delay) {
      const id = next++;
      pending.push({ id, fn, delay: delay || 0 });
      return id;
    },
    clearTimeout(id) {
      const i = pending.findIndex((t) => t.id === id);
      if (i !== -1) pending.splice(i, 1);
    },
    tick() {
      let ran = 0;
      for (;;) {
        const i = pending.findIndex((t) => t.delay === 0);
        if (i === -1) return ran;
        const [timer] = pending.splice(i, 1);
        timer.fn();
        ran++;
      }
    },
  };
}

// Base64 methods of the kind JavaScriptCore has, installed into a page global for tests of the fast
// path. They count their calls so a test can tell which path ran.
function installFastBase64(context) {
  context.__fast = { encodes: 0, decodes: 0 };
  context.__encode = (bytes) => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString('base64');
  context.__decode = (text) => {
    const clean = text.replace(/[\t\n\f\r ]/g, '');
    if (!/^[A-Za-z0-9+/]*={0,2}$/.test(clean) || clean.length % 4 === 1) throw new SyntaxError('not Base64');
    return Array.from(Buffer.from(clean, 'base64'));
  };
  vm.runInContext(`
    Uint8Array.prototype.toBase64 = function () { __fast.encodes++; return __encode(this); };
    Uint8Array.fromBase64 = function (text) {
      __fast.decodes++;
      const bytes = __decode(text);
      const out = new Uint8Array(bytes.length);
      out.set(bytes);
      return out;
    };`, context);
}

/**
 * A page with pelmora.js loaded. Options:
 *   readyState: the document's state when the script runs ('complete' or 'loading').
 *   messageHandler: install window.webkit.messageHandlers.pelmoraNudge.
 *   fastBase64: true installs Uint8Array.prototype.toBase64 / Uint8Array.fromBase64, false removes
 *     them should the engine have them.
 *   noDocument: a global without a document (the script then installs nothing).
 *   byteChannel: an object installed as window.pelmoraByteChannel (the web process extension's).
 *   eventTarget: give the page EventTarget and CustomEvent (node's own).
 */
function loadPage(options = {}) {
  const document = options.noDocument ? undefined : new StubDocument({ readyState: options.readyState });
  const console = makeConsole();
  const timers = makeTimers();
  const messages = [];
  const context = {
    console,
    Event: StubEvent,
    setTimeout: timers.setTimeout,
    clearTimeout: timers.clearTimeout,
    queueMicrotask,
    btoa,
    atob,
  };
  if (document) context.document = document;
  if (options.messageHandler) {
    context.webkit = { messageHandlers: { pelmoraNudge: { postMessage: (m) => { messages.push(m); } } } };
  }
  if (options.byteChannel) context.pelmoraByteChannel = options.byteChannel;
  if (options.eventTarget) {
    context.EventTarget = EventTarget;
    context.CustomEvent = CustomEvent;
  }
  context.window = context;
  vm.createContext(context);
  if (options.fastBase64 === true) installFastBase64(context);
  if (options.fastBase64 === false) {
    vm.runInContext('delete Uint8Array.prototype.toBase64; delete Uint8Array.fromBase64;', context);
  }
  vm.runInContext(LIBRARY_SOURCE, context, { filename: LIBRARY_PATH });

  const page = {
    context,
    document,
    console,
    timers,
    // Messages posted to the pelmoraNudge handler.
    messages,
    get pelmora() {
      return context.pelmora;
    },
    get exec() {
      return context.pelmora.require('pelmora/exec');
    },
    // Evaluates script in the page, as the host does.
    run(script) {
      return vm.runInContext(script, context);
    },
    // The host's three expressions, built exactly as the host builds them.
    fetch() {
      return page.run("pelmora.require('pelmora/exec').nativeFetchMessages()");
    },
    callback(id, status, messageJson, keep) {
      return page.run(`pelmora.require('pelmora/exec').nativeCallback('${id}',${status},${messageJson},${keep ? 1 : 0}, 0)`);
    },
    evalAndFetch(script) {
      return page.run(`try{pelmora.require('pelmora/exec').nativeEvalAndFetch(function(){${script}})}catch(e){console.log('exeption nativeEvalAndFetch : '+e);};`);
    },
    // All nudges seen so far, of either kind.
    nudgeCount() {
      return (document ? document.navigations.length : 0) + messages.length;
    },
  };
  return page;
}

// Lets promise reactions run.
function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

module.exports = { StubEvent, StubEventTarget, StubElement, StubIFrame, StubDocument, makeConsole, makeTimers, loadPage, settle };
