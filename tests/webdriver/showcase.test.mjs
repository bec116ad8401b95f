// The showcase driven as a developer's UI test drives an app: WebKitWebDriver starts
// `pelmora run --automation examples/showcase`, and Selenium's client finds elements, clicks,
// types, reads text, runs script and takes a screenshot in the app's own page, with its native
// services answering. Deleting the session ends the app.
//
//   PELMORA_BINARY=build/pelmora node --test tests/webdriver/
//
// Needs a display (the end-to-end tests run under xvfb-run) and WebKitWebDriver (Debian's
// webkit2gtk-driver); scripts/setup installs it and this folder's packages.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const { Builder, By, until } = await import('selenium-webdriver').catch((error) => {
  throw new Error(`the WebDriver client is not installed in tests/webdriver (scripts/setup runs npm ci there): ${error.message}`);
});

const here = dirname(fileURLToPath(import.meta.url));
const pelmora = resolve(process.env.PELMORA_BINARY || join(here, '..', '..', 'build', 'pelmora'));
const showcase = resolve(here, '..', '..', 'examples', 'showcase');
const skip = !process.env.DISPLAY && !process.env.WAYLAND_DISPLAY ? 'no display' : false;

function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// The processes WebKitWebDriver started (the app), from /proc.
function childrenOf(pid) {
  const children = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');  // state, ppid, ...
      if (Number(fields[1]) === pid && fields[0] !== 'Z') children.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return children;
}

let driverProcess;
let driverLog = '';
let home;
let driver;
let appPids = [];

before(async () => {
  if (skip) return;
  home = mkdtempSync(join(tmpdir(), 'pelmora-webdriver-'));
  const port = await freePort();
  // The app inherits the driver's environment: its own data home keeps it apart from any other run.
  driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, XDG_DATA_HOME: home },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  driverProcess.stdout.on('data', (chunk) => { driverLog += chunk; });
  driverProcess.stderr.on('data', (chunk) => { driverLog += chunk; });
  const server = `http://127.0.0.1:${port}`;
  for (let tries = 0; ; tries++) {
    try {
      if ((await fetch(`${server}/status`)).ok) break;
    } catch {
      // not listening yet
    }
    assert.ok(tries < 100, `WebKitWebDriver did not answer on ${server}\n${driverLog}`);
    await sleep(100);
  }
  driver = await new Builder()
    .usingServer(server)
    .withCapabilities({
      browserName: 'pelmora',
      'webkitgtk:browserOptions': { binary: pelmora, args: ['run', '--automation', showcase] },
    })
    .build();
  appPids = childrenOf(driverProcess.pid);
  await driver.wait(until.elementTextContains(driver.findElement(By.id('ready')), 'Device ready'), 20000);
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
  if (driverProcess) driverProcess.kill('SIGTERM');
  if (home) rmSync(home, { recursive: true, force: true });
});

test('the session is the app: its page, its title', { skip }, async () => {
  assert.equal(await driver.getTitle(), 'Pelmora Showcase');
  assert.match(await driver.getCurrentUrl(), /^file:\/\/.*\/examples\/showcase\/www\/index\.html$/);
  assert.equal(appPids.length, 1, `WebKitWebDriver started one app: ${appPids}`);
});

test('a click on a card\'s button shows what the native App service answered', { skip }, async () => {
  await driver.findElement(By.id('ping')).click();
  const result = driver.findElement(By.id('bridge-result'));
  await driver.wait(until.elementTextContains(result, 'The host answered'), 10000);
  assert.match(await result.getText(), /^The host answered \(self-test mode: false\) in [\d.]+ ms\.$/);
});

test('typed text is drawn as a QR code by the native encoder', { skip }, async () => {
  const field = await driver.findElement(By.id('barcode-text'));
  await field.clear();
  await field.sendKeys('typed by WebDriver');
  assert.equal(await field.getAttribute('value'), 'typed by WebDriver');
  await driver.findElement(By.css('#barcode-encode button[type=submit]')).click();
  const image = driver.findElement(By.id('barcode-image'));
  await driver.wait(until.elementIsVisible(image), 10000);
  assert.equal(await image.getAttribute('alt'), 'QR code of typed by WebDriver');
  await driver.wait(async () => (await image.getAttribute('naturalWidth')) > 0, 10000, 'the QR code picture did not load');
});

test('a script runs in the page and awaits a service', { skip }, async () => {
  const info = await driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1];' +
      'pelmora.device.getInfo().then((info) => done(info), (error) => done({ error: String(error.message) }));');
  assert.equal(info.error, undefined);
  assert.equal(typeof info.platform, 'string');
  assert.ok(info.platform.length > 0);
  assert.equal(await driver.executeScript('return document.querySelectorAll("section").length > 5'), true);
});

test('a screenshot is the app\'s page at the window\'s size', { skip }, async () => {
  const png = Buffer.from(await driver.takeScreenshot(), 'base64');
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  // The header's first chunk (IHDR) holds the width and the height.
  assert.equal(png.readUInt32BE(16), 360);
  assert.equal(png.readUInt32BE(20), 720);
});

test('deleting the session ends the app', { skip }, async () => {
  await driver.quit();
  driver = null;
  const deadline = Date.now() + 15000;
  while (childrenOf(driverProcess.pid).some((pid) => appPids.includes(pid))) {
    assert.ok(Date.now() < deadline, `the app is still running after the session was deleted\n${driverLog}`);
    await sleep(100);
  }
  assert.equal(driverProcess.exitCode, null, 'WebKitWebDriver itself goes on');
});
