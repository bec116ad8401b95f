'use strict';
// The Device and NetworkStatus wrappers: pelmora.device.getInfo() and pelmora.connection.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, settle } = require('./dom_stub.js');

function entries(page) {
  const text = page.fetch();
  return text === '' ? [] : JSON.parse(text);
}

const INFO = {
  manufacturer: 'Pine64',
  model: 'Pine64 PinePhone (1.2)',
  platform: 'Linux',
  version: '12',
  uuid: '0E5A7C3F-2D41-4B6A-9C1E-7F3B2A1D4C5E',
  pelmora: '4.0.1',
  isVirtual: false,
};

test('device.getInfo asks the Device service and resolves with the properties', async () => {
  const page = loadPage();
  const info = page.pelmora.device.getInfo();
  const [[id, service, action, args]] = entries(page);
  assert.deepEqual([service, action, args], ['Device', 'getDeviceInfo', []]);
  page.callback(id, 1, JSON.stringify(INFO), false);
  const answer = await info;
  assert.deepEqual({ ...answer }, INFO);
  assert.equal(answer.isVirtual, false);
  assert.ok(Object.isFrozen(answer));
});

test('device.getInfo asks the host once and shares the answer', async () => {
  const page = loadPage();
  const first = page.pelmora.device.getInfo();
  const second = page.pelmora.device.getInfo();
  const batch = entries(page);
  assert.equal(batch.length, 1);
  page.callback(batch[0][0], 1, JSON.stringify(INFO), false);
  assert.equal(await first, await second);
  const third = await page.pelmora.device.getInfo();
  assert.equal(third, await first);
  assert.deepEqual(entries(page), []);
});

test('device.getInfo rejects on failure and asks again next time', async () => {
  const page = loadPage();
  const failed = page.pelmora.device.getInfo();
  const [[id]] = entries(page);
  page.callback(id, 9, '"no device"', false);
  await assert.rejects(failed, (e) => e.name === 'PelmoraError' && e.service === 'Device' && e.status === 9);
  const retry = page.pelmora.device.getInfo();
  const [[again]] = entries(page);
  page.callback(again, 1, JSON.stringify(INFO), false);
  assert.equal((await retry).uuid, INFO.uuid);
});

test('connection.getType opens one kept callback on NetworkStatus and resolves with the type', async () => {
  const page = loadPage();
  const { connection } = page.pelmora;
  assert.equal(connection.type, null);
  const a = connection.getType();
  const b = connection.getType();
  const batch = entries(page);
  assert.equal(batch.length, 1, 'one native call for both');
  const [id, service, action, args] = batch[0];
  assert.deepEqual([service, action, args], ['NetworkStatus', 'getConnectionInfo', []]);
  page.callback(id, 1, '"wifi"', true);
  assert.equal(await a, 'wifi');
  assert.equal(await b, 'wifi');
  assert.equal(connection.type, 'wifi');
  assert.equal(await connection.getType(), 'wifi');
  assert.deepEqual(entries(page), [], 'the watch answers later calls');
});

test('connection.onChange hears every change pushed on the kept callback', async () => {
  const page = loadPage();
  const { connection } = page.pelmora;
  const seen = [];
  const stop = connection.onChange((type, previous) => seen.push([type, previous]));
  const [[id]] = entries(page);
  page.callback(id, 1, '"wifi"', true); // the first answer is the state, not a change
  page.callback(id, 1, '"4g"', true);
  page.callback(id, 1, '"4g"', true); // the same again: no change
  page.callback(id, 1, '"none"', true);
  assert.deepEqual(seen, [['4g', 'wifi'], ['none', '4g']]);
  assert.equal(await connection.getType(), 'none');
  stop();
  page.callback(id, 1, '"wifi"', true);
  assert.equal(seen.length, 2, 'no calls after stop');
  assert.equal(connection.type, 'wifi');
});

test('a throwing change listener is logged and the others still run', () => {
  const page = loadPage();
  const { connection } = page.pelmora;
  const seen = [];
  connection.onChange(() => { throw new Error('page bug'); });
  connection.onChange((type) => seen.push(type));
  const [[id]] = entries(page);
  page.callback(id, 1, '"wifi"', true);
  page.callback(id, 1, '"3g"', true);
  assert.deepEqual(seen, ['3g']);
  assert.equal(page.console.lines.error.length, 1);
});

test('onChange wants a function', () => {
  const page = loadPage();
  assert.throws(() => page.pelmora.connection.onChange('nope'), (e) => e.name === 'TypeError');
  assert.deepEqual(entries(page), []);
});

test('a failed watch rejects the waiting calls and the next call opens a new one', async () => {
  const page = loadPage();
  const { connection } = page.pelmora;
  const pending = connection.getType();
  const [[id]] = entries(page);
  page.callback(id, 9, '"unavailable"', true);
  await assert.rejects(pending, (e) => e.service === 'NetworkStatus' && e.action === 'getConnectionInfo' && e.status === 9);
  assert.equal(page.callback(id, 1, '"wifi"', true), '', 'the failed callback is forgotten');
  assert.equal(connection.type, null);

  const retry = connection.getType();
  const [[again]] = entries(page);
  assert.notEqual(again, id);
  page.callback(again, 1, '"cellular"', true);
  assert.equal(await retry, 'cellular');
});

test('connection type constants', () => {
  const page = loadPage();
  const { types } = page.pelmora.connection;
  assert.deepEqual({ ...types }, {
    NONE: 'none', WIFI: 'wifi', ETHERNET: 'ethernet', CELL_2G: '2g', CELL_3G: '3g', CELL_4G: '4g', CELL: 'cellular', UNKNOWN: 'unknown',
  });
  assert.ok(Object.isFrozen(types));
});

test('a final answer without keep-callback ends the watch; the next call asks again', async () => {
  const page = loadPage();
  const { connection } = page.pelmora;
  const first = connection.getType();
  const [[id]] = entries(page);
  page.callback(id, 1, '"wifi"', false);
  assert.equal(await first, 'wifi');
  const second = connection.getType();
  const batch = entries(page);
  assert.equal(batch.length, 1);
  page.callback(batch[0][0], 1, '"2g"', true);
  assert.equal(await second, '2g');
  await settle();
});
