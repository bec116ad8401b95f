// The photo library card: the newest pictures of the user's Pictures and Videos folders, a
// chooser for one more, and the URLs the app was asked to open (myscheme://... links).
(function () {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const say = (text) => { $('photos-status').textContent = text; };

  function tile(entry, info) {
    const item = document.createElement('li');
    if (info.type.startsWith('image/')) {
      const image = Object.assign(document.createElement('img'), { src: entry.toURL(), alt: info.name, width: 96 });
      item.append(image);
    } else {
      item.append(Object.assign(document.createElement('span'), { textContent: `▶ ${info.name}` }));
    }
    item.title = `${info.name}, ${info.size} bytes, ${new Date(info.lastModifiedDate).toLocaleString()}`;
    return item;
  }

  async function showNewest() {
    const entries = await pelmora.photos.list({ limit: 6 });
    const list = $('photos-list');
    list.replaceChildren();
    for (const entry of entries) list.append(tile(entry, await entry.file()));
    say(entries.length === 0 ? 'No pictures or videos in your Pictures and Videos folders.' : `${entries.length} newest shown.`);
  }

  async function pick() {
    const entry = await pelmora.photos.pick();
    if (!entry) return say('Nothing chosen.');
    const info = await entry.file();
    $('photos-list').prepend(tile(entry, info));
    say(`Chosen: ${info.name}`);
  }

  pelmora.app.onOpenURL((url) => {
    $('opened-urls').append(Object.assign(document.createElement('li'), { textContent: url }));
  });

  pelmora.onDeviceReady(() => {
    $('photos-newest').addEventListener('click', () => showNewest().catch((e) => say(String(e.message))));
    $('photos-pick').addEventListener('click', () => pick().catch((e) => say(String(e.message))));
  });
})();
