// A small file browser over pelmora.file: list, open, edit, create and delete the app's
// persistent files; pictures are shown straight from their plmfile: URL.
(function () {
  'use strict';
  const $ = (id) => document.getElementById(id);
  let current = null;   // the directory entry shown
  let open = null;      // the file entry being edited

  const status = (text, ok = true) => {
    $('status').textContent = text;
    $('status').className = ok ? 'ok' : 'fail';
  };
  const describe = (error) => (error && error.code !== undefined ? `file error ${error.code}` : String(error && error.message || error));

  async function show(directory) {
    current = directory;
    $('where').textContent = `${directory.filesystem.name}:${directory.fullPath}`;
    const entries = await directory.readEntries();
    entries.sort((a, b) => (a.isDirectory === b.isDirectory ? a.name.localeCompare(b.name) : a.isDirectory ? -1 : 1));
    const list = $('listing');
    list.replaceChildren();
    if (entries.length === 0) list.append(Object.assign(document.createElement('li'), { textContent: '(empty)' }));
    for (const entry of entries) {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.textContent = entry.isDirectory ? `${entry.name}/` : entry.name;
      button.addEventListener('click', () => (entry.isDirectory ? show(entry) : edit(entry)).catch((e) => status(describe(e), false)));
      item.append(button);
      list.append(item);
    }
  }

  async function edit(file) {
    open = file;
    $('editor').hidden = false;
    $('editing').textContent = file.name;
    const metadata = await file.getMetadata();
    $('details').textContent = `${metadata.size} bytes, changed ${new Date(metadata.modificationTime).toLocaleString()}`;
    const picture = /\.(png|jpe?g|gif|svg|webp)$/i.test(file.name);
    const archive = /\.zip$/i.test(file.name);
    $('unzip').hidden = !archive;
    $('preview').hidden = !picture;
    $('text').hidden = picture || archive;
    if (archive) {
      $('text').value = '';
    } else if (picture) {
      $('preview').src = file.toURL();
    } else {
      $('text').value = await file.readAsText();
    }
  }

  $('save').addEventListener('click', async () => {
    if (!open) return;
    try {
      const written = await open.write($('text').value);
      status(`Saved ${written} bytes to ${open.name}.`);
      await edit(open);
    } catch (error) {
      status(`Could not save: ${describe(error)}`, false);
    }
  });

  $('remove').addEventListener('click', async () => {
    if (!open) return;
    try {
      await open.remove();
      status(`Deleted ${open.name}.`);
      open = null;
      $('editor').hidden = true;
      await show(current);
    } catch (error) {
      status(`Could not delete: ${describe(error)}`, false);
    }
  });

  // Extracts the open archive into a folder of its name (without ".zip") beside it.
  $('unzip').addEventListener('click', async () => {
    if (!open) return;
    const archive = open;
    const folderName = archive.name.replace(/\.zip$/i, '') || 'unzipped';
    try {
      const folder = await current.getDirectory(folderName, { create: true });
      await pelmora.zip.unzip(archive, folder, {
        onProgress: ({ loaded, total }) => status(`Unzipping ${archive.name}: entry ${loaded + 1} of ${total}…`),
      });
      status(`Unzipped ${archive.name} into ${folderName}/.`);
      await show(current);
    } catch (error) {
      status(`Could not unzip: ${describe(error)}`, false);
    }
  });

  $('up').addEventListener('click', async () => {
    if (current && current.fullPath !== '/') await show(await current.getParent());
  });

  $('new-folder').addEventListener('click', async () => {
    const name = prompt('Folder name');
    if (!name) return;
    try {
      await current.getDirectory(name, { create: true, exclusive: true });
      await show(current);
    } catch (error) {
      status(`Could not create the folder: ${describe(error)}`, false);
    }
  });

  $('new-file').addEventListener('click', async () => {
    const name = prompt('Note name', `note-${Date.now()}.txt`);
    if (!name) return;
    try {
      const file = await current.getFile(name, { create: true, exclusive: true });
      await file.write(`Written by the showcase on ${new Date().toLocaleString()}.\n`);
      await show(current);
      await edit(file);
    } catch (error) {
      status(`Could not create the note: ${describe(error)}`, false);
    }
  });

  pelmora.onDeviceReady(async () => {
    try {
      const fileSystem = await pelmora.file.requestFileSystem(pelmora.file.PERSISTENT);
      const welcome = await fileSystem.root.getFile('welcome.txt', { create: true });
      if ((await welcome.getMetadata()).size === 0) await welcome.write('Edit me, then press Save.\n');
      await show(fileSystem.root);
    } catch (error) {
      status(`The file service is not available: ${describe(error)}`, false);
    }
  });
})();
