// The page library as an ES module, for bundlers and <script type="module">:
//
//   import pelmora, { exec, app, file, transfer } from 'pelmora';
//
// It runs pelmora.js (which defines the global `pelmora` once per page, also when a plain
// <script src="pelmora.js"> loaded it first) and exports that same object.
import './pelmora.js';

const pelmora = globalThis.pelmora;
if (!pelmora) throw new Error('pelmora: the page library needs a page (window and document)');

export default pelmora;
export const exec = pelmora.exec;
export const callbackStatus = pelmora.callbackStatus;
export const PelmoraError = pelmora.PelmoraError;
export const onDeviceReady = (fn) => pelmora.onDeviceReady(fn);
export const ready = pelmora.ready;
export const app = pelmora.app;
export const device = pelmora.device;
export const connection = pelmora.connection;
export const file = pelmora.file;
export const zip = pelmora.zip;
export const barcode = pelmora.barcode;
export const photos = pelmora.photos;
export const transfer = pelmora.transfer;
