// Page side of the end-to-end tests: drives the bridge through the real page library and
// keeps what it saw in window.e2e, which the native side reads with evaluations.
(function () {
  'use strict';
  const exec = pelmora.require('pelmora/exec');
  const e2e = (window.e2e = { ready: false, results: {}, errors: [] });

  pelmora.onDeviceReady(() => {
    e2e.ready = true;
  });
  window.addEventListener('error', (event) => e2e.errors.push(String(event.message)));

  function result(key, extra) {
    const r = Object.assign({ got: [], failures: [], done: false }, extra || {});
    e2e.results[key] = r;
    return r;
  }

  e2e.setMode = function (mode) {
    exec.setNudgeMode(mode);
    return exec.nudgeMode();
  };

  // n calls made at once: they leave in one batch. Besides the whole time (ms): the time the
  // calls took to make (execMs) and the time to the first result (firstMs).
  e2e.burst = function (key, n) {
    const r = result(key);
    const started = performance.now();
    for (let i = 0; i < n; i++) {
      exec(
        (message) => {
          if (r.got.length === 0) r.firstMs = performance.now() - started;
          r.got.push(message);
          if (r.got.length === n) {
            r.ms = performance.now() - started;
            r.done = true;
          }
        },
        (message) => r.failures.push(message),
        'Echo', 'echo', [i]);
    }
    r.execMs = performance.now() - started;
  };

  // n calls one after the other; each next call is made after its predecessor's callback has
  // returned (a microtask), so that every call nudges the host again.
  e2e.sequence = function (key, n) {
    const r = result(key);
    const started = performance.now();
    function call(i) {
      exec(
        (message) => {
          r.got.push(message);
          if (i + 1 < n) queueMicrotask(() => call(i + 1));
          else {
            r.ms = performance.now() - started;
            r.done = true;
          }
        },
        (message) => r.failures.push(message),
        'Echo', 'echo', [i]);
    }
    call(0);
  };

  // A progress-style call: n results with keep-callback set, then a final one.
  e2e.keep = function (key, n) {
    const r = result(key, { keepFlags: [] });
    exec(
      (message, info) => {
        r.got.push(message);
        r.keepFlags.push(info.keepCallback);
        if (!info.keepCallback) r.done = true;
      },
      (message) => r.failures.push(message),
      'Echo', 'keep', [n]);
  };

  // A batch of `size` characters or more, then, a moment later (while the host still parses the
  // long one in the background), a short one in a batch of its own.
  e2e.longThenShort = function (key, size) {
    const r = result(key, { longBatchLength: 0 });
    const id = exec((message) => r.got.push('long:' + message.length), (message) => r.failures.push(message),
      'Echo', 'echo', ['x'.repeat(size)]);
    r.longBatchLength = JSON.stringify([[id, 'Echo', 'echo', ['x'.repeat(size)]]]).length;
    setTimeout(() => {
      exec((message) => {
        r.got.push('short:' + message);
        r.done = true;
      }, (message) => r.failures.push(message), 'Echo', 'echo', ['s']);
    }, 30);
  };

  // `rounds` rounds, one after the other, each queueing in one turn: a promise call answered at
  // once, a script the host evaluates from inside its action, an echo, and a result given from
  // another thread. What reaches the page, in order, goes to `got`.
  e2e.ordered = function (key, rounds) {
    const r = result(key);
    function round(k) {
      exec.promise('Echo', 'echo', ['a' + k]).then((message) => r.got.push('then:' + message));
      exec((message) => r.got.push(message), null, 'Echo', 'echo', ['b' + k]);
      exec(null, null, 'Echo', 'evalNow', ["e2e.results['" + key + "'].got.push('eval" + k + "')"]);
      exec((message) => r.got.push(message), null, 'Echo', 'echo', ['c' + k]);
      exec((message) => {
        r.got.push(message);
        if (k + 1 < rounds) round(k + 1);
        else r.done = true;
      }, null, 'Echo', 'later', ['d' + k]);
    }
    round(0);
  };

  e2e.frames = function () {
    return document.querySelectorAll('iframe').length;
  };

  e2e.fetchText = function (key, url) {
    const r = result(key);
    fetch(url).then(
      (response) =>
        response.text().then((body) => {
          r.status = response.status;
          r.contentType = response.headers.get('Content-Type');
          r.custom = response.headers.get('X-Pelmora');
          r.body = body;
          r.done = true;
        }),
      (error) => {
        r.error = String(error);
        r.done = true;
      });
  };

  // Round trips of a bare script message: post, the host evaluates e2e.pong() back.
  e2e.pingPong = function (key, n) {
    const r = result(key, { count: 0 });
    const started = performance.now();
    e2e.pong = function () {
      r.count++;
      if (r.count < n) window.webkit.messageHandlers.e2ePing.postMessage(r.count);
      else {
        r.ms = performance.now() - started;
        r.done = true;
      }
    };
    window.webkit.messageHandlers.e2ePing.postMessage(0);
  };
})();
