/*
 * pelmora.js: the page side of the Pelmora bridge.
 *
 * Load it with a plain <script src="pelmora.js"></script> before the page's own scripts. It defines
 * the global `pelmora`, through which page code calls native services:
 *
 *   const exec = pelmora.require('pelmora/exec');
 *   exec(onSuccess, onFail, 'Service', 'action', [args...]);
 *   const result = await pelmora.exec.promise('Service', 'action', [args...], onProgress);
 *
 * How a call travels:
 *   1. exec() turns the call into a batch entry [callbackId, service, action, args] (its JSON text is
 *      made at once, so later changes to the arguments do not leak into the call) and queues it.
 *   2. When the queue goes from empty to non-empty, the host is told once that calls are waiting
 *      (a "nudge"): a message to the `pelmoraNudge` script message handler, or a navigation of a
 *      hidden frame to "vuro://ready/<n>", which the host refuses.
 *   3. The host evaluates nativeFetchMessages(), which hands over the whole queue as one JSON array.
 *   4. Each answer comes back as an evaluation of nativeCallback(id, status, message, keep, 0). Calls
 *      that the page callback makes travel back as the value of that evaluation, so no nudge is sent
 *      while the host is inside the page (nativeCallback and nativeEvalAndFetch). A batch posted
 *      through the byte channel is answered instead with the results its calls gave while the host
 *      ran it (nativeAnswer); the calls their callbacks make then leave at once.
 *
 * The file has two parts: the core (modules, exec, callbacks, byte-buffer encoding, nudge, document
 * events, deviceready) and, at the end, the service wrappers that give each native service a
 * Promise-based interface.
 *
 * In node (for the unit tests) the file exports `createPelmora(window)`; it installs the global
 * `pelmora` only where a `document` exists, that is in a page.
 */
(function (root) {
  'use strict';

  // ---------------------------------------------------------------------------------------------
  // Constants shared by every bridge instance
  // ---------------------------------------------------------------------------------------------

  /** Result statuses; the numbers are what the host sends. */
  const callbackStatus = Object.freeze({
    NoResult: 0,
    OK: 1,
    ClassNotFound: 2,
    IllegalAccess: 3,
    InstantiationError: 4,
    MalformedURL: 5,
    IOError: 6,
    InvalidAction: 7,
    JSONError: 8,
    Error: 9,
  });
  const statusNames = Object.keys(callbackStatus);

  function statusName(status) {
    return statusNames[status] !== undefined && callbackStatus[statusNames[status]] === status
      ? statusNames[status]
      : 'status ' + status;
  }

  // The host accepts callback identifiers of at most this many characters, drawn from this set.
  const MAX_CALLBACK_ID_LENGTH = 100;
  const NOT_IN_CALLBACK_ID = /[^A-Za-z0-9._-]/g;

  // The nudge URL is NUDGE_URL_PREFIX followed by a counter: every nudge is a different URL, so the
  // frame always starts a new navigation (a fragment-only change could be a same-document one).
  const NUDGE_URL_PREFIX = 'vuro://ready/';
  const NUDGE_HANDLER_NAME = 'pelmoraNudge';
  // The DOM event a host relay takes the calls from (see nudgeHandler).
  const NUDGE_RELAY_EVENT = 'pelmora-nudge';
  const NUDGE_MODES = ['auto', 'iframe', 'message'];

  // Fallback Base64 works on slices: a multiple of 3 bytes when encoding, so that the pieces join
  // without padding in between, and a multiple of 4 characters when decoding.
  const ENCODE_CHUNK_BYTES = 3 * 8192;
  const DECODE_CHUNK_CHARS = 4 * 8192;
  const BASE64_WHITESPACE = /[\t\n\f\r ]+/g;

  // A JSON text made by JSON.stringify holds a \uXXXX escape for a surrogate only when that
  // surrogate is unpaired; an escaped backslash is matched first so "\\ud800" is left alone.
  const LONE_SURROGATE_ESCAPE = /\\\\|\\ud[89a-f][0-9a-f]{2}/g;

  // How a plain array iterates, as the page found it when the library loaded.
  const ARRAY_VALUES = Array.prototype[Symbol.iterator];

  // The byte channel: a native object that Pelmora's web process extension puts into the app's
  // top-level page. Byte buffers then cross in shared memory: the page stages each one (copied
  // once, at the call), the batch names it {PLMType: 'ArrayBuffer', buffer: <number>} and goes to
  // the host with the buffers by post(); a result's bytes arrive beside it and the page takes them
  // by number. Without the object they cross as Base64 inside the JSON texts.
  const BYTE_CHANNEL_PROPERTY = 'pelmoraByteChannel';
  // The event in which the page library hands itself a batch's answer (on a target of its own).
  const ANSWER_EVENT = 'answer';

  // deviceready not fired after this long while a service still holds it: say who is waiting.
  const READY_HOLD_WARNING_MS = 5000;

  // ---------------------------------------------------------------------------------------------
  // Byte buffers and Base64
  // ---------------------------------------------------------------------------------------------

  function isArrayBufferLike(value) {
    if (value instanceof ArrayBuffer) return true;
    // Buffers from other frames are ArrayBuffers too, only not of this frame's constructor.
    const tag = Object.prototype.toString.call(value);
    return tag === '[object ArrayBuffer]' || tag === '[object SharedArrayBuffer]';
  }

  /** The bytes of an ArrayBuffer, a typed array or a DataView, as a Uint8Array (no copy). */
  function bytesOf(value) {
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    if (isArrayBufferLike(value)) return new Uint8Array(value);
    throw new TypeError('pelmora: expected an ArrayBuffer, a typed array or a DataView');
  }

  function binaryToBase64(bytes) {
    const btoaFn = root.btoa || globalThis.btoa;
    const parts = [];
    for (let i = 0; i < bytes.length; i += ENCODE_CHUNK_BYTES) {
      parts.push(btoaFn(String.fromCharCode.apply(null, bytes.subarray(i, i + ENCODE_CHUNK_BYTES))));
    }
    return parts.join('');
  }

  /** Base64 (standard alphabet, "=" padding, no line breaks) of a buffer or view. */
  function encodeBase64(value) {
    const bytes = bytesOf(value);
    if (typeof Uint8Array.prototype.toBase64 === 'function') return bytes.toBase64();
    return binaryToBase64(bytes);
  }

  /** Decodes Base64 text into a new ArrayBuffer; throws on text that is not Base64. */
  function decodeBase64(text) {
    if (typeof text !== 'string') throw new TypeError('pelmora: Base64 text must be a string');
    if (typeof Uint8Array.fromBase64 === 'function') {
      const bytes = Uint8Array.fromBase64(text);
      return bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength
        ? bytes.buffer
        : bytes.slice().buffer;
    }
    const atobFn = root.atob || globalThis.atob;
    const clean = text.replace(BASE64_WHITESPACE, '');
    const out = new Uint8Array(Math.ceil(clean.length / 4) * 3);
    let length = 0;
    for (let i = 0; i < clean.length; i += DECODE_CHUNK_CHARS) {
      const binary = atobFn(clean.slice(i, i + DECODE_CHUNK_CHARS));
      for (let j = 0; j < binary.length; j++) out[length++] = binary.charCodeAt(j);
    }
    return length === out.length ? out.buffer : out.buffer.slice(0, length);
  }

  /** The tagged map in which a byte buffer crosses the bridge. */
  function taggedArrayBuffer(value) {
    return { PLMType: 'ArrayBuffer', data: encodeBase64(value) };
  }

  function isTagged(value, type) {
    return value !== null && typeof value === 'object' && !Array.isArray(value) && value.PLMType === type;
  }

  function encodeArgument(value) {
    if (value !== null && typeof value === 'object' && (ArrayBuffer.isView(value) || isArrayBufferLike(value))) {
      return taggedArrayBuffer(value);
    }
    return value;
  }

  /** Whether `value` names a byte buffer that came out of band (the byte channel). */
  function isBufferReference(value) {
    return isTagged(value, 'ArrayBuffer') && typeof value.data !== 'string' && typeof value.buffer === 'number';
  }

  /** The buffer numbers a result message names, in order. */
  function bufferReferences(message) {
    if (isBufferReference(message)) return [message.buffer];
    if (isTagged(message, 'MultiPart') && Array.isArray(message.messages)) {
      return message.messages.filter(isBufferReference).map((part) => part.buffer);
    }
    return [];
  }

  function decodePart(value, buffers) {
    if (isTagged(value, 'ArrayBuffer') && typeof value.data === 'string') return decodeBase64(value.data);
    if (isBufferReference(value)) {
      const buffer = buffers && buffers.get(value.buffer);
      if (buffer === undefined) throw new TypeError('pelmora: the result names byte buffer ' + value.buffer + ', which never came');
      return buffer;
    }
    return value;
  }

  /**
   * Turns a result message from the host into what page callbacks receive; `buffers` holds the
   * bytes of the buffers it names by number.
   */
  function decodeMessage(message, buffers) {
    if (isTagged(message, 'MultiPart') && Array.isArray(message.messages)) {
      return message.messages.map((part) => decodePart(part, buffers));
    }
    return decodePart(message, buffers);
  }

  function entryJson(entry) {
    const text = JSON.stringify(entry);
    // The host's JSON reader rejects unpaired surrogates and would drop the whole batch.
    if (text.indexOf('\\ud') === -1) return text;
    return text.replace(LONE_SURROGATE_ESCAPE, (m) => (m === '\\\\' ? m : '\\ufffd'));
  }

  // ---------------------------------------------------------------------------------------------
  // Errors reported to promise users
  // ---------------------------------------------------------------------------------------------

  function describe(value) {
    if (typeof value === 'string') return value;
    try {
      const text = JSON.stringify(value);
      return text === undefined ? String(value) : text;
    } catch (e) {
      return String(value);
    }
  }

  /**
   * A failed native call. `message` is readable text ("File.getFile failed (IOError): NOT_FOUND_ERR
   * (1)"); `status` is the result status and `statusName` its name; `code` is the number the service
   * gave (a number message, or message.code), `codeName` that number's name where the service names
   * its codes (the file error names); `nativeMessage` is the message exactly as the service sent it.
   */
  class PelmoraError extends Error {
    constructor(service, action, status, message) {
      super(service + '.' + action + ' failed (' + statusName(status) + '): ' + describe(message));
      Object.defineProperty(this, 'name', { value: 'PelmoraError', writable: true, configurable: true, enumerable: false });
      this.status = status;
      this.statusName = statusName(status);
      this.service = service;
      this.action = action;
      this.nativeMessage = message;
      if (typeof message === 'number') this.code = message;
      else if (message !== null && typeof message === 'object' && 'code' in message) this.code = message.code;
    }

    /** Names the code (`codeName`) and says it in the message. */
    nameCode(codeName) {
      this.codeName = codeName;
      this.message = this.service + '.' + this.action + ' failed (' + this.statusName + '): ' + codeName + ' (' +
        this.code + ')';
    }

    toString() {
      return this.name + ': ' + this.message;
    }
  }

  // ---------------------------------------------------------------------------------------------
  // The bridge
  // ---------------------------------------------------------------------------------------------

  /**
   * Builds one bridge bound to `win` (the page's window, or any object offering `document`,
   * `setTimeout`, `console`, `Event`, `webkit`). A page has exactly one, `window.pelmora`.
   */
  function createPelmora(win) {
    win = win || root;
    const doc = win.document || null;

    function consoleOf() {
      return win.console || globalThis.console;
    }
    function logError(text, error) {
      const c = consoleOf();
      if (!c) return;
      if (error === undefined) c.error('pelmora: ' + text);
      else c.error('pelmora: ' + text, error);
    }
    function logWarning(text) {
      const c = consoleOf();
      if (c) c.warn('pelmora: ' + text);
    }
    function later(fn, ms) {
      const timer = win.setTimeout || globalThis.setTimeout;
      return timer.call(win, fn, ms || 0);
    }

    // ----- modules -----------------------------------------------------------------------------

    const modules = new Map();

    /**
     * Registers a module. `factory` is called once, on the first require, with (require, exports,
     * module); the module is what it returns, or module.exports when it returns nothing. A value
     * that is not a function is the module itself.
     */
    function define(id, factory) {
      if (typeof id !== 'string' || id === '') throw new TypeError('pelmora.define: the module id must be a non-empty string');
      if (modules.has(id)) throw new Error('pelmora.define: module "' + id + '" is already defined');
      modules.set(id, { factory: factory, state: 'new', exports: undefined });
    }

    function require(id) {
      const m = modules.get(id);
      if (m === undefined) throw new Error('pelmora.require: module "' + id + '" is not defined');
      if (m.state === 'done') return m.exports;
      if (m.state === 'loading') throw new Error('pelmora.require: module "' + id + '" requires itself');
      if (typeof m.factory !== 'function') {
        m.exports = m.factory;
        m.state = 'done';
        return m.exports;
      }
      m.state = 'loading';
      try {
        const module = { id: id, exports: {} };
        const made = m.factory(require, module.exports, module);
        m.exports = made !== undefined ? made : module.exports;
        m.state = 'done';
      } finally {
        if (m.state !== 'done') m.state = 'new';
      }
      return m.exports;
    }

    // ----- calls and callbacks -----------------------------------------------------------------

    // Queued entries, each as its JSON text.
    let queue = [];
    // The numbers of the byte buffers the queued entries name (staged in the byte channel).
    let queueBuffers = [];
    // Callbacks by callback identifier: { success, fail }.
    const callbacks = new Map();
    // How deep we are inside evaluations made by the host (nativeCallback, nativeEvalAndFetch).
    // While it is above 0, queued calls leave with the evaluation's value and no nudge is sent.
    let nativeDepth = 0;
    // Starts at a random value so that a result addressed to a callback of the previous page (a late
    // answer across a reload) does not find a callback of this page under the same identifier.
    let callbackCounter = Math.floor(Math.random() * 0x7fffffff);

    // Each service's name with what an identifier may not hold taken out, made once.
    const callbackIdPrefixes = new Map();

    function makeCallbackId(service) {
      const counter = String(callbackCounter++);
      let prefix = callbackIdPrefixes.get(service);
      if (prefix === undefined) {
        prefix = service.replace(NOT_IN_CALLBACK_ID, '');
        if (callbackIdPrefixes.size < 256) callbackIdPrefixes.set(service, prefix);
      }
      // The counter follows the last ".", so identifiers stay distinct even when prefixes are cut.
      return prefix.slice(0, MAX_CALLBACK_ID_LENGTH - 1 - counter.length) + '.' + counter;
    }

    // The arguments, each encoded: read by index (as Array.from reads a plain array, holes as
    // undefined) unless the array iterates in a way of its own.
    function encodeArguments(args, encode) {
      if (args[Symbol.iterator] !== ARRAY_VALUES) return Array.from(args, encode);
      const length = args.length;
      const encoded = new Array(length);
      for (let i = 0; i < length; i++) encoded[i] = encode(args[i]);
      return encoded;
    }

    /**
     * Calls `action` of the native `service` with `args` (an array; ArrayBuffers, typed arrays and
     * DataViews among them cross as byte buffers). `success(message, info)` receives results with
     * status OK or NoResult, `fail(message, info)` every other status; info is
     * { status, keepCallback, callbackId }. Returns the callback identifier; a call without callbacks
     * gets one too, but nothing is registered under it and its results are ignored.
     * Throws TypeError on bad input (nothing is queued then).
     */
    function exec(success, fail, service, action, args) {
      if (success != null && typeof success !== 'function') throw new TypeError('pelmora exec: success must be a function');
      if (fail != null && typeof fail !== 'function') throw new TypeError('pelmora exec: fail must be a function');
      if (typeof service !== 'string' || service === '') throw new TypeError('pelmora exec: the service name must be a non-empty string');
      if (typeof action !== 'string' || action === '') throw new TypeError('pelmora exec: the action name must be a non-empty string');
      if (args === undefined || args === null) args = [];
      else if (!Array.isArray(args)) throw new TypeError('pelmora exec: args must be an array');

      const callbackId = makeCallbackId(service);
      const channel = byteChannel();
      const staged = [];
      let text;
      try {
        // Holes are visited too, and travel as null.
        const encoded = channel === null ? encodeArguments(args, encodeArgument)
          : encodeArguments(args, (value) => encodeArgumentByChannel(channel, value, staged));
        text = entryJson([callbackId, service, action, encoded]);
      } catch (e) {
        if (staged.length > 0) dropStaged(channel, staged);
        throw e;
      }
      if (success || fail) callbacks.set(callbackId, { success: success || null, fail: fail || null });
      queue.push(text);
      if (staged.length > 0) queueBuffers = queueBuffers.concat(staged);
      if (queue.length === 1 && nativeDepth === 0) nudge();
      return callbackId;
    }

    function byteChannel() {
      const channel = win[BYTE_CHANNEL_PROPERTY];
      if (channel === null || (typeof channel !== 'object' && typeof channel !== 'function')) return null;
      return typeof channel.stage === 'function' && typeof channel.post === 'function' &&
        typeof channel.take === 'function' ? channel : null;
    }

    /** A byte argument staged in the channel (its number noted in `staged`); others as encodeArgument. */
    function encodeArgumentByChannel(channel, value, staged) {
      if (value === null || typeof value !== 'object' || !(ArrayBuffer.isView(value) || isArrayBufferLike(value))) {
        return value;
      }
      let number;
      try {
        number = channel.stage(bytesOf(value));
      } catch (e) {
        logError('the byte channel could not take a buffer; it goes as Base64:', e);
        return taggedArrayBuffer(value);
      }
      staged.push(number);
      return { PLMType: 'ArrayBuffer', buffer: number };
    }

    function dropStaged(channel, numbers) {
      try {
        if (typeof channel.drop === 'function') channel.drop(numbers);
      } catch (e) {
        // Nothing to do: the channel lets them go with the document.
      }
    }

    function takeQueue() {
      if (queue.length === 0) return '';
      const text = '[' + queue.join(',') + ']';
      queue = [];
      if (queueBuffers.length === 0) return text;
      // Calls that name staged buffers go with them through the channel, whoever asked for them.
      const numbers = queueBuffers;
      queueBuffers = [];
      const channel = byteChannel();
      try {
        if (channel === null) throw new Error('the byte channel is gone');
        channel.post(text, numbers, answerReceiver());
      } catch (e) {
        // The host then sees references it cannot resolve, and the calls fail as bad arguments.
        logError('posting calls with byte buffers failed:', e);
        return text;
      }
      return '';
    }

    /** Evaluated by the host after a nudge: the queued entries as a JSON array text, or "". */
    function nativeFetchMessages() {
      // Inside a host evaluation the queue belongs to that evaluation's value.
      if (nativeDepth > 0) return '';
      return takeQueue();
    }

    // Results whose bytes have not all arrived through the byte channel yet, and every result
    // after them: results reach their callbacks in the order the host sent them.
    const heldResults = [];

    function deliver(callbackId, status, rawMessage, keep) {
      const numbers = bufferReferences(rawMessage);
      if (numbers.length === 0 && heldResults.length === 0) {
        deliverNow(callbackId, status, rawMessage, keep, null);
        return;
      }
      const held = { callbackId: callbackId, status: status, rawMessage: rawMessage, keep: keep, buffers: new Map(), missing: 0 };
      heldResults.push(held);
      const channel = byteChannel();
      // Every named buffer is taken now, so none is left behind in the channel.
      for (const number of numbers) {
        if (channel === null || held.buffers.has(number)) continue;
        let buffer = null;
        try {
          held.missing++;
          buffer = channel.take(number, (arrived) => {
            held.buffers.set(number, arrived);
            held.missing--;
            deliverHeld();
          });
        } catch (e) {
          logError('the byte channel could not give buffer ' + number + ':', e);
          buffer = null;
          held.missing--;
          continue;
        }
        if (buffer !== null && buffer !== undefined) {
          held.buffers.set(number, buffer);
          held.missing--;
        }
      }
      deliverHeld();
    }

    function deliverHeld() {
      while (heldResults.length > 0 && heldResults[0].missing === 0) {
        const held = heldResults.shift();
        deliverNow(held.callbackId, held.status, held.rawMessage, held.keep, held.buffers);
      }
    }

    function deliverNow(callbackId, status, rawMessage, keep, buffers) {
      const entry = callbacks.get(callbackId);
      if (entry === undefined) return;
      if (!keep) callbacks.delete(callbackId);

      let message;
      try {
        message = decodeMessage(rawMessage, buffers);
      } catch (e) {
        logError('could not decode the result for ' + callbackId, e);
        message = rawMessage;
        status = callbackStatus.JSONError;
      }
      const succeeded = status === callbackStatus.OK || status === callbackStatus.NoResult;
      const fn = succeeded ? entry.success : entry.fail;
      if (fn === null) return;
      try {
        fn(message, { status: status, keepCallback: keep, callbackId: callbackId });
      } catch (e) {
        logError('exception in the ' + (succeeded ? 'success' : 'error') + ' callback of ' + callbackId + ':', e);
      }
    }

    /**
     * Evaluated by the host for every result. Delivers it, then answers the calls queued meanwhile
     * (JSON array text, or "").
     */
    function nativeCallback(callbackId, status, message, keepCallback) {
      nativeDepth++;
      try {
        deliver(String(callbackId), status, message, keepCallback === 1 || keepCallback === true);
      } catch (e) {
        logError('could not deliver the result for ' + callbackId, e);
      } finally {
        nativeDepth--;
      }
      return nativeDepth === 0 ? takeQueue() : '';
    }

    /**
     * Evaluated by the host with the results of one pass, each as nativeCallback's arguments:
     * delivers them in order and answers the calls their callbacks queued, as a JSON array of the
     * batch texts that are not empty.
     */
    function nativeResults(list) {
      let answers = null;
      for (let i = 0; i < list.length; i++) {
        let answer = '';
        try {
          answer = nativeCallback.apply(null, list[i]);
        } catch (e) {
          logError('could not deliver a result:', e);
        }
        if (answer !== '') (answers === null ? (answers = []) : answers).push(answer);
      }
      return answers === null ? '[]' : JSON.stringify(answers);
    }

    /** Evaluated by the host around any other script: runs fn, then answers the queued calls. */
    function nativeEvalAndFetch(fn) {
      nativeDepth++;
      try {
        fn();
      } catch (e) {
        logError('exception in a script evaluated by the host:', e);
      } finally {
        nativeDepth--;
      }
      return nativeDepth === 0 ? takeQueue() : '';
    }

    // ----- nudge ---------------------------------------------------------------------------------

    let nudgeMode = 'auto';
    let nudgeCount = 0;
    let nudgeFrame = null;
    let warnedNoHandler = false;

    // The host's bridge relay: a script of the host that only the app's top-level page has,
    // out of this page's reach, takes "pelmora-nudge" events on the document and cancels them.
    // A probe event without calls tells whether it is there. The relay lives as long as the
    // document, so the one found is kept and probed no more; one that stops taking the events
    // (document.open() removes the document's listeners) is let go, and the next nudge probes.
    let relay = null;
    function relayHandler() {
      if (relay !== null) return relay;
      if (doc === null || typeof doc.dispatchEvent !== 'function' || typeof win.CustomEvent !== 'function') return null;
      const event = (detail) => new win.CustomEvent(NUDGE_RELAY_EVENT, { cancelable: true, detail: detail });
      if (doc.dispatchEvent(event(null))) return null;
      const found = {
        postMessage(text) {
          if (doc.dispatchEvent(event(text))) {
            if (relay === found) relay = null;
            throw new Error('the host relay no longer takes calls');
          }
        },
      };
      relay = found;
      return found;
    }

    function nudgeHandler() {
      const webkit = win.webkit;
      const handler = webkit && webkit.messageHandlers && webkit.messageHandlers[NUDGE_HANDLER_NAME];
      if (handler && typeof handler.postMessage === 'function') return handler;
      return relayHandler();
    }

    // The page's queueMicrotask, bound once (a bound function per nudge costs more than the nudge).
    let boundMicrotask = null;
    function microtaskScheduler() {
      if (typeof win.queueMicrotask === 'function') {
        if (boundMicrotask === null || boundMicrotask.target !== win.queueMicrotask) {
          boundMicrotask = { target: win.queueMicrotask, bound: win.queueMicrotask.bind(win) };
        }
        return boundMicrotask.bound;
      }
      return typeof queueMicrotask === 'function' ? queueMicrotask : null;
    }

    // The answer of a batch posted through the byte channel is delivered from an event listener
    // of a target of our own: when a listener returns, the page runs its microtasks (promise
    // reactions, queueMicrotask), as it does after an evaluation, whereas after a call from the
    // web process they would wait for the page's next task.
    let answerTarget = null;
    function answerReceiver() {
      if (answerTarget === null) {
        answerTarget = false;
        if (typeof win.EventTarget === 'function' && typeof win.CustomEvent === 'function') {
          try {
            const target = new win.EventTarget();
            target.addEventListener(ANSWER_EVENT, (event) => nativeAnswer(event.detail));
            answerTarget = target;
          } catch (e) {
            answerTarget = false;
          }
        }
      }
      return answerTarget === false ? nativeAnswer : dispatchAnswer;
    }
    function dispatchAnswer(text) {
      answerTarget.dispatchEvent(new win.CustomEvent(ANSWER_EVENT, { detail: text }));
    }

    /**
     * The answer of a batch posted through the byte channel: the results the host gave while it
     * ran the batch, as a JSON array of nativeCallback's arguments. They are delivered in order,
     * then the calls their callbacks queued leave at once.
     */
    function nativeAnswer(text) {
      let results;
      try {
        results = JSON.parse(text);
      } catch (e) {
        logError('could not read the results of a batch:', e);
        return;
      }
      nativeDepth++;
      try {
        for (let i = 0; i < results.length; i++) {
          const r = results[i];
          try {
            deliver(String(r[0]), r[1], r[2], r[3] === 1 || r[3] === true);
          } catch (e) {
            logError('could not deliver the result for ' + r[0], e);
          }
        }
      } finally {
        nativeDepth--;
      }
      if (nativeDepth === 0 && queue.length > 0) sendQueue(nudgeHandler());
    }

    // Hands the queued calls to the host: through the byte channel where the page has it,
    // else by the message handler, else by the frame.
    function sendQueue(handler) {
      if (queue.length === 0) return;  // the host fetched them already
      if (queueBuffers.length > 0) {
        takeQueue();  // the calls and their buffers go through the byte channel
        return;
      }
      // The byte channel carries any batch: its message reaches the host straight from the
      // web process, which names the document itself, without the relay's isolated world.
      const channel = byteChannel();
      if (channel !== null) {
        try {
          channel.post('[' + queue.join(',') + ']', [], answerReceiver());
          queue = [];
          return;
        } catch (e) {
          logError('posting calls through the byte channel failed; using the message:', e);
        }
      }
      if (handler === null) {
        nudgeByFrame();
        return;
      }
      const entries = queue;
      queue = [];
      try {
        const reply = handler.postMessage('[' + entries.join(',') + ']');
        if (reply && typeof reply.then === 'function') {
          reply.then(undefined, (e) => logError('the host did not take the nudge message:', e));
        }
      } catch (e) {
        logError('posting the nudge message failed; using the frame:', e);
        queue = entries.concat(queue);
        nudgeByFrame();
      }
    }

    function nudgeByMessage(handler) {
      // The message carries the queued calls themselves, so the host runs them at once instead of
      // asking for them in a second round trip. It is posted from a microtask, so every call the
      // page makes in this turn travels in the one message.
      const schedule = microtaskScheduler();
      if (schedule === null) return false;
      schedule(() => sendQueue(handler));
      return true;
    }

    function nudgeByFrame() {
      if (doc === null) {
        logError('no document: cannot tell the host that calls are waiting');
        return;
      }
      // A page that rewrites its document may have thrown the frame away with it.
      if (nudgeFrame === null || nudgeFrame.isConnected === false) {
        const parent = doc.documentElement || doc.body;
        if (!parent) {
          logError('no document element: cannot tell the host that calls are waiting');
          return;
        }
        nudgeFrame = doc.createElement('iframe');
        nudgeFrame.setAttribute('aria-hidden', 'true');
        nudgeFrame.setAttribute('tabindex', '-1');
        nudgeFrame.style.display = 'none';
        parent.appendChild(nudgeFrame);
      }
      nudgeFrame.src = NUDGE_URL_PREFIX + nudgeCount;
    }

    function nudge() {
      nudgeCount++;
      if (nudgeMode !== 'iframe') {
        const handler = nudgeHandler();
        if (handler !== null) {
          if (nudgeByMessage(handler)) return;
        } else if (nudgeMode === 'message' && !warnedNoHandler) {
          warnedNoHandler = true;
          logWarning('nudge mode "message" but no ' + NUDGE_HANDLER_NAME + ' message handler; using the frame');
        }
      }
      nudgeByFrame();
    }

    /** 'auto' (message handler when present, else the frame), 'iframe' or 'message'. */
    function setNudgeMode(mode) {
      if (NUDGE_MODES.indexOf(mode) === -1) {
        throw new TypeError('pelmora exec.setNudgeMode: mode must be one of ' + NUDGE_MODES.join(', ') + ', not ' + String(mode));
      }
      nudgeMode = mode;
      warnedNoHandler = false;
    }

    function currentNudgeMode() {
      return nudgeMode;
    }

    // ----- Promise form ------------------------------------------------------------------------

    /**
     * Promise form of exec. Resolves with the final success message; progress results (status OK
     * with keep-callback set) go to onProgress(message) and leave the Promise pending; a failure
     * rejects with a PelmoraError.
     */
    function execPromise(service, action, args, onProgress) {
      return new Promise((resolve, reject) => {
        if (onProgress != null && typeof onProgress !== 'function') {
          throw new TypeError('pelmora exec.promise: onProgress must be a function');
        }
        let settled = false;
        exec(
          (message, info) => {
            if (settled) return;
            if (info.keepCallback) {
              if (info.status === callbackStatus.OK && onProgress) onProgress(message);
              return;
            }
            settled = true;
            resolve(message);
          },
          (message, info) => {
            if (settled) return;
            settled = true;
            // Later results of a kept callback have nobody left to hear them.
            if (info.keepCallback) callbacks.delete(info.callbackId);
            reject(new PelmoraError(service, action, info.status, message));
          },
          service, action, args);
      });
    }

    exec.promise = execPromise;
    exec.nativeFetchMessages = nativeFetchMessages;
    exec.nativeCallback = nativeCallback;
    exec.nativeResults = nativeResults;
    exec.nativeEvalAndFetch = nativeEvalAndFetch;
    exec.setNudgeMode = setNudgeMode;
    exec.nudgeMode = currentNudgeMode;

    // ----- document events -----------------------------------------------------------------------

    function makeEvent(type, data) {
      let event;
      if (typeof win.Event === 'function') {
        event = new win.Event(type, { bubbles: false, cancelable: false });
      } else {
        event = doc.createEvent('Events');
        event.initEvent(type, false, false);
      }
      if (data !== null && data !== undefined && typeof data === 'object') {
        for (const key of Object.keys(data)) {
          try {
            event[key] = data[key];
          } catch (e) {
            // A read-only event property such as "type" keeps its own value.
          }
        }
      }
      return event;
    }

    /**
     * Dispatches the document event `type` with the properties of `data` copied onto it. Dispatch is
     * always synchronous: the listeners have run when this returns (the host's "pause" relies on it;
     * the third argument, which asks for exactly that, is accepted for that reason). Returns nothing,
     * so that a host evaluation of it never reads as a batch.
     */
    function fireDocumentEvent(type, data, bNoDetach) {
      if (doc === null) return undefined;
      try {
        doc.dispatchEvent(makeEvent(String(type), data));
      } catch (e) {
        logError('could not fire the document event ' + type + ':', e);
      }
      return undefined;
    }

    // ----- deviceready -------------------------------------------------------------------------

    let readyFired = false;
    let readyEvent = null;
    let holdsClosed = false;
    const readyHolds = [];
    const readyCallbacks = [];
    const lateListeners = [];
    let resolveReady;
    const ready = new Promise((resolve) => { resolveReady = resolve; });

    function callListener(listener, event) {
      try {
        if (typeof listener === 'function') listener.call(doc, event);
        else if (listener && typeof listener.handleEvent === 'function') listener.handleEvent(event);
      } catch (e) {
        logError('exception in a deviceready listener:', e);
      }
    }

    function runLateListener(listener) {
      later(() => {
        const i = lateListeners.indexOf(listener);
        if (i === -1) return; // removed before its turn
        lateListeners.splice(i, 1);
        callListener(listener, readyEvent);
      });
    }

    if (doc !== null) {
      // deviceready is sticky: a listener added after it fired still runs, on a later turn.
      const addListener = doc.addEventListener;
      const removeListener = doc.removeEventListener;
      doc.addEventListener = function (type, listener, options) {
        if (type === 'deviceready' && readyFired) {
          if (listener && lateListeners.indexOf(listener) === -1) {
            lateListeners.push(listener);
            runLateListener(listener);
          }
          return undefined;
        }
        return addListener.call(this, type, listener, options);
      };
      doc.removeEventListener = function (type, listener, options) {
        if (type === 'deviceready') {
          const i = lateListeners.indexOf(listener);
          if (i !== -1) lateListeners.splice(i, 1);
        }
        return removeListener.call(this, type, listener, options);
      };
    }

    function fireDeviceReady() {
      if (readyFired) return;
      readyFired = true;
      readyEvent = doc !== null ? makeEvent('deviceready') : { type: 'deviceready' };
      if (doc !== null) {
        try {
          doc.dispatchEvent(readyEvent);
        } catch (e) {
          logError('could not fire deviceready:', e);
        }
      }
      for (const fn of readyCallbacks.splice(0)) callListener(fn, readyEvent);
      resolveReady();
    }

    function afterDocumentLoaded() {
      later(() => {
        holdsClosed = true;
        if (readyHolds.length === 0) {
          fireDeviceReady();
          return;
        }
        const warning = later(() => {
          if (!readyFired) {
            logWarning('deviceready is still waiting for: ' + readyHolds.map((h) => h.label).join(', '));
          }
        }, READY_HOLD_WARNING_MS);
        Promise.allSettled(readyHolds.map((h) => h.promise)).then((outcomes) => {
          outcomes.forEach((o, i) => {
            if (o.status === 'rejected') logError(readyHolds[i].label + ' failed before deviceready:', o.reason);
          });
          const clear = win.clearTimeout || globalThis.clearTimeout;
          if (clear) clear.call(win, warning);
          later(fireDeviceReady);
        });
      });
    }

    /** Runs fn(event) once the bridge is ready: on deviceready, or on a later turn once it has fired. */
    function onDeviceReady(fn) {
      if (typeof fn !== 'function') throw new TypeError('pelmora.onDeviceReady: expected a function');
      if (readyFired) later(() => callListener(fn, readyEvent));
      else readyCallbacks.push(fn);
    }

    /**
     * For service wrappers that must fetch something before the page may use them: deviceready
     * waits until `promise` settles. Only effective while the page is loading (call it while the
     * script runs); a rejection is logged and does not stop deviceready.
     */
    function delayDeviceReady(promise, label) {
      const name = label === undefined ? 'a service' : String(label);
      if (holdsClosed) {
        logWarning(name + ' asked to delay deviceready too late; ignored');
        return;
      }
      readyHolds.push({ promise: Promise.resolve(promise), label: name });
    }

    if (doc !== null && doc.readyState === 'loading') {
      let seen = false;
      doc.addEventListener('DOMContentLoaded', () => {
        if (seen) return;
        seen = true;
        afterDocumentLoaded();
      });
    } else {
      afterDocumentLoaded();
    }

    // ----- the pelmora object -------------------------------------------------------------------

    const pelmora = {
      define: define,
      require: require,
      exec: exec,
      callbackStatus: callbackStatus,
      statusName: statusName,
      PelmoraError: PelmoraError,
      fireDocumentEvent: fireDocumentEvent,
      onDeviceReady: onDeviceReady,
      delayDeviceReady: delayDeviceReady,
      ready: ready,
    };

    define('pelmora', pelmora);
    define('pelmora/exec', () => exec);
    define('pelmora/base64', Object.freeze({ encode: encodeBase64, decode: decodeBase64 }));

    // =============================================================================================
    // Service wrappers
    //
    // One object per native service, built on exec.promise. Each wrapper checks its arguments,
    // names the service and action exactly as config.xml maps them, and returns a Promise.
    // Add new services below, one block each, and declare them in pelmora.d.ts.
    // =============================================================================================

    // ----- App -----------------------------------------------------------------------------------

    pelmora.app = {
      /**
       * Ends the application with the exit status `code` (an integer, 0 by default) after logging
       * `text`. The host exits, so the Promise normally never settles.
       */
      exit(code, text) {
        if (code === undefined) code = 0;
        if (!Number.isInteger(code)) return Promise.reject(new TypeError('pelmora.app.exit: code must be an integer'));
        return execPromise('App', 'exit', [code, text === undefined ? '' : String(text)]);
      },
      /** Resolves true when the host runs the page's own tests (`pelmora run --self-test`). */
      isSelfTest() {
        return execPromise('App', 'isSelfTest', []);
      },
      /**
       * Calls `callback(url)` with each URL the application is asked to open (its own scheme's
       * links, a URL given at start), beside the page's global `handleOpenURL`. A URL that
       * started the application arrives after deviceready. Returns a function that stops it.
       */
      onOpenURL(callback) {
        if (typeof callback !== 'function') throw new TypeError('pelmora.app.onOpenURL: expected a function');
        if (doc === null) return () => {};
        const listener = (event) => {
          try {
            callback(String(event.url));
          } catch (e) {
            logError('exception in an onOpenURL callback:', e);
          }
        };
        doc.addEventListener('openurl', listener);
        return () => doc.removeEventListener('openurl', listener);
      },
    };

    // ----- Device --------------------------------------------------------------------------------

    let deviceInfo = null;

    pelmora.device = {
      /**
       * Resolves with what the page runs on: {manufacturer, model, platform, version, uuid, pelmora,
       * isVirtual}, frozen. The host is asked once; later calls share the answer. After a failure
       * the next call asks again.
       */
      getInfo() {
        if (deviceInfo === null) {
          deviceInfo = execPromise('Device', 'getDeviceInfo', []).then(
            (info) => Object.freeze(Object.assign({}, info)),
            (error) => {
              deviceInfo = null;
              throw error;
            });
        }
        return deviceInfo;
      },
    };

    // ----- Network status ------------------------------------------------------------------------

    const connectionTypes = Object.freeze({
      NONE: 'none', WIFI: 'wifi', ETHERNET: 'ethernet', CELL_2G: '2g', CELL_3G: '3g', CELL_4G: '4g', CELL: 'cellular', UNKNOWN: 'unknown',
    });
    // One kept native callback carries the current type and then every change of it.
    const connection = { type: null, watching: false, waiting: [], listeners: [] };

    function watchConnection() {
      if (connection.watching) return;
      connection.watching = true;
      exec(
        (message, info) => {
          const previous = connection.type;
          connection.type = String(message);
          if (!info.keepCallback) connection.watching = false;
          for (const waiter of connection.waiting.splice(0)) waiter.resolve(connection.type);
          if (previous === null || previous === connection.type) return;
          for (const listener of connection.listeners.slice()) {
            try {
              listener(connection.type, previous);
            } catch (e) {
              logError('exception in a connection change listener:', e);
            }
          }
        },
        (message, info) => {
          connection.watching = false;
          if (info.keepCallback) callbacks.delete(info.callbackId);
          const error = new PelmoraError('NetworkStatus', 'getConnectionInfo', info.status, message);
          for (const waiter of connection.waiting.splice(0)) waiter.reject(error);
        },
        'NetworkStatus', 'getConnectionInfo', []);
    }

    pelmora.connection = {
      /** The connection type texts the host sends. */
      types: connectionTypes,
      /** The last type the host reported, or null before its first answer. */
      get type() {
        return connection.type;
      },
      /** Resolves with the current connection type ("wifi", "4g", "none", ...). */
      getType() {
        return new Promise((resolve, reject) => {
          if (connection.watching && connection.type !== null) {
            resolve(connection.type);
            return;
          }
          connection.waiting.push({ resolve, reject });
          watchConnection();
        });
      },
      /**
       * Calls fn(type, previous) on every change of the connection type; returns a function that
       * stops the calls.
       */
      onChange(fn) {
        if (typeof fn !== 'function') throw new TypeError('pelmora.connection.onChange: expected a function');
        connection.listeners.push(fn);
        watchConnection();
        return () => {
          const i = connection.listeners.indexOf(fn);
          if (i !== -1) connection.listeners.splice(i, 1);
        };
      },
    };

    // ----- File ----------------------------------------------------------------------------------

    // The file error codes a failure of the File service carries as its message.
    const fileErrorCodes = Object.freeze({
      NOT_FOUND_ERR: 1, SECURITY_ERR: 2, ABORT_ERR: 3, NOT_READABLE_ERR: 4, ENCODING_ERR: 5,
      NO_MODIFICATION_ALLOWED_ERR: 6, INVALID_STATE_ERR: 7, SYNTAX_ERR: 8, INVALID_MODIFICATION_ERR: 9,
      QUOTA_EXCEEDED_ERR: 10, TYPE_MISMATCH_ERR: 11, PATH_EXISTS_ERR: 12,
    });
    const fileErrorNames = new Map(Object.entries(fileErrorCodes).map(([name, code]) => [code, name]));

    // A File call; a failure whose message is a file error code gets `code` and `codeName`.
    function fileCall(action, args) {
      return execPromise('File', action, args).catch((error) => {
        if (error instanceof PelmoraError && typeof error.code === 'number') {
          error.nameCode(fileErrorNames.get(error.code) || 'UNKNOWN_ERR');
        }
        throw error;
      });
    }

    function fileReject(method, text) {
      return Promise.reject(new TypeError('pelmora.file ' + method + ': ' + text));
    }

    // "plmfile://localhost/<file system><full path>": each path segment escaped, the query (which
    // names photo library items) kept as it is.
    function fileSystemURL(fileSystemName, fullPath) {
      const q = fullPath.indexOf('?');
      const path = q === -1 ? fullPath : fullPath.slice(0, q);
      const query = q === -1 ? '' : fullPath.slice(q);
      const escaped = path.split('/').map((segment) => encodeURIComponent(segment)).join('/');
      return 'plmfile://localhost/' + encodeURIComponent(fileSystemName) + (escaped.startsWith('/') ? '' : '/') +
        escaped + query;
    }

    const fileSystems = new Map();

    class PelmoraFileSystem {
      constructor(name, rootRecord) {
        this.name = name;
        this.root = new PelmoraDirectoryEntry(rootRecord || {
          isFile: false, isDirectory: true, name: '/', fullPath: '/', filesystemName: name, nativeURL: null,
        }, this);
      }
      toString() {
        return '[PelmoraFileSystem ' + this.name + ']';
      }
    }

    // The file system object of a name, one per name; a root record from the host replaces a made-up one.
    function fileSystemNamed(name, rootRecord) {
      let fileSystem = fileSystems.get(name);
      if (!fileSystem) {
        fileSystem = new PelmoraFileSystem(name, rootRecord);
        fileSystems.set(name, fileSystem);
      } else if (rootRecord) {
        fileSystem.root = new PelmoraDirectoryEntry(rootRecord, fileSystem);
      }
      return fileSystem;
    }

    // An entry object for an entry record of the host.
    function entryOf(record) {
      if (record === null || typeof record !== 'object') throw new TypeError('pelmora.file: the host sent no entry');
      const fileSystem = fileSystemNamed(String(record.filesystemName));
      return record.isDirectory ? new PelmoraDirectoryEntry(record, fileSystem) : new PelmoraFileEntry(record, fileSystem);
    }

    function metadataOf(record) {
      const modified = typeof record.lastModifiedDate === 'number' ? new Date(record.lastModifiedDate) : null;
      return Object.freeze({ size: record.size, modificationTime: modified });
    }

    function isRangeNumber(value) {
      return value === undefined || Number.isInteger(value);
    }

    class PelmoraEntry {
      constructor(record, fileSystem) {
        this.isFile = !!record.isFile;
        this.isDirectory = !!record.isDirectory;
        this.name = String(record.name);
        this.fullPath = String(record.fullPath);
        this.filesystem = fileSystem;
        this.nativeURL = record.nativeURL == null ? null : String(record.nativeURL);
      }
      /** The plmfile URL of the entry: usable by the File service and as a resource URL of the page (img, fetch, video, audio). */
      toURL() {
        return fileSystemURL(this.filesystem.name, this.fullPath);
      }
      toInternalURL() {
        return this.toURL();
      }
      /** The platform URL of the item ("file:///..."). */
      toNativeURL() {
        return this.nativeURL;
      }
      /** Resolves with {size, modificationTime} (modificationTime a Date, or null when unknown). */
      getMetadata() {
        return fileCall('getFileMetadata', [this.toURL()]).then(metadataOf);
      }
      /** Sets metadata the host understands ({"com.apple.MobileBackup": 1} excludes from backup). */
      setMetadata(metadata) {
        if (metadata === null || typeof metadata !== 'object') return fileReject('setMetadata', 'expected an object');
        return fileCall('setMetadata', [this.toURL(), metadata]).then(() => undefined);
      }
      /** Excludes the item from backups (true) or includes it again (false). */
      setExcludedFromBackup(excluded) {
        return this.setMetadata({ 'com.apple.MobileBackup': excluded ? 1 : 0 });
      }
      /** Resolves with the directory that holds the entry (the root for the root). */
      getParent() {
        return fileCall('getParent', [this.toURL()]).then(entryOf);
      }
      /** Moves the entry into `parent` (a directory entry), named `newName` or its own name. */
      moveTo(parent, newName) {
        return this._copyOrMove('moveTo', parent, newName);
      }
      /** Copies the entry into `parent` (a directory entry), named `newName` or its own name. */
      copyTo(parent, newName) {
        return this._copyOrMove('copyTo', parent, newName);
      }
      _copyOrMove(action, parent, newName) {
        if (!(parent instanceof PelmoraDirectoryEntry)) return fileReject(action, 'parent must be a directory entry');
        if (newName !== undefined && typeof newName !== 'string') return fileReject(action, 'newName must be a string');
        const args = [this.toURL(), parent.toURL()];
        if (newName !== undefined) args.push(newName);
        return fileCall(action, args).then(entryOf);
      }
      /** Removes the entry; a directory must be empty (see removeRecursively). */
      remove() {
        return fileCall('remove', [this.toURL()]).then(() => undefined);
      }
      /** Resolves with the local path of the item. */
      localPath() {
        return fileCall('_getLocalFilesystemPath', [this.toURL()]);
      }
    }

    class PelmoraDirectoryEntry extends PelmoraEntry {
      /** Finds (or with {create: true} makes) the file at `path`, relative to this directory. */
      getFile(path, options) {
        return this._get('getFile', path, options);
      }
      /** Finds (or with {create: true} makes) the directory at `path`, relative to this directory. */
      getDirectory(path, options) {
        return this._get('getDirectory', path, options);
      }
      _get(action, path, options) {
        if (typeof path !== 'string') return fileReject(action, 'path must be a string');
        if (options != null && typeof options !== 'object') return fileReject(action, 'options must be an object');
        const flags = { create: !!(options && options.create), exclusive: !!(options && options.exclusive) };
        return fileCall(action, [this.toURL(), path, flags]).then(entryOf);
      }
      /** Resolves with every entry in the directory. */
      readEntries() {
        return fileCall('readEntries', [this.toURL()]).then((records) => Array.from(records, entryOf));
      }
      /** A reader as the web has it: the first readEntries() gives every entry, later ones []. */
      createReader() {
        let done = false;
        return {
          readEntries: () => {
            if (done) return Promise.resolve([]);
            done = true;
            return this.readEntries();
          },
        };
      }
      /** Removes the directory with everything in it. */
      removeRecursively() {
        return fileCall('removeRecursively', [this.toURL()]).then(() => undefined);
      }
    }

    class PelmoraFileEntry extends PelmoraEntry {
      /** Resolves with {name, fullPath, type, size, lastModifiedDate} of the file. */
      file() {
        return fileCall('getFileMetadata', [this.toURL()]).then((record) => Object.freeze(Object.assign({}, record)));
      }
      /** The bytes [start, end) as UTF-8 text (the whole file by default); only UTF-8 is read. */
      readAsText(encoding, start, end) {
        if (encoding === undefined) encoding = 'UTF-8';
        if (typeof encoding !== 'string') return fileReject('readAsText', 'encoding must be a string');
        return this._read('readAsText', [encoding], start, end);
      }
      /** The bytes [start, end) as a data URL with the file's MIME type. */
      readAsDataURL(start, end) {
        return this._read('readAsDataURL', [], start, end);
      }
      /** The bytes [start, end) as an ArrayBuffer. */
      readAsArrayBuffer(start, end) {
        return this._read('readAsArrayBuffer', [], start, end);
      }
      /** The bytes [start, end) as a string of one character per byte (codes 0 to 255). */
      readAsBinaryString(start, end) {
        return this._read('readAsBinaryString', [], start, end);
      }
      _read(action, leading, start, end) {
        if (!isRangeNumber(start) || !isRangeNumber(end)) return fileReject(action, 'start and end must be integers');
        return fileCall(action, [this.toURL()].concat(leading, [start === undefined ? 0 : start, end === undefined ? -1 : end]));
      }
      /**
       * Writes `data` (a string, sent as UTF-8, an ArrayBuffer, a typed array, a DataView or a Blob)
       * at `position` (0 by default), replacing everything from there on. Resolves with the number
       * of bytes written.
       */
      write(data, position) {
        if (position === undefined) position = 0;
        if (!Number.isInteger(position) || position < 0) return fileReject('write', 'position must be an integer of 0 or more');
        if (data !== null && typeof data === 'object' && typeof data.arrayBuffer === 'function' &&
            !(data instanceof ArrayBuffer) && !ArrayBuffer.isView(data)) {
          return Promise.resolve(data.arrayBuffer()).then((bytes) => this.write(bytes, position));
        }
        if (typeof data !== 'string' && !(data instanceof ArrayBuffer) && !ArrayBuffer.isView(data)) {
          return fileReject('write', 'data must be a string, an ArrayBuffer, a view of one or a Blob');
        }
        return fileCall('write', [this.toURL(), data, position]);
      }
      /** Cuts (or extends with zero bytes) the file to `size` bytes; resolves with the new length. */
      truncate(size) {
        if (!Number.isInteger(size) || size < 0) return fileReject('truncate', 'size must be an integer of 0 or more');
        return fileCall('truncate', [this.toURL(), size]);
      }
    }

    pelmora.file = {
      /** The registry indexes of the two standard file systems. */
      TEMPORARY: 0,
      PERSISTENT: 1,
      errorCodes: fileErrorCodes,
      FileSystem: PelmoraFileSystem,
      Entry: PelmoraEntry,
      DirectoryEntry: PelmoraDirectoryEntry,
      FileEntry: PelmoraFileEntry,
      /**
       * Resolves with the file system at registry index `type` (TEMPORARY, PERSISTENT or a later
       * one); rejects with QUOTA_EXCEEDED_ERR when `size` bytes are more than the device has free.
       */
      requestFileSystem(type, size) {
        if (size === undefined) size = 0;
        if (!Number.isInteger(type)) return fileReject('requestFileSystem', 'type must be an integer');
        if (!Number.isInteger(size) || size < 0) return fileReject('requestFileSystem', 'size must be an integer of 0 or more');
        return fileCall('requestFileSystem', [type, size]).then((record) => fileSystemNamed(String(record.name), record.root));
      },
      /** Resolves with every registered file system, in registry order. */
      requestAllFileSystems() {
        return fileCall('requestAllFileSystems', []).then((roots) =>
          Array.from(roots, (root) => fileSystemNamed(String(root.filesystemName), root)));
      },
      /** Resolves with the entry of a "plmfile:", "assets-library:" or "file:" URL. */
      resolveLocalFileSystemURL(url) {
        if (typeof url !== 'string') return fileReject('resolveLocalFileSystemURL', 'url must be a string');
        return fileCall('resolveLocalFileSystemURI', [url]).then(entryOf);
      },
      /** Resolves with the application's well-known folders as "file:" URLs. */
      requestAllPaths() {
        return fileCall('requestAllPaths', []).then((paths) => Object.freeze(Object.assign({}, paths)));
      },
      /** Resolves with the free bytes of the volume that holds the documents folder. */
      getFreeDiskSpace() {
        return fileCall('getFreeDiskSpace', []).then((text) => Number(text));
      },
      /** Resolves true when something exists at the local path. */
      testFileExists(path) {
        if (typeof path !== 'string') return fileReject('testFileExists', 'path must be a string');
        return fileCall('testFileExists', [path]).then((answer) => answer === 1);
      },
      /** Resolves true when a directory exists at the local path. */
      testDirectoryExists(path) {
        if (typeof path !== 'string') return fileReject('testDirectoryExists', 'path must be a string');
        return fileCall('testDirectoryExists', [path]).then((answer) => answer === 1);
      },
    };

    // ----- Zip -----------------------------------------------------------------------------------

    // A URL argument of pelmora.zip: a text, or an entry of pelmora.file (its plmfile URL).
    function zipUrl(value) {
      if (typeof value === 'string') return value;
      if (value !== null && typeof value === 'object' && typeof value.toURL === 'function') return value.toURL();
      return null;
    }

    pelmora.zip = {
      /**
       * Extracts the ZIP archive at `archiveUrl` into the folder `destinationUrl` (made when
       * missing). Both are "plmfile:" or "file:" URL texts, or entries of pelmora.file. Before each
       * entry `options.onProgress({loaded, total})` hears the index of the entry about to be
       * extracted and the archive's entry count. Resolves with nothing; rejects with a
       * PelmoraError whose nativeMessage is "Error occurred during unzipping".
       */
      unzip(archiveUrl, destinationUrl, options) {
        const archive = zipUrl(archiveUrl);
        const destination = zipUrl(destinationUrl);
        if (archive === null) return Promise.reject(new TypeError('pelmora.zip.unzip: archiveUrl must be a URL text or an entry'));
        if (destination === null) {
          return Promise.reject(new TypeError('pelmora.zip.unzip: destinationUrl must be a URL text or an entry'));
        }
        const onProgress = options != null ? options.onProgress : undefined;
        if (onProgress != null && typeof onProgress !== 'function') {
          return Promise.reject(new TypeError('pelmora.zip.unzip: onProgress must be a function'));
        }
        const progress = onProgress == null ? undefined : (message) => {
          try {
            onProgress({ loaded: Number(message.loaded), total: Number(message.total) });
          } catch (e) {
            logError('exception in an unzip progress listener:', e);
          }
        };
        return execPromise('Zip', 'unzip', [archive, destination], progress).then(() => undefined);
      },
    };

    // ----- Barcode scanner -----------------------------------------------------------------------

    // Scans whose Promise waits on, by callback identifier. A camera flip answers the call with a
    // cancellation and the scan on the other camera answers later on the same identifier; the
    // host says so first (nativeScanContinues), and the Promise waits for the scan the person
    // finishes. Plain exec callers get the answers as they are.
    const waitingScans = new Map();  // callback identifier → cancellations still to pass over

    function scanCall(args) {
      return new Promise((resolve, reject) => {
        let callbackId = null;
        const success = (message, info) => {
          const flips = waitingScans.get(callbackId) || 0;
          if (flips > 0 && !info.keepCallback && message !== null && typeof message === 'object' &&
              Number(message.cancelled) === 1) {
            waitingScans.set(callbackId, flips - 1);
            callbacks.set(callbackId, { success: success, fail: fail });  // the other camera answers here
            return;
          }
          if (info.keepCallback) return;
          waitingScans.delete(callbackId);
          resolve(Object.freeze({ text: String(message.text), format: String(message.format), cancelled: Number(message.cancelled) }));
        };
        const fail = (message, info) => {
          waitingScans.delete(callbackId);
          if (info.keepCallback) callbacks.delete(info.callbackId);
          reject(new PelmoraError('BarcodeScanner', 'scan', info.status, message));
        };
        callbackId = exec(success, fail, 'BarcodeScanner', 'scan', args);
        waitingScans.set(callbackId, 0);
      });
    }

    pelmora.barcode = {
      /** The nine symbologies a scan reads, as the host names them. */
      formats: Object.freeze(['QR_CODE', 'DATA_MATRIX', 'UPC_E', 'UPC_A', 'EAN_8', 'EAN_13', 'CODE_128', 'CODE_39', 'ITF']),
      /**
       * Opens the scanner screen and resolves with {text, format, cancelled}: cancelled is 0 with a
       * code's text and format, or 1 (empty text and format) when the user cancelled. A flip of
       * the camera does not end the scan: the Promise settles with the scan the person finishes on
       * the other camera. `options.overlay` names an interface file of the app package
       * (www/<name>.ui) to show instead of the built-in overlay. Rejects (BarcodeScanner, scan)
       * when the camera cannot be set up or stops ("the camera stopped: ...").
       */
      scan(options) {
        if (options != null && typeof options !== 'object') {
          return Promise.reject(new TypeError('pelmora.barcode.scan: options must be an object'));
        }
        const overlay = options == null ? undefined : options.overlay;
        if (overlay != null && typeof overlay !== 'string') {
          return Promise.reject(new TypeError('pelmora.barcode.scan: overlay must be a string'));
        }
        return scanCall(overlay == null ? [] : [overlay]);
      },
      /**
       * Draws `text` as a QR code and resolves with {format: "QR_CODE", file}: the absolute path of
       * a 300 × 300 JPEG in the app's temporary folder. Each encoding replaces the previous file.
       */
      encode(text) {
        if (typeof text !== 'string') return Promise.reject(new TypeError('pelmora.barcode.encode: text must be a string'));
        return execPromise('BarcodeScanner', 'encode', [{ data: text }]).then((answer) =>
          Object.freeze({ format: String(answer.format), file: String(answer.file) }));
      },
    };
    // Evaluated by the host before a flip's cancellation: the scan of `callbackId` goes on.
    Object.defineProperty(pelmora.barcode, 'nativeScanContinues', {
      value: function nativeScanContinues(callbackId) {
        const id = String(callbackId);
        if (waitingScans.has(id)) waitingScans.set(id, waitingScans.get(id) + 1);
      },
      enumerable: false,
    });

    // ----- Photos --------------------------------------------------------------------------------

    pelmora.photos = {
      /**
       * Resolves with file entries of the photo library's pictures and videos, newest first:
       * `offset` (default 0) skipped, at most `limit` (default all). Read them with the entries'
       * own methods (file(), copyTo(), ...); their nativeURL is the assets-library URL.
       */
      list(options) {
        const o = options === undefined || options === null ? {} : options;
        if (typeof o !== 'object') return Promise.reject(new TypeError('pelmora.photos.list: options must be an object'));
        const limit = o.limit === undefined ? null : o.limit;
        const offset = o.offset === undefined ? 0 : o.offset;
        if (limit !== null && (!Number.isInteger(limit) || limit < 0)) {
          return Promise.reject(new TypeError('pelmora.photos.list: limit must be an integer of 0 or more'));
        }
        if (!Number.isInteger(offset) || offset < 0) {
          return Promise.reject(new TypeError('pelmora.photos.list: offset must be an integer of 0 or more'));
        }
        return execPromise('Photos', 'list', [limit, offset]).then((records) => Array.from(records, entryOf));
      },
      /** Lets the user choose a picture or video; resolves with its file entry, or null when cancelled. */
      pick() {
        return execPromise('Photos', 'pick', []).then((record) =>
          (record === null || record === undefined ? null : entryOf(record)));
      },
    };

    // ----- pelmora.transfer ----------------------------------------------------------------------

    const transferErrorCodes = Object.freeze({
      FILE_NOT_FOUND_ERR: 1, INVALID_URL_ERR: 2, CONNECTION_ERR: 3, ABORT_ERR: 4, NOT_MODIFIED_ERR: 5,
    });
    const transferErrorNames = new Map(Object.entries(transferErrorCodes).map(([name, code]) => [code, name]));
    let transferCounter = 0;

    function transferReject(method, text) {
      return Promise.reject(new TypeError('pelmora.transfer ' + method + ': ' + text));
    }

    // The problem with a transfer's options, or null.
    function transferOptionsProblem(options) {
      if (options === null || typeof options !== 'object') return 'options must be an object';
      if (options.onProgress != null && typeof options.onProgress !== 'function') return 'onProgress must be a function';
      const signal = options.signal;
      if (signal != null && (typeof signal !== 'object' || typeof signal.addEventListener !== 'function' ||
          typeof signal.aborted !== 'boolean')) {
        return 'signal must be an AbortSignal';
      }
      if (options.headers != null && (typeof options.headers !== 'object' || Array.isArray(options.headers))) {
        return 'headers must be an object';
      }
      if (options.id != null && typeof options.id !== 'string') return 'id must be a string';
      return null;
    }

    // Runs one transfer: progress to onProgress, the signal's abort to the host's abort, and
    // failures as PelmoraErrors with `code` and `codeName`.
    function runTransfer(action, args, id, source, target, options) {
      const signal = options.signal || null;
      if (signal && signal.aborted) {
        const error = new PelmoraError('FileTransfer', action, callbackStatus.Error,
          { code: transferErrorCodes.ABORT_ERR, source: source, target: target });
        error.codeName = 'ABORT_ERR';
        return Promise.reject(error);
      }
      const onAbort = () => exec(null, null, 'FileTransfer', 'abort', [id]);
      if (signal) signal.addEventListener('abort', onAbort, { once: true });
      const forget = () => {
        if (signal) signal.removeEventListener('abort', onAbort);
      };
      const onProgress = options.onProgress ? (message) => {
        try {
          options.onProgress(Object.freeze(Object.assign({}, message)));
        } catch (error) {
          logError('pelmora.transfer: onProgress threw', error);
        }
      } : null;
      return execPromise('FileTransfer', action, args, onProgress).then((result) => {
        forget();
        return result;
      }, (error) => {
        forget();
        if (error instanceof PelmoraError && typeof error.code === 'number') {
          error.codeName = transferErrorNames.get(error.code) || 'UNKNOWN_ERR';
        }
        throw error;
      });
    }

    pelmora.transfer = {
      errorCodes: transferErrorCodes,
      /**
       * Uploads `source` (a "plmfile:" or "file:" URL, an absolute path, or a base64 "data:" URL)
       * to `url`: a multipart form body with `params` unless headers name a "Content-Type", then the
       * bytes alone. Resolves with { responseCode, response, headers, bytesSent }.
       */
      upload(source, url, options) {
        if (options === undefined) options = {};
        if (typeof source !== 'string' || source === '') return transferReject('upload', 'source must be a non-empty string');
        if (typeof url !== 'string' || url === '') return transferReject('upload', 'url must be a non-empty string');
        const problem = transferOptionsProblem(options);
        if (problem) return transferReject('upload', problem);
        const id = options.id || 'upload-' + (++transferCounter) + '-' + Date.now().toString(36);
        const args = [source, url,
          options.fileKey == null ? null : String(options.fileKey),
          options.fileName == null ? null : String(options.fileName),
          options.mimeType == null ? null : String(options.mimeType),
          options.params == null ? null : options.params,
          options.trustAllHosts === true,
          options.chunkedMode !== false,
          options.headers == null ? null : options.headers,
          id,
          options.httpMethod == null ? 'POST' : String(options.httpMethod)];
        return runTransfer('upload', args, id, source, url, options);
      },
      /**
       * Downloads `url` into `target` (a "plmfile:" or "file:" URL, or an absolute path). The old
       * file at the target is replaced only when the download succeeds. Resolves with the entry.
       */
      download(url, target, options) {
        if (options === undefined) options = {};
        if (typeof url !== 'string' || url === '') return transferReject('download', 'url must be a non-empty string');
        if (typeof target !== 'string' || target === '') return transferReject('download', 'target must be a non-empty string');
        const problem = transferOptionsProblem(options);
        if (problem) return transferReject('download', problem);
        const id = options.id || 'download-' + (++transferCounter) + '-' + Date.now().toString(36);
        const args = [url, target, options.trustAllHosts === true, id, options.headers == null ? null : options.headers];
        return runTransfer('download', args, id, url, target, options).then(entryRecordOf);
      },
      /** Aborts the transfer started with `id`; its Promise rejects with ABORT_ERR. */
      abort(id) {
        if (typeof id !== 'string') throw new TypeError('pelmora.transfer abort: id must be a string');
        exec(null, null, 'FileTransfer', 'abort', [id]);
      },
    };

    // The entry of a finished download: a FileEntry of pelmora.file when its record names one.
    function entryRecordOf(record) {
      if (record && typeof record === 'object' && typeof record.filesystemName === 'string') {
        return entryOf(record);
      }
      return record;
    }

    // ----- end of service wrappers -----------------------------------------------------------------

    return pelmora;
  }

  // ---------------------------------------------------------------------------------------------
  // Installation
  // ---------------------------------------------------------------------------------------------

  if (typeof module === 'object' && module !== null && module.exports) {
    module.exports = { createPelmora: createPelmora, PelmoraError: PelmoraError, callbackStatus: callbackStatus };
  }

  if (root.document) {
    const existing = root.pelmora;
    if (existing && typeof existing.require === 'function' && typeof existing.fireDocumentEvent === 'function') {
      // A second copy would split the queue and the callbacks in two; keep the first.
      if (root.console) root.console.warn('pelmora: the bridge library was loaded twice; keeping the first copy');
    } else {
      root.pelmora = createPelmora(root);
    }
  }
})(typeof globalThis !== 'undefined' ? globalThis : this);
