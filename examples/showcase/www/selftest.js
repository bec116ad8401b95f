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

  test('an unknown service is answered ClassNotFound and the bridge goes on', async () => {
    const answer = await new Promise((resolve) => {
      exec(() => resolve({ succeeded: true }), (message, info) => resolve(info), 'NoSuchService', 'nothing', []);
    });
    assert(answer && answer.status === 2, `expected status 2 (ClassNotFound), got ${JSON.stringify(answer)}`);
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

  test('a text drawn as a QR code loads as a 300 × 300 picture', async () => {
    const size = await window.showcaseBarcode.encodedPictureSize('showcase self-test');
    assert(size.format === 'QR_CODE', `format is ${size.format}`);
    assert(size.width === 300 && size.height === 300, `picture is ${size.width} × ${size.height}`);
  });

  test('a download from a file URL lands in the persistent files with progress', async () => {
    const paths = await pelmora.file.requestAllPaths();
    const source = paths.applicationDirectory.replace(/\/?$/, '/') + 'www/showcase.css';
    const fileSystem = await pelmora.file.requestFileSystem(pelmora.file.PERSISTENT);
    const progress = [];
    const entry = await pelmora.transfer.download(source, fileSystem.root.toURL().replace(/\/?$/, '/') + 'self-test.css',
      { onProgress: (p) => progress.push(p) });
    assert(entry.name === 'self-test.css', `entry name ${entry.name}`);
    assert(progress.length > 0 && progress[progress.length - 1].loaded === progress[progress.length - 1].total,
      'progress should end at the total');
    const copied = await entry.readAsText();
    const original = await (await fetch('showcase.css')).text();
    assert(copied === original, 'the downloaded copy differs');
    assert((await entry.getMetadata()).size === progress[progress.length - 1].total, 'size differs from the total');
    await entry.remove();
  });

  // A ZIP archive of stored (uncompressed) entries: [[name, text], ...] -> bytes.
  function storedZip(files) {
    const crcTable = Array.from({ length: 256 }, (_, n) => {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      return c >>> 0;
    });
    const crc32 = (bytes) => {
      let c = 0xffffffff;
      for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
      return (c ^ 0xffffffff) >>> 0;
    };
    const parts = [];
    const central = [];
    let offset = 0;
    const header = (fields) => {
      const view = new DataView(new ArrayBuffer(fields.reduce((n, [size]) => n + size, 0)));
      let at = 0;
      for (const [size, value] of fields) {
        if (size === 2) view.setUint16(at, value, true); else view.setUint32(at, value, true);
        at += size;
      }
      return new Uint8Array(view.buffer);
    };
    for (const [name, text] of files) {
      const nameBytes = new TextEncoder().encode(name);
      const data = new TextEncoder().encode(text);
      const crc = crc32(data);
      const common = [[2, 20], [2, 0], [2, 0], [2, 0], [2, 0x21], [4, crc], [4, data.length], [4, data.length],
        [2, nameBytes.length], [2, 0]];
      const local = header([[4, 0x04034b50], ...common]);
      central.push(header([[4, 0x02014b50], [2, 20], ...common, [2, 0], [2, 0], [2, 0], [4, 0], [4, offset]]), nameBytes);
      parts.push(local, nameBytes, data);
      offset += local.length + nameBytes.length + data.length;
    }
    const centralSize = central.reduce((n, part) => n + part.length, 0);
    const end = header([[4, 0x06054b50], [2, 0], [2, 0], [2, files.length], [2, files.length], [4, centralSize],
      [4, offset], [2, 0]]);
    const all = [...parts, ...central, end];
    const bytes = new Uint8Array(all.reduce((n, part) => n + part.length, 0));
    let at = 0;
    for (const part of all) { bytes.set(part, at); at += part.length; }
    return bytes.buffer;
  }

  test('an archive written by the page unzips with progress, and nothing climbs out', async () => {
    const fileSystem = await pelmora.file.requestFileSystem(pelmora.file.PERSISTENT);
    const archive = await fileSystem.root.getFile('self-test.zip', { create: true });
    await archive.write(storedZip([['a.txt', 'first'], ['dir/b.txt', 'second'], ['../escape.txt', 'no']]));
    const progress = [];
    await pelmora.zip.unzip(archive, fileSystem.root.toURL() + 'self-test-unzipped', {
      onProgress: (p) => progress.push(`${p.loaded}/${p.total}`),
    });
    assert(progress.join(' ') === '0/3 1/3 2/3', `progress was ${progress.join(' ')}`);
    const folder = await fileSystem.root.getDirectory('self-test-unzipped', {});
    assert((await (await folder.getFile('dir/b.txt', {})).readAsText()) === 'second', 'dir/b.txt differs');
    let code = null;
    try { await fileSystem.root.getFile('escape.txt'); } catch (error) { code = error.code; }
    assert(code === pelmora.file.errorCodes.NOT_FOUND_ERR, 'an entry climbed out of its folder');
    await folder.removeRecursively();
    await archive.remove();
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
