// A page as today's build tools emit it: ES modules, a dynamic import, fetch and XHR of the
// app's own files, WebAssembly compiled from a streamed fetch, workers. Each check's outcome
// lands in window.modern, which the test reads. Relative URLs of fetch, XHR and workers resolve
// against the document (www/modern/index.html), those of imports against the module.
import { add, label } from '../lib/math.js';

const outcome = (window.modern = { done: false, checks: {} });
const check = async (name, body) => {
  try {
    outcome.checks[name] = { value: await body() };
  } catch (error) {
    outcome.checks[name] = { error: String(error && error.message ? error.message : error) };
  }
};

await check('static import', () => `${label}: ${add(2, 3)}`);
await check('dynamic import', async () => (await import('../lib/late.js')).late());
await check('fetch json', async () => {
  const response = await fetch('data.json');
  return { ok: response.ok, status: response.status, type: response.headers.get('content-type'),
           body: await response.json() };
});
await check('xhr', () => new Promise((resolve, reject) => {
  const request = new XMLHttpRequest();
  request.open('GET', 'data.json');
  request.onload = () => resolve(JSON.parse(request.responseText).greeting);
  request.onerror = () => reject(new Error('xhr failed'));
  request.send();
}));
await check('wasm streaming', async () => {
  const { instance } = await WebAssembly.instantiateStreaming(fetch('add.wasm'));
  return instance.exports.add(40, 2);
});
await check('worker', () => new Promise((resolve, reject) => {
  const worker = new Worker('js/worker.js', { type: 'module' });
  worker.onmessage = (event) => resolve(event.data);
  worker.onerror = (event) => reject(new Error(event.message || 'worker failed'));
  worker.postMessage(21);
}));
await check('secure context', () => window.isSecureContext);
await check('start page url', () => location.href);
await check('missing file', async () => {
  try {
    const response = await fetch('missing.json');
    return `answered ${response.status}`;
  } catch (error) {
    return `rejected ${error.name}`;
  }
});

console.info('modern page checked', Object.keys(outcome.checks).length);
outcome.done = true;
