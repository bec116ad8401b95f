// Page side of the file service's end-to-end tests: scenarios over pelmora.file, fetch() and
// <img> of plmfile URLs. Each scenario runs as fileE2E.run(key, ...) and leaves its outcome in
// e2e.results[key] ({done, value} or {done, error}), which the native side reads.
(function () {
  'use strict';
  const file = pelmora.file;

  // What a rejection carried, in a form that survives JSON.stringify.
  function errorRecord(error) {
    if (error === null || typeof error !== 'object') return { thrown: String(error) };
    return {
      name: error.name,
      code: error.code === undefined ? null : error.code,
      codeName: error.codeName === undefined ? null : error.codeName,
      status: error.status === undefined ? null : error.status,
      statusName: error.statusName === undefined ? null : error.statusName,
      message: typeof error.message === 'number' ? error.message : String(error.message),
      nativeMessage: error.nativeMessage === undefined ? null : error.nativeMessage,
    };
  }

  function entryRecord(entry) {
    return {
      isFile: entry.isFile,
      isDirectory: entry.isDirectory,
      name: entry.name,
      fullPath: entry.fullPath,
      filesystem: entry.filesystem.name,
      nativeURL: entry.nativeURL,
      url: entry.toURL(),
      kind: entry instanceof file.FileEntry ? 'file' : entry instanceof file.DirectoryEntry ? 'directory' : 'other',
    };
  }

  // {ok: value} or {error: errorRecord}, never a rejection.
  function outcome(promise, map) {
    return Promise.resolve(promise).then(
      (value) => ({ ok: map ? map(value) : value === undefined ? null : value }),
      (error) => ({ error: errorRecord(error) }));
  }

  function bytesToBase64(bytes) {
    let binary = '';
    for (let i = 0; i < bytes.length; i++) binary += String.fromCharCode(bytes[i]);
    return btoa(binary);
  }

  function utf8Base64(text) {
    return bytesToBase64(new TextEncoder().encode(text));
  }

  function run(key, scenario) {
    const r = (e2e.results[key] = { done: false });
    Promise.resolve()
      .then(scenario)
      .then(
        (value) => {
          r.value = value;
          r.done = true;
        },
        (error) => {
          r.error = errorRecord(error);
          r.stack = error && error.stack ? String(error.stack) : null;
          r.done = true;
        });
  }

  function persistent() {
    return file.requestFileSystem(file.PERSISTENT, 0);
  }

  // Every operation of the page API once, in the order an app would use them.
  async function roundTrip() {
    const steps = {};
    const fs = await persistent();
    steps.fileSystem = { name: fs.name, root: entryRecord(fs.root) };
    const root = fs.root;

    const docs = await root.getDirectory('docs', { create: true });
    steps.docs = entryRecord(docs);
    const note = await docs.getFile('note.txt', { create: true });
    steps.note = entryRecord(note);

    const text = 'héllo wörld ✓';
    steps.textLength = new TextEncoder().encode(text).length;
    steps.writeText = await note.write(text);
    steps.readText = await note.readAsText();
    steps.readTextUpperEncoding = await note.readAsText('utf-8');
    steps.readTextRange = await note.readAsText('UTF-8', 0, 5);
    steps.dataURL = await note.readAsDataURL();
    steps.expectedDataURL = 'data:text/plain;base64,' + utf8Base64(text);

    const bytes = new Uint8Array(256);
    for (let i = 0; i < 256; i++) bytes[i] = i;
    const bin = await docs.getFile('bytes.bin', { create: true });
    steps.writeBytes = await bin.write(bytes.buffer);
    const buffer = await bin.readAsArrayBuffer();
    steps.arrayBufferIsArrayBuffer = buffer instanceof ArrayBuffer;
    steps.arrayBufferBytes = Array.from(new Uint8Array(buffer));
    const slice = await bin.readAsArrayBuffer(250, 256);
    steps.arrayBufferSlice = Array.from(new Uint8Array(slice));
    const binary = await bin.readAsBinaryString();
    steps.binaryStringCodes = Array.from(binary, (c) => c.charCodeAt(0));
    // A typed array view writes just its own bytes.
    const view = new Uint8Array(bytes.buffer, 10, 4);
    const part = await docs.getFile('part.bin', { create: true });
    steps.writeView = await part.write(view);
    steps.viewBytes = Array.from(new Uint8Array(await part.readAsArrayBuffer()));
    // A Blob is written by its bytes.
    const blobFile = await docs.getFile('blob.txt', { create: true });
    steps.writeBlob = await blobFile.write(new Blob(['from a blob']));
    steps.blobText = await blobFile.readAsText();

    const patched = await docs.getFile('patch.txt', { create: true });
    await patched.write('abcdef');
    steps.writeAtPosition = await patched.write('XY', 2);
    steps.patchedText = await patched.readAsText();
    steps.truncate = await patched.truncate(3);
    steps.truncatedText = await patched.readAsText();

    const metadata = await note.getMetadata();
    steps.metadata = {
      size: metadata.size,
      modificationIsDate: metadata.modificationTime instanceof Date,
      modifiedMsAgo: Date.now() - metadata.modificationTime.getTime(),
    };
    steps.fileRecord = await note.file();
    steps.parent = entryRecord(await note.getParent());

    const copy = await note.copyTo(root, 'copy.txt');
    steps.copy = entryRecord(copy);
    steps.copyText = await copy.readAsText();
    const moved = await copy.moveTo(docs, 'moved.txt');
    steps.moved = entryRecord(moved);
    steps.movedText = await moved.readAsText();
    steps.copyAfterMove = await outcome(root.getFile('copy.txt'));
    // Copied with its own name when none is given.
    const sub = await docs.getDirectory('sub', { create: true });
    steps.copyOwnName = entryRecord(await bin.copyTo(sub));

    const entries = await docs.readEntries();
    steps.entries = entries.map(entryRecord).sort((a, b) => (a.name < b.name ? -1 : 1));
    steps.readerFirst = (await docs.createReader().readEntries()).length;

    steps.resolved = entryRecord(await file.resolveLocalFileSystemURL(note.toURL()));
    steps.resolvedNative = entryRecord(await file.resolveLocalFileSystemURL(note.nativeURL));
    steps.localPath = await note.localPath();

    steps.removeFile = await outcome(moved.remove());
    steps.afterRemove = await outcome(docs.getFile('moved.txt'));
    steps.removeSub = await outcome(sub.removeRecursively());
    steps.afterRemoveSub = await outcome(docs.getDirectory('sub'));
    return steps;
  }

  // Failures, each with the file error code it carries.
  async function rejections() {
    const fs = await persistent();
    const root = fs.root;
    const existing = await root.getFile('existing.txt', { create: true });
    await existing.write('here');
    const folder = await root.getDirectory('folder', { create: true });
    await folder.getFile('inside.txt', { create: true });
    const result = {};
    result.missingFile = await outcome(root.getFile('missing.txt'));
    result.missingDirectory = await outcome(root.getDirectory('missing'));
    result.exclusiveExisting = await outcome(root.getFile('existing.txt', { create: true, exclusive: true }));
    result.fileAsDirectory = await outcome(root.getDirectory('existing.txt'));
    result.traversalName = await outcome(root.getFile('../../x', { create: true }), entryRecord);
    result.traversalDirectory = await outcome(root.getDirectory('a/../../../y', { create: true }), entryRecord);
    result.colonInName = await outcome(root.getFile('a:b', { create: true }), entryRecord);
    result.traversalResolveEscaped = await outcome(
      file.resolveLocalFileSystemURL('plmfile://localhost/persistent/%2E%2E/%2E%2E/secret.txt'), entryRecord);
    result.traversalResolveSlashEscaped = await outcome(
      file.resolveLocalFileSystemURL('plmfile://localhost/persistent/..%2F..%2Fsecret.txt'), entryRecord);
    result.traversalResolvePlain = await outcome(
      file.resolveLocalFileSystemURL('plmfile://localhost/persistent/../secret.txt'), entryRecord);
    result.unknownFileSystem = await outcome(file.resolveLocalFileSystemURL('plmfile://localhost/nosuch/x.txt'), entryRecord);
    result.resolveMissing = await outcome(file.resolveLocalFileSystemURL('plmfile://localhost/persistent/none.txt'));
    const ghost = new file.FileEntry({ isFile: true, isDirectory: false, name: 'ghost.txt', fullPath: '/ghost.txt',
      filesystemName: 'persistent', nativeURL: null }, fs);
    result.readMissing = await outcome(ghost.readAsText());
    result.readMissingBytes = await outcome(ghost.readAsArrayBuffer());
    result.metadataMissing = await outcome(ghost.getMetadata());
    const climbing = new file.FileEntry({ isFile: true, isDirectory: false, name: 'secret.txt',
      fullPath: '/../secret.txt', filesystemName: 'persistent', nativeURL: null }, fs);
    result.readClimbing = await outcome(climbing.readAsText());
    result.writeClimbing = await outcome(climbing.write('overwritten'));
    result.readOtherEncoding = await outcome(existing.readAsText('ISO-8859-1'));
    await root.getFile('other.txt', { create: true });
    result.copyOntoExisting = await outcome(existing.copyTo(root, 'other.txt'));
    result.copyOntoItself = await outcome(existing.copyTo(root, 'existing.txt'));
    result.copyWithColon = await outcome(existing.copyTo(root, 'c:d'), entryRecord);
    result.removeNonEmpty = await outcome(folder.remove());
    result.removeRoot = await outcome(root.remove());
    result.removeRootRecursively = await outcome(root.removeRecursively());
    result.unknownType = await outcome(file.requestFileSystem(99, 0));
    result.hugeQuota = await outcome(file.requestFileSystem(file.PERSISTENT, Number.MAX_SAFE_INTEGER));
    result.badArgument = await outcome(root.getFile(42));
    result.existingStillThere = await existing.readAsText();
    return result;
  }

  // fetch() of each URL: status, headers and body.
  async function fetchAll(urls) {
    const answers = [];
    for (const url of urls) {
      try {
        const response = await fetch(url);
        const body = await response.text();
        answers.push({
          url: url,
          responseURL: response.url,
          status: response.status,
          contentType: response.headers.get('Content-Type'),
          cacheControl: response.headers.get('Cache-Control'),
          body: body,
        });
      } catch (error) {
        answers.push({ url: url, error: String(error) });
      }
    }
    return answers;
  }

  // Each URL's status, body length and SHA-256 (hex), fetched with the `range` header if given.
  async function fetchDigests(requests) {
    const answers = [];
    for (const { url, range } of requests) {
      const response = await fetch(url, range ? { headers: { Range: range } } : {});
      const body = await response.arrayBuffer();
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', body));
      answers.push({
        status: response.status,
        length: body.byteLength,
        sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join(''),
      });
    }
    return answers;
  }

  // Writes `text` at `path` under the persistent root, making the folders on the way.
  async function writeText(path, text) {
    const fs = await persistent();
    const parts = path.split('/');
    let dir = fs.root;
    for (const part of parts.slice(0, -1)) dir = await dir.getDirectory(part, { create: true });
    const entry = await dir.getFile(parts[parts.length - 1], { create: true });
    await entry.write(text);
    return entryRecord(entry);
  }

  function canvasPNG(width, height) {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    context.fillStyle = '#c03020';
    context.fillRect(0, 0, width, height);
    context.fillStyle = '#20a040';
    context.fillRect(1, 1, 2, 2);
    return new Promise((resolve, reject) =>
      canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('no PNG'))), 'image/png'));
  }

  function loadImage(src) {
    return new Promise((resolve) => {
      const img = document.createElement('img');
      img.onload = () => resolve({ loaded: true, naturalWidth: img.naturalWidth, naturalHeight: img.naturalHeight });
      img.onerror = () => resolve({ loaded: false, naturalWidth: img.naturalWidth });
      img.src = src;
      document.body.appendChild(img);
    });
  }

  // A PNG made on a canvas, written through the API, then shown by an <img> of its plmfile URL.
  async function image(width, height) {
    const fs = await persistent();
    const dir = await fs.root.getDirectory('images', { create: true });
    const entry = await dir.getFile('pic.png', { create: true });
    const blob = await canvasPNG(width, height);
    const written = await entry.write(blob);
    const shown = await loadImage(entry.toURL());
    const missing = await loadImage('plmfile://localhost/persistent/images/none.png');
    const metadata = await entry.file();
    return { url: entry.toURL(), written: written, blobSize: blob.size, shown: shown, missing: missing,
      size: metadata.size, type: metadata.type };
  }

  // Reads `path` `rounds` times by readAsText and by fetch() of its URL while the native side
  // swaps it: how many reads gave `expected`, failed, or gave anything else.
  async function readWhileSwapped(path, expected, rounds) {
    const fs = await persistent();
    const url = fs.root.toURL() + path;
    const counts = { same: 0, failed: 0, other: 0, fetchedSame: 0, fetchFailed: 0, fetchedOther: 0 };
    for (let i = 0; i < rounds; ++i) {
      try {
        const entry = await file.resolveLocalFileSystemURL(url);
        const text = await entry.readAsText();
        if (text === expected) counts.same++; else counts.other++;
      } catch (error) {
        counts.failed++;
      }
      try {
        const response = await fetch(url);
        const body = await response.text();
        if (response.status !== 200) counts.fetchFailed++;
        else if (body === expected) counts.fetchedSame++;
        else counts.fetchedOther++;
      } catch (error) {
        counts.fetchFailed++;
      }
    }
    return counts;
  }

  window.fileE2E = { run, roundTrip, rejections, fetchAll, writeText, image, errorRecord, entryRecord,
    fetchDigests, readWhileSwapped };
})();
