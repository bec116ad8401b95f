// The showcase's own tests, run in the real web view by `pelmora run --self-test`.
// Each test is an async function; the page reports through the App service's exit.
(function () {
  'use strict';
  const tests = [];
  const test = (name, body) => tests.push({ name, body });
  const assert = (condition, message) => { if (!condition) throw new Error(message); };
  const exec = pelmora.require('pelmora/exec');

  test('device ready fired', async () => {
    await pelmora.ready;
  });

  test('a call answers through the bridge', async () => {
    assert((await pelmora.app.isSelfTest()) === true, 'isSelfTest should answer true');
  });

  test('many calls answer once each, in order', async () => {
    const order = [];
    await Promise.all(Array.from({ length: 200 }, (_, i) =>
      pelmora.app.isSelfTest().then(() => order.push(i))));
    assert(order.length === 200, `expected 200 answers, got ${order.length}`);
    assert(order.every((value, index) => value === index), 'answers arrived out of order');
  });

  test('an unknown service is never answered but does not stop the bridge', async () => {
    exec(() => {}, () => {}, 'NoSuchService', 'nothing', []);
    assert((await pelmora.app.isSelfTest()) === true, 'the bridge stopped');
  });

  test('a bad argument is answered with an error', async () => {
    let failed = false;
    try { await exec.promise('App', 'exit', ['not a number', 1]); } catch (error) { failed = error.status === 9; }
    assert(failed, 'exit with bad arguments should fail with status 9');
  });

  test('device properties have their keys and types', async () => {
    const info = await pelmora.device.getInfo();
    for (const key of ['manufacturer', 'model', 'platform', 'version']) {
      assert(typeof info[key] === 'string' && info[key].length > 0, `${key} should be a non-empty string`);
    }
    assert(info.platform === 'Linux', `platform is ${info.platform}`);
    assert(info.pelmora === '4.0.1', `pelmora is ${info.pelmora}`);
    assert(typeof info.isVirtual === 'boolean', 'isVirtual should be a boolean');
    assert(/^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$/i.test(info.uuid), `uuid ${info.uuid}`);
    const again = await pelmora.device.getInfo();
    assert(again.uuid === info.uuid, 'uuid should be stable');
  });

  test('the connection type is one of the known types', async () => {
    const type = await pelmora.connection.getType();
    const known = ['unknown', 'ethernet', 'wifi', '2g', '3g', '4g', 'cellular', 'none'];
    assert(known.includes(type), `unexpected connection type ${type}`);
  });

  test('a file written through the file service reads back and loads by its plmfile URL', async () => {
    const fileSystem = await pelmora.file.requestFileSystem(pelmora.file.PERSISTENT);
    const file = await fileSystem.root.getFile('self-test.txt', { create: true });
    await file.write('héllo, pelmora');
    assert((await file.readAsText()) === 'héllo, pelmora', 'text read back differs');
    const response = await fetch(file.toURL());
    assert(response.status === 200, `plmfile fetch answered ${response.status}`);
    assert((await response.text()) === 'héllo, pelmora', 'plmfile body differs');
    await file.remove();
    let code = null;
    try { await fileSystem.root.getFile('self-test.txt'); } catch (error) { code = error.code; }
    assert(code === pelmora.file.errorCodes.NOT_FOUND_ERR, `expected NOT_FOUND_ERR, got ${code}`);
  });

  test('calls the host cannot run reject with readable errors', async () => {
    const failure = async (promise) => { try { await promise; } catch (error) { return error; } return null; };
    const unknownService = await failure(pelmora.exec.promise('NoSuchService', 'run', []));
    assert(unknownService && unknownService.status === 2, `unknown service: status ${unknownService && unknownService.status}`);
    assert(typeof unknownService.message === 'string' && unknownService.message.includes('NoSuchService'),
      `unknown service: message ${unknownService.message}`);
    const unknownAction = await failure(pelmora.exec.promise('App', 'noSuchAction', []));
    assert(unknownAction && unknownAction.status === 7, `unknown action: status ${unknownAction && unknownAction.status}`);
    const fileSystem = await pelmora.file.requestFileSystem(pelmora.file.PERSISTENT);
    const missing = await failure(fileSystem.root.getFile('no-such-file.txt'));
    assert(missing && missing.code === 1 && missing.codeName === 'NOT_FOUND_ERR', `missing file: code ${missing && missing.code}`);
    assert(typeof missing.message === 'string' && missing.message.includes('NOT_FOUND_ERR'),
      `missing file: message ${missing.message}`);
  });

  async function run() {
    const section = document.getElementById('self-test');
    section.hidden = false;
    const list = document.getElementById('results');
    let failures = 0;
    const lines = [];
    for (const { name, body } of tests) {
      const item = document.createElement('li');
      try {
        await body();
        item.textContent = `ok ${name}`;
        item.className = 'ok';
      } catch (error) {
        failures++;
        item.textContent = `not ok ${name}: ${error.message}`;
        item.className = 'fail';
      }
      lines.push(item.textContent);
      list.appendChild(item);
    }
    lines.push(`${tests.length - failures} passed, ${failures} failed`);
    await pelmora.app.exit(failures === 0 ? 0 : 1, lines.join('\n'));
  }

  pelmora.onDeviceReady(async () => {
    if (await pelmora.app.isSelfTest()) run();
  });
})();
