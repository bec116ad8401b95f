'use strict';
// The page library as an npm package: the ES module entry, the declarations, the tarball.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const JS = path.join(__dirname, '..');
const manifest = JSON.parse(fs.readFileSync(path.join(JS, 'package.json'), 'utf8'));

// Runs `body` (module code) in a fresh node with a stub page (document and window).
function inPage(body) {
  const script = `
    import { createRequire } from 'node:module';
    const require = createRequire(${JSON.stringify(path.join(__dirname, 'x.js'))});
    const { StubDocument, StubEvent } = require('./dom_stub.js');
    globalThis.document = new StubDocument();
    globalThis.window = globalThis;
    globalThis.Event = StubEvent;
    ${body}`;
  return JSON.parse(execFileSync(process.execPath, ['--input-type=module', '-e', script], { encoding: 'utf8' }));
}

test('the ES module entry exports the global pelmora and its parts', () => {
  const result = inPage(`
    const module = await import(${JSON.stringify(path.join(JS, 'pelmora.mjs'))});
    console.log(JSON.stringify({
      same: module.default === globalThis.pelmora,
      exec: module.exec === globalThis.pelmora.exec,
      app: module.app === globalThis.pelmora.app,
      status: module.callbackStatus.IOError,
      error: typeof module.PelmoraError,
      names: Object.keys(module).sort(),
    }));`);
  assert.equal(result.same, true);
  assert.equal(result.exec, true);
  assert.equal(result.app, true);
  assert.equal(result.status, 6);
  assert.equal(result.error, 'function');
  for (const name of ['default', 'exec', 'callbackStatus', 'PelmoraError', 'onDeviceReady', 'ready', 'app', 'device',
    'connection', 'file']) {
    assert.ok(result.names.includes(name), name);
  }
});

test('a page that loaded the script first gets the same object from the module', () => {
  const result = inPage(`
    const require2 = createRequire(${JSON.stringify(path.join(JS, 'x.js'))});
    require2('./pelmora.js');
    const first = globalThis.pelmora;
    const module = await import(${JSON.stringify(path.join(JS, 'pelmora.mjs'))});
    console.log(JSON.stringify({ same: module.default === first }));`);
  assert.equal(result.same, true);
});

test('the manifest names files that exist, with an ESM entry, the global script and types', () => {
  assert.equal(manifest.name, 'pelmora');
  assert.equal(manifest.main, './pelmora.js');
  assert.equal(manifest.types, './pelmora.d.ts');
  assert.equal(manifest.exports['.'].import.default, './pelmora.mjs');
  assert.equal(manifest.exports['.'].import.types, './pelmora.d.mts');
  assert.equal(manifest.exports['./pelmora.js'], './pelmora.js');
  for (const file of manifest.files) assert.ok(fs.existsSync(path.join(JS, file)), file);
  const declared = fs.readFileSync(path.join(JS, 'pelmora.d.mts'), 'utf8');
  const exported = fs.readFileSync(path.join(JS, 'pelmora.mjs'), 'utf8');
  for (const [, name] of exported.matchAll(/^export const (\w+)/gm)) {
    assert.match(declared, new RegExp(`export declare const ${name}:`), `${name} is declared`);
  }
});

test('npm pack makes a tarball of the library, its declarations and README only', () => {
  const output = execFileSync('npm', ['pack', '--dry-run', '--json', '--ignore-scripts'], {
    cwd: JS, encoding: 'utf8', env: { ...process.env, npm_config_loglevel: 'silent', npm_config_update_notifier: 'false' },
  });
  const [packed] = JSON.parse(output);
  assert.equal(packed.filename, `pelmora-${manifest.version}.tgz`);
  const files = packed.files.map((f) => f.path).sort();
  assert.deepEqual(files, ['README.md', 'package.json', 'pelmora.d.mts', 'pelmora.d.ts', 'pelmora.js', 'pelmora.mjs']);
});
