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
  /** The native message exactly as the service sent it, e.g. a file error {code: 1}. */
  message: any;
  status: number;
  statusName: string;
  service: string;
  action: string;
  /** message.code, when the message is an object with a code. */
  code?: unknown;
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

type PelmoraConnectionType = 'none' | 'wifi' | '2g' | '3g' | '4g' | 'cellular' | 'unknown';

interface PelmoraConnectionTypes {
  readonly NONE: 'none';
  readonly WIFI: 'wifi';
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
