// Calls every service of the page library through the declared types, as an app would. It is
// only type-checked (tsc --strict --noEmit), never run: each line shows a use the declarations
// must accept, and each @ts-expect-error one they must refuse.

export async function callEveryService(p: Pelmora): Promise<string[]> {
  const seen: string[] = [];

  // The bridge itself.
  const id: string = p.exec((message, info) => seen.push(String(message) + info.callbackId), null, 'Svc', 'go',
    [new Uint8Array([1]), 'text', 1, true, null, { a: 1 }]);
  const greeting = await p.exec.promise<string, number>('Notes', 'greet', ['Ada'], (progress: number) => progress);
  p.exec.setNudgeMode('message');
  const mode: PelmoraNudgeMode = p.exec.nudgeMode();
  const ok: 1 = p.callbackStatus.OK;
  const name: string = p.statusName(p.callbackStatus.IOError);
  const base64 = p.require('pelmora/base64');
  const decoded: ArrayBuffer = base64.decode(base64.encode(new Uint8Array([1, 2])));
  p.define('my/module', (require, exports, module) => module.id);
  p.fireDocumentEvent('pause', { reason: 'test' });
  p.onDeviceReady((event: Event) => seen.push(event.type));
  await p.ready;
  p.delayDeviceReady(Promise.resolve(), 'sample');
  const error: PelmoraError = new p.PelmoraError('File', 'getFile', 6, 1);
  seen.push(id, greeting, mode, String(ok), name, String(decoded.byteLength), error.statusName, error.service);

  // App.
  const selfTest: boolean = await p.app.isSelfTest();
  const stop: () => void = p.app.onOpenURL((url: string) => seen.push(url));
  stop();
  if (!selfTest) await p.app.exit(0, 'done');

  // Device.
  const info = await p.device.getInfo();
  const virtual: boolean = info.isVirtual;
  seen.push(info.manufacturer, info.model, info.platform, info.version, info.uuid, info.pelmora, String(virtual));

  // NetworkStatus.
  const wired: PelmoraConnectionType = p.connection.types.ETHERNET;
  const type: PelmoraConnectionType = await p.connection.getType();
  const last: PelmoraConnectionType | null = p.connection.type;
  const unwatch = p.connection.onChange((now, previous) => seen.push(now, previous));
  unwatch();
  seen.push(wired, type, String(last));

  // File.
  const persistent: PelmoraFileSystem = await p.file.requestFileSystem(p.file.PERSISTENT, 1024);
  const everyFileSystem: PelmoraFileSystem[] = await p.file.requestAllFileSystems();
  const folder: PelmoraDirectoryEntry = await persistent.root.getDirectory('notes', { create: true });
  const entry: PelmoraFileEntry = await folder.getFile('a.txt', { create: true, exclusive: false });
  const written: number = await entry.write('text', 0);
  await entry.write(new Uint8Array([1, 2, 3]));
  await entry.write(new Blob(['blob']));
  const text: string = await entry.readAsText('UTF-8', 0, 2);
  const bytes: ArrayBuffer = await entry.readAsArrayBuffer();
  const dataURL: string = await entry.readAsDataURL();
  const binary: string = await entry.readAsBinaryString(0, 1);
  const length: number = await entry.truncate(1);
  const fileInfo = await entry.file();
  const metadata: PelmoraMetadata = await entry.getMetadata();
  await entry.setMetadata({ 'com.apple.MobileBackup': 1 });
  await entry.setExcludedFromBackup(true);
  const parent: PelmoraDirectoryEntry = await entry.getParent();
  const copy = await entry.copyTo(parent, 'b.txt');
  const moved = await copy.moveTo(parent);
  const listed = await folder.createReader().readEntries();
  const listedAgain = await folder.readEntries();
  const resolved = await p.file.resolveLocalFileSystemURL(entry.toURL());
  const paths = await p.file.requestAllPaths();
  const free: number = await p.file.getFreeDiskSpace();
  const exists: boolean = await p.file.testFileExists('/tmp/a');
  const isFolder: boolean = await p.file.testDirectoryExists('/tmp');
  const localPath: string = await entry.localPath();
  const nativeURL: string | null = entry.toNativeURL();
  await moved.remove();
  await folder.removeRecursively();
  try {
    await entry.file();
  } catch (failure) {
    const fileError = failure as PelmoraFileError;
    if (fileError.code === p.file.errorCodes.NOT_FOUND_ERR) seen.push(fileError.codeName);
  }
  seen.push(String(everyFileSystem.length), String(written), text, String(bytes.byteLength), dataURL, binary,
    String(length), fileInfo.name, fileInfo.type, String(fileInfo.size), String(metadata.modificationTime),
    String(listed.length + listedAgain.length), resolved.fullPath, paths.documentsDirectory, String(free),
    String(exists && isFolder), localPath, String(nativeURL), entry.toInternalURL(), entry.filesystem.name);

  // Zip.
  await p.zip.unzip(entry, folder.toURL(), { onProgress: ({ loaded, total }) => seen.push(`${loaded}/${total}`) });

  // BarcodeScanner.
  const formats: readonly PelmoraBarcodeFormat[] = p.barcode.formats;
  const scanned: PelmoraScanResult = await p.barcode.scan({ overlay: 'myoverlay' });
  const encoded: PelmoraEncodeResult = await p.barcode.encode('https://example.org/');
  if (scanned.cancelled === 0) seen.push(scanned.text, scanned.format);
  seen.push(String(formats.length), encoded.file, encoded.format);

  // Photos.
  const pictures: PelmoraFileEntry[] = await p.photos.list({ limit: 10, offset: 0 });
  const everyPicture: PelmoraFileEntry[] = await p.photos.list();
  const picked: PelmoraFileEntry | null = await p.photos.pick();
  seen.push(String(pictures.length + everyPicture.length), picked ? picked.name : 'none');

  // FileTransfer.
  const controller = new AbortController();
  const download: PelmoraFileEntry = await p.transfer.download('https://example.org/a', entry.toURL(), {
    onProgress: (progress: PelmoraTransferProgress) => seen.push(`${progress.loaded}/${progress.total}`),
    signal: controller.signal,
    headers: { Accept: 'text/plain', 'X-List': ['a', 1, true] },
    trustAllHosts: false,
    id: 'download-1',
  });
  const upload: PelmoraUploadResult = await p.transfer.upload(download.toURL(), 'https://example.org/upload', {
    fileKey: 'file', fileName: 'a.txt', mimeType: 'text/plain', params: { note: 'x', count: 1 },
    chunkedMode: true, httpMethod: 'PUT',
  });
  p.transfer.abort('download-1');
  try {
    await p.transfer.download('https://example.org/b', '/tmp/b');
  } catch (failure) {
    if (failure instanceof p.PelmoraError && failure.code === p.transfer.errorCodes.ABORT_ERR) {
      const detail = failure.nativeMessage as PelmoraTransferError;
      seen.push(String(detail.http_status), failure.message);
    }
  }
  seen.push(String(upload.responseCode), String(upload.bytesSent), upload.response ?? '');

  // Uses the declarations must refuse.
  // @ts-expect-error: not a service of the page library
  p.nothing;
  // @ts-expect-error: the limit is a number
  await p.photos.list({ limit: 'ten' });
  // @ts-expect-error: not a connection type
  const notAType: PelmoraConnectionType = 'bluetooth';
  // @ts-expect-error: encode takes a text
  await p.barcode.encode(42);
  // @ts-expect-error: unzip needs a destination
  await p.zip.unzip(entry);
  // @ts-expect-error: transfers take URL texts
  await p.transfer.upload(entry, 'https://example.org/');
  seen.push(notAType);
  return seen;
}
