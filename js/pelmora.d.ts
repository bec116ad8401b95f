// Type declarations for pelmora.js, the page side of the Pelmora bridge.
// The library is a plain script that defines the global `pelmora`; these declarations are global too.

/** Result statuses as the host sends them. */
interface PelmoraCallbackStatus {
  readonly NoResult: 0;
  readonly OK: 1;
  readonly ClassNotFound: 2;
  readonly IllegalAccess: 3;
  readonly InstantiationError: 4;
  readonly MalformedURL: 5;
  readonly IOError: 6;
  readonly InvalidAction: 7;
  readonly JSONError: 8;
  readonly Error: 9;
}

/** What a callback learns about the result besides its message. */
interface PelmoraResultInfo {
  /** The result status (see pelmora.callbackStatus). */
  status: number;
  /** True when more results follow for the same call (progress). */
  keepCallback: boolean;
  callbackId: string;
}

/**
 * A result message after decoding: byte buffers arrive as ArrayBuffer, a multi-part message as the
 * array of its parts; everything else as the JSON value the service sent.
 */
type PelmoraMessage = any;

type PelmoraSuccess = (message: PelmoraMessage, info: PelmoraResultInfo) => void;
type PelmoraFailure = (message: PelmoraMessage, info: PelmoraResultInfo) => void;

/** Arguments of a call: JSON values, and at the top level also byte buffers. */
type PelmoraArgument = ArrayBuffer | ArrayBufferView | string | number | boolean | null | undefined | object;

type PelmoraNudgeMode = 'auto' | 'iframe' | 'message';

interface PelmoraExec {
  /**
   * Calls `action` of the native `service`. `success` receives results with status OK or NoResult,
   * `fail` every other status. Returns the callback identifier (also when no callback is given; such
   * a call registers nothing). Throws TypeError on bad input.
   */
  (success: PelmoraSuccess | null | undefined, fail: PelmoraFailure | null | undefined,
   service: string, action: string, args?: PelmoraArgument[]): string;

  /**
   * Promise form: resolves with the final success message; progress results (status OK with
   * keep-callback) go to onProgress; failures reject with a PelmoraError.
   */
  promise<T = PelmoraMessage, P = PelmoraMessage>(service: string, action: string, args?: PelmoraArgument[],
    onProgress?: (progress: P) => void): Promise<T>;

  /** 'auto' (default): the pelmoraNudge message handler when present, else the hidden frame. */
  setNudgeMode(mode: PelmoraNudgeMode): void;
  nudgeMode(): PelmoraNudgeMode;

  /** Host side: the queued calls as a JSON array text, or "" when none is queued. */
  nativeFetchMessages(): string;
  /** Host side: delivers one result; answers the calls queued meanwhile (JSON text or ""). */
  nativeCallback(callbackId: string, status: number, message: unknown, keepCallback: 0 | 1 | boolean, unused?: number): string;
  /**
   * Host side: delivers the results of one pass in order, each as nativeCallback's arguments;
   * answers the calls their callbacks queued as a JSON array of batch texts ("[]" when none).
   */
  nativeResults(results: [callbackId: string, status: number, message: unknown, keepCallback: 0 | 1 | boolean, unused?: number][]): string;
  /** Host side: runs fn, then answers the calls queued meanwhile (JSON text or ""). */
  nativeEvalAndFetch(fn: () => void): string;
}

interface PelmoraBase64 {
  /** Base64 (standard alphabet, "=" padding) of the bytes of a buffer or view. */
  encode(bytes: ArrayBuffer | ArrayBufferView): string;
  /** Decodes Base64 text into a new ArrayBuffer; throws on text that is not Base64. */
  decode(text: string): ArrayBuffer;
}

/** A failed native call. */
interface PelmoraError extends Error {
  readonly name: 'PelmoraError';
  /** Readable text, e.g. "File.getFile failed (IOError): NOT_FOUND_ERR (1)". */
  message: string;
  /** The result status (2 ClassNotFound, 7 InvalidAction, 9 Error, ...) and its name. */
  status: number;
  statusName: string;
  service: string;
  action: string;
  /** The number the service gave: a number message, or message.code. */
  code?: number | unknown;
  /** The name of `code` where the service names its codes (the file error names). */
  codeName?: string;
  /** The message exactly as the service sent it (a text, a number, an object such as {code: 1}). */
  nativeMessage: unknown;
}

interface PelmoraErrorConstructor {
  new (service: string, action: string, status: number, message: unknown): PelmoraError;
  readonly prototype: PelmoraError;
}

// ----- Service wrappers ------------------------------------------------------------------------

interface PelmoraApp {
  /** Ends the application with exit status `code` (default 0), logging `text`. Normally never settles. */
  exit(code?: number, text?: string): Promise<unknown>;
  /** Resolves true when the host runs the page's own tests (`pelmora run --self-test`). */
  isSelfTest(): Promise<boolean>;
  /**
   * Calls `callback(url)` with each URL the application is asked to open, beside the page's
   * global `handleOpenURL`; a URL that started the application arrives after deviceready.
   * Returns a function that stops the callback.
   */
  onOpenURL(callback: (url: string) => void): () => void;
}

interface PelmoraDeviceInfo {
  /** The device's maker as the platform names it, or "unknown". */
  manufacturer: string;
  /** The hardware model (or the machine architecture when the system names no model). */
  model: string;
  /** The operating system, "Linux". */
  platform: string;
  /** The operating system's version. */
  version: string;
  /** An identifier of this application installation, stable for its life. */
  uuid: string;
  /** The framework version, "4.0.1". */
  pelmora: string;
  /** True on a virtual machine, an emulator or in a container. */
  isVirtual: boolean;
}

interface PelmoraDevice {
  /** Resolves with the device properties; asked once, shared afterwards. */
  getInfo(): Promise<Readonly<PelmoraDeviceInfo>>;
}

type PelmoraBarcodeFormat =
  'QR_CODE' | 'DATA_MATRIX' | 'UPC_E' | 'UPC_A' | 'EAN_8' | 'EAN_13' | 'CODE_128' | 'CODE_39' | 'ITF';

interface PelmoraScanResult {
  /** The decoded text; "" when cancelled. */
  readonly text: string;
  /** The symbology; "" when cancelled. */
  readonly format: PelmoraBarcodeFormat | '';
  /** 1 when the user cancelled or flipped the camera, else 0. */
  readonly cancelled: 0 | 1;
}

interface PelmoraEncodeResult {
  readonly format: 'QR_CODE';
  /** Absolute path of the 300 × 300 JPEG in the app's temporary folder (replaced by each encoding). */
  readonly file: string;
}

interface PelmoraBarcode {
  readonly formats: readonly PelmoraBarcodeFormat[];
  /** Scans with the camera; `overlay` names www/<overlay>.ui to show instead of the built-in overlay. */
  scan(options?: { overlay?: string }): Promise<PelmoraScanResult>;
  /** Draws `text` as a QR code JPEG. */
  encode(text: string): Promise<PelmoraEncodeResult>;
}

type PelmoraConnectionType = 'none' | 'wifi' | 'ethernet' | '2g' | '3g' | '4g' | 'cellular' | 'unknown';

interface PelmoraConnectionTypes {
  readonly NONE: 'none';
  readonly WIFI: 'wifi';
  /** A wired link (Linux tells it from Wi-Fi). */
  readonly ETHERNET: 'ethernet';
  readonly CELL_2G: '2g';
  readonly CELL_3G: '3g';
  readonly CELL_4G: '4g';
  readonly CELL: 'cellular';
  readonly UNKNOWN: 'unknown';
}

interface PelmoraConnection {
  readonly types: PelmoraConnectionTypes;
  /** The last type the host reported, or null before its first answer. */
  readonly type: PelmoraConnectionType | null;
  /** Resolves with the current connection type. */
  getType(): Promise<PelmoraConnectionType>;
  /** Calls fn on every change of the type; returns a function that stops the calls. */
  onChange(fn: (type: PelmoraConnectionType, previous: PelmoraConnectionType) => void): () => void;
}

/** The file error codes that failures of the File service carry (PelmoraError.code). */
interface PelmoraFileErrorCodes {
  readonly NOT_FOUND_ERR: 1;
  readonly SECURITY_ERR: 2;
  readonly ABORT_ERR: 3;
  readonly NOT_READABLE_ERR: 4;
  readonly ENCODING_ERR: 5;
  readonly NO_MODIFICATION_ALLOWED_ERR: 6;
  readonly INVALID_STATE_ERR: 7;
  readonly SYNTAX_ERR: 8;
  readonly INVALID_MODIFICATION_ERR: 9;
  readonly QUOTA_EXCEEDED_ERR: 10;
  readonly TYPE_MISMATCH_ERR: 11;
  readonly PATH_EXISTS_ERR: 12;
}

/** A failure of the File service: `code` is the file error code, `codeName` its name. */
interface PelmoraFileError extends PelmoraError {
  code: number;
  codeName: keyof PelmoraFileErrorCodes | 'UNKNOWN_ERR';
}

interface PelmoraFileSystem {
  /** The registry name: "temporary", "persistent", "assets-library", "documents", "cache", "root", ... */
  readonly name: string;
  readonly root: PelmoraDirectoryEntry;
}

interface PelmoraMetadata {
  size: number;
  /** null when the platform reports no date. */
  modificationTime: Date | null;
}

/** What file() resolves with. */
interface PelmoraFileInfo {
  name: string;
  fullPath: string;
  /** The MIME type ("" for local files). */
  type: string;
  size: number;
  /** Milliseconds since 1970; absent when unknown. */
  lastModifiedDate?: number;
}

interface PelmoraGetOptions {
  /** Make the item when it does not exist. */
  create?: boolean;
  /** With create: fail with PATH_EXISTS_ERR when it exists. */
  exclusive?: boolean;
}

interface PelmoraEntry {
  readonly isFile: boolean;
  readonly isDirectory: boolean;
  /** The last component of the full path. */
  readonly name: string;
  /** The path inside its file system; a directory's ends in "/". */
  readonly fullPath: string;
  readonly filesystem: PelmoraFileSystem;
  /** The platform URL ("file:///..."), or null when the host has not told it. */
  readonly nativeURL: string | null;
  /**
   * "plmfile://localhost/<file system><full path>": for the File service and as a resource URL
   * of the app's page (img, fetch with Range, video, audio).
   */
  toURL(): string;
  toInternalURL(): string;
  toNativeURL(): string | null;
  getMetadata(): Promise<PelmoraMetadata>;
  setMetadata(metadata: { [key: string]: number | boolean }): Promise<void>;
  setExcludedFromBackup(excluded: boolean): Promise<void>;
  getParent(): Promise<PelmoraDirectoryEntry>;
  moveTo(parent: PelmoraDirectoryEntry, newName?: string): Promise<PelmoraFileEntry | PelmoraDirectoryEntry>;
  copyTo(parent: PelmoraDirectoryEntry, newName?: string): Promise<PelmoraFileEntry | PelmoraDirectoryEntry>;
  /** A directory must be empty. */
  remove(): Promise<void>;
  /** The local path of the item. */
  localPath(): Promise<string>;
}

interface PelmoraDirectoryReader {
  /** The first call resolves with every entry, later calls with []. */
  readEntries(): Promise<Array<PelmoraFileEntry | PelmoraDirectoryEntry>>;
}

interface PelmoraDirectoryEntry extends PelmoraEntry {
  readonly isFile: false;
  readonly isDirectory: true;
  getFile(path: string, options?: PelmoraGetOptions): Promise<PelmoraFileEntry>;
  getDirectory(path: string, options?: PelmoraGetOptions): Promise<PelmoraDirectoryEntry>;
  readEntries(): Promise<Array<PelmoraFileEntry | PelmoraDirectoryEntry>>;
  createReader(): PelmoraDirectoryReader;
  removeRecursively(): Promise<void>;
}

interface PelmoraFileEntry extends PelmoraEntry {
  readonly isFile: true;
  readonly isDirectory: false;
  file(): Promise<Readonly<PelmoraFileInfo>>;
  /** Bytes [start, end) (default: the whole file) as UTF-8 text; encoding must be "UTF-8". */
  readAsText(encoding?: string, start?: number, end?: number): Promise<string>;
  /** "data:<MIME type>;base64,...". */
  readAsDataURL(start?: number, end?: number): Promise<string>;
  readAsArrayBuffer(start?: number, end?: number): Promise<ArrayBuffer>;
  /** One character per byte, codes 0 to 255. */
  readAsBinaryString(start?: number, end?: number): Promise<string>;
  /** Replaces everything from `position` (default 0) on; resolves with the bytes written. */
  write(data: string | ArrayBuffer | ArrayBufferView | Blob, position?: number): Promise<number>;
  /** Resolves with the new length. */
  truncate(size: number): Promise<number>;
}

interface PelmoraFile {
  /** Registry index of the "temporary" file system. */
  readonly TEMPORARY: 0;
  /** Registry index of the "persistent" file system. */
  readonly PERSISTENT: 1;
  readonly errorCodes: PelmoraFileErrorCodes;
  readonly FileSystem: Function;
  readonly Entry: Function;
  readonly DirectoryEntry: Function;
  readonly FileEntry: Function;
  /** Rejects with QUOTA_EXCEEDED_ERR when `size` is more than the free space. */
  requestFileSystem(type: number, size?: number): Promise<PelmoraFileSystem>;
  requestAllFileSystems(): Promise<PelmoraFileSystem[]>;
  /** A "plmfile:", "assets-library:" or "file:" URL. */
  resolveLocalFileSystemURL(url: string): Promise<PelmoraFileEntry | PelmoraDirectoryEntry>;
  requestAllPaths(): Promise<Readonly<{
    applicationDirectory: string;
    applicationStorageDirectory: string;
    dataDirectory: string;
    syncedDataDirectory: string;
    documentsDirectory: string;
    cacheDirectory: string;
    tempDirectory: string;
  }>>;
  getFreeDiskSpace(): Promise<number>;
  /** `path` is a local path, not a URL. */
  testFileExists(path: string): Promise<boolean>;
  testDirectoryExists(path: string): Promise<boolean>;
}

interface PelmoraTransferErrorCodes {
  readonly FILE_NOT_FOUND_ERR: 1;
  readonly INVALID_URL_ERR: 2;
  readonly CONNECTION_ERR: 3;
  readonly ABORT_ERR: 4;
  readonly NOT_MODIFIED_ERR: 5;
}

/** A progress result of a transfer. */
interface PelmoraTransferProgress {
  readonly lengthComputable: boolean;
  readonly loaded: number;
  /** -1 when the length is not known. */
  readonly total: number;
}

/** The message of a failed transfer (PelmoraError.nativeMessage); its code is also PelmoraError.code. */
interface PelmoraTransferError {
  code: 1 | 2 | 3 | 4 | 5;
  source?: string;
  target?: string;
  http_status?: number;
  body?: string;
  /** True when "body" is only the first 1 MiB (or the part before a broken-off character) of the response. */ bodyTruncated?: true;
}

interface PelmoraTransferOptions {
  /** Called with each progress result. */
  onProgress?: (progress: PelmoraTransferProgress) => void;
  /** Aborting it aborts the transfer; the Promise then rejects with code 4 (ABORT_ERR). */
  signal?: AbortSignal;
  /** Accept any server certificate, for this transfer only. */
  trustAllHosts?: boolean;
  /** Extra request header fields; a list value becomes one comma-joined field. */
  headers?: Record<string, string | number | boolean | null | Array<string | number | boolean>>;
  /** The transfer's id for pelmora.transfer.abort(id); one is made up when missing. */
  id?: string;
}

interface PelmoraUploadOptions extends PelmoraTransferOptions {
  /** The form field of the file part (default "file"). */
  fileKey?: string;
  /** The file name announced in the file part (default "image.jpg"). */
  fileName?: string;
  /** The file part's type (default "image/jpeg"). */
  mimeType?: string;
  /** Form fields sent before the file; "__cookie" becomes the Cookie header instead. */
  params?: Record<string, string | number | boolean | null>;
  chunkedMode?: boolean;
  /** Default "POST". */
  httpMethod?: string;
}

interface PelmoraUploadResult {
  responseCode: number;
  /** Body bytes sent plus response body bytes received. */
  bytesSent: number;
  /** The response body as text, when it could be decoded. */
  response?: string;
  /** True when "response" is only the first 1 MiB of the response body, cut on a character boundary. */ responseTruncated?: true;
  headers?: Record<string, string>;
}

interface PelmoraTransfer {
  readonly errorCodes: PelmoraTransferErrorCodes;
  /**
   * Uploads a "plmfile:" or "file:" URL, an absolute path or a base64 "data:" URL to `url`: a
   * multipart form body, or the bytes alone when `headers` name a "Content-Type".
   */
  upload(source: string, url: string, options?: PelmoraUploadOptions): Promise<PelmoraUploadResult>;
  /**
   * Downloads `url` into `target` (a "plmfile:" or "file:" URL, or an absolute path). A file
   * already at the target is replaced only when the download succeeds.
   */
  download(url: string, target: string, options?: PelmoraTransferOptions): Promise<PelmoraFileEntry>;
  /** Aborts the transfer started with `id` (nothing happens for an unknown id). */
  abort(id: string): void;
}

/** Progress of an extraction: the index of the entry about to be extracted and the entry count. */
interface PelmoraUnzipProgress {
  loaded: number;
  total: number;
}

interface PelmoraUnzipOptions {
  /** Called before each entry of the archive (not for entries of archives inside it). */
  onProgress?: (progress: PelmoraUnzipProgress) => void;
}

/** Something that names a file or folder: a "plmfile:" or "file:" URL text, or an entry. */
type PelmoraZipLocation = string | { toURL(): string };

interface PelmoraZip {
  /**
   * Extracts the archive into the destination folder (made when missing). Rejects with a
   * PelmoraError whose nativeMessage is "Error occurred during unzipping", or a TypeError for bad
   * arguments.
   */
  unzip(archiveUrl: PelmoraZipLocation, destinationUrl: PelmoraZipLocation, options?: PelmoraUnzipOptions): Promise<void>;
}

interface PelmoraPhotos {
  /**
   * File entries of the photo library's pictures and videos, newest first: `offset` (default 0)
   * skipped, at most `limit` (default all). Their nativeURL is the assets-library URL.
   */
  list(options?: { limit?: number | null; offset?: number }): Promise<PelmoraFileEntry[]>;
  /** The user's choice of a picture or video, or null when cancelled. */
  pick(): Promise<PelmoraFileEntry | null>;
}

// ----- end of service wrappers -----------------------------------------------------------------

interface Pelmora {
  require(id: 'pelmora/exec'): PelmoraExec;
  require(id: 'pelmora/base64'): PelmoraBase64;
  require(id: 'pelmora'): Pelmora;
  require(id: string): unknown;

  /**
   * Registers a module: `factory` runs on the first require with (require, exports, module) and the
   * module is its return value, or module.exports; a value that is not a function is the module.
   */
  define(id: string, factory: ((require: (id: string) => unknown, exports: any, module: { id: string; exports: any }) => unknown) | object | string | number | boolean): void;

  readonly exec: PelmoraExec;
  readonly callbackStatus: PelmoraCallbackStatus;
  /** The name of a status ("IOError"), or "status N" for an unknown one. */
  statusName(status: number): string;
  readonly PelmoraError: PelmoraErrorConstructor;

  /** Dispatches a document event synchronously, with the properties of `data` copied onto it. */
  fireDocumentEvent(type: string, data?: object | null, bNoDetach?: boolean): void;

  /** Runs fn on deviceready; after it has fired, on a later turn. */
  onDeviceReady(fn: (event: Event) => void): void;
  /** Resolves when deviceready fires. */
  readonly ready: Promise<void>;
  /** For service wrappers, while the page loads: deviceready waits until `promise` settles. */
  delayDeviceReady(promise: PromiseLike<unknown> | unknown, label?: string): void;

  // Service wrappers
  app: PelmoraApp;
  device: PelmoraDevice;
  connection: PelmoraConnection;
  file: PelmoraFile;
  zip: PelmoraZip;
  barcode: PelmoraBarcode;
  photos: PelmoraPhotos;
  transfer: PelmoraTransfer;
}

declare var pelmora: Pelmora;

interface Window {
  pelmora: Pelmora;
}

interface DocumentEventMap {
  /** Fired once when the bridge is ready; sticky (late listeners still run). */
  deviceready: Event;
  /** The application has entered the background (its listeners run before the host goes on). */
  pause: Event;
  /** The application is about to enter the foreground. */
  resume: Event;
  /** The application is about to stop being active. */
  resign: Event;
  /** The application became active. */
  active: Event;
}

interface Window {
  /**
   * When the page defines it, called with each URL the application is asked to open (after
   * deviceready); pelmora.app.onOpenURL is the same without a global.
   */
  handleOpenURL?: (url: string) => void;
}

interface DocumentEventMap {
  /** A URL the application is asked to open, in the event's `url` (see pelmora.app.onOpenURL). */
  openurl: Event & { url: string };
}
