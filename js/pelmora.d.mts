// Type declarations for pelmora.mjs, the page library as an ES module. The global declarations
// of pelmora.d.ts (window.pelmora, the service types) come with it.
/// <reference path="./pelmora.d.ts" />

declare const pelmoraModule: Pelmora;
export default pelmoraModule;

export declare const exec: Pelmora['exec'];
export declare const callbackStatus: Pelmora['callbackStatus'];
export declare const PelmoraError: Pelmora['PelmoraError'];
export declare const onDeviceReady: Pelmora['onDeviceReady'];
export declare const ready: Pelmora['ready'];
export declare const app: Pelmora['app'];
export declare const device: Pelmora['device'];
export declare const connection: Pelmora['connection'];
export declare const file: Pelmora['file'];
export declare const zip: Pelmora['zip'];
export declare const barcode: Pelmora['barcode'];
export declare const photos: Pelmora['photos'];
export declare const transfer: Pelmora['transfer'];
