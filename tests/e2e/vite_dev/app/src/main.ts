// The dev page of the `pelmora dev --url` end-to-end test: after deviceready it calls every
// service that has a page API, checks that a frame of another origin gets nothing, then waits
// for a hot update of ./hot.ts and ends the run with pelmora.app.exit.
import { generation } from './hot';

declare const pelmora: any;

type Check = { name: string; ok: boolean; detail: string };
const checks: Check[] = [];
const origin = location.origin;

async function check(name: string, run: () => Promise<unknown>): Promise<void> {
  try {
    const detail = await run();
    checks.push({ name, ok: true, detail: String(detail) });
  } catch (error) {
    checks.push({ name, ok: false, detail: String(error) });
  }
}

function expect(condition: boolean, what: string): void {
  if (!condition) throw new Error(what);
}

function report(extra: string): string {
  const failed = checks.filter((c) => !c.ok);
  const lines = checks.map((c) => (c.ok ? 'ok ' : 'FAILED ') + c.name + ': ' + c.detail);
  lines.push(extra);
  lines.push(`${checks.length - failed.length} passed, ${failed.length} failed`);
  return lines.join('\n');
}

function frameReport(fileURL: string): Promise<Record<string, unknown>> {
  return new Promise((resolve, reject) => {
    const frame = document.createElement('iframe');
    const timer = setTimeout(() => reject(new Error('the frame did not answer')), 10000);
    window.addEventListener('message', (event) => {
      if (!event.data || event.data.frame === undefined) return;
      if (event.data.frame === 'ready') frame.contentWindow!.postMessage(fileURL, '*');
      else {
        clearTimeout(timer);
        resolve(event.data.frame);
      }
    });
    frame.src = origin.replace('127.0.0.1', 'localhost') + '/frame.html';
    document.body.appendChild(frame);
  });
}

async function runChecks(openedURL: Promise<string>): Promise<void> {
  await check('App', async () => {
    expect((await pelmora.app.isSelfTest()) === true, 'isSelfTest is not true');
    return 'self-test';
  });
  await check('Device', async () => {
    const info = await pelmora.device.getInfo();
    expect(typeof info.platform === 'string' && info.platform.length > 0, 'no platform');
    return info.platform;
  });
  await check('NetworkStatus', async () => {
    const type = await pelmora.connection.getType();
    expect(Object.values(pelmora.connection.types).includes(type), 'an unknown type ' + type);
    return type;
  });
  const root = (await pelmora.file.requestFileSystem(pelmora.file.PERSISTENT)).root;
  let entryURL = '';
  await check('File', async () => {
    const entry = await root.getFile('dev-loop.bin', { create: true });
    await entry.write(new Uint8Array([1, 2, 3, 250]));
    const bytes = new Uint8Array(await entry.readAsArrayBuffer());
    expect(bytes.join(',') === '1,2,3,250', 'read back ' + bytes.join(','));
    entryURL = entry.toURL();
    // The app's files load in the dev page as in the package's.
    const fetched = new Uint8Array(await (await fetch(entryURL)).arrayBuffer());
    expect(fetched.join(',') === '1,2,3,250', 'fetched ' + fetched.join(','));
    return entryURL;
  });
  let archive: any = null;
  await check('FileTransfer', async () => {
    archive = await pelmora.transfer.download(origin + '/fixture.zip', root.toURL() + 'fixture.zip');
    const info = await archive.file();
    expect(info.size > 0, 'an empty download');
    return info.size + ' bytes';
  });
  await check('Zip', async () => {
    expect(archive !== null, 'nothing was downloaded');
    await pelmora.zip.unzip(archive, root.toURL() + 'unzipped/');
    const inner = await root.getFile('unzipped/inside.txt');
    const text = await inner.readAsText();
    expect(text === 'zipped text', 'read ' + text);
    return text;
  });
  await check('BarcodeScanner', async () => {
    const qr = await pelmora.barcode.encode('https://pelmora.example.org/dev');
    expect(qr.format === 'QR_CODE' && qr.file.endsWith('.jpeg'), JSON.stringify(qr));
    return qr.file;
  });
  await check('Photos', async () => {
    const photos = await pelmora.photos.list({ limit: 5 });
    expect(photos.length === 1 && photos[0].nativeURL.startsWith('assets-library://'), 'listed ' + photos.length);
    return photos[0].name;
  });
  await check('HandleOpenURL', async () => {
    const url = await Promise.race([openedURL, new Promise<string>((_, no) => setTimeout(() => no(new Error('no URL')), 10000))]);
    expect(url === 'pelmorae2e://open/42', 'got ' + url);
    return url;
  });
  await check('unmapped service', async () => {
    const error = await pelmora.exec.promise('Zipp', 'unzip', []).then(() => null, (e: any) => e);
    expect(error !== null && error.statusName === 'ClassNotFound', 'answered ' + error);
    return error.statusName;
  });
  await check('frame of another origin', async () => {
    const frame = await frameReport(entryURL);
    expect(frame.byteChannel === 'undefined', 'the frame has the byte channel');
    expect(frame.relayTook === false, 'the relay took the frame\'s calls');
    expect(frame.fetch === 'refused', 'the frame read the app\'s file: ' + frame.fetch);
    return JSON.stringify(frame);
  });
}

// The URL the app was started with comes after deviceready.
const openedURL = new Promise<string>((resolve) => pelmora.app.onOpenURL(resolve));

document.addEventListener('deviceready', async () => {
  await runChecks(openedURL);
  document.getElementById('status')!.textContent = 'waiting for the hot update';
  // The test script edits ./hot.ts once it reads this line in the host's log.
  console.log('pelmora-e2e: services checked; generation ' + generation);
});

if (import.meta.hot) {
  import.meta.hot.accept('./hot', (module) => {
    const next = module ? module.generation : -1;
    const ok = next === 2;
    checks.push({ name: 'hot module replacement', ok, detail: 'generation ' + next });
    pelmora.app.exit(checks.every((c) => c.ok) ? 0 : 1, report('updated in place'));
  });
}
