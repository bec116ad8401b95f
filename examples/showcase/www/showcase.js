// The showcase page: each service shows itself here as it lands.
(function () {
  'use strict';
  const $ = (id) => document.getElementById(id);

  pelmora.onDeviceReady(() => {
    $('ready').textContent = 'Device ready: the bridge is up.';
    $('ready').className = 'ok';
  });

  $('ping').addEventListener('click', async () => {
    const started = performance.now();
    try {
      const selfTest = await pelmora.app.isSelfTest();
      const ms = (performance.now() - started).toFixed(2);
      $('bridge-result').textContent = `The host answered (self-test mode: ${selfTest}) in ${ms} ms.`;
      $('bridge-result').className = 'ok';
    } catch (error) {
      $('bridge-result').textContent = `The host refused: ${error.message}`;
      $('bridge-result').className = 'fail';
    }
  });

  pelmora.onDeviceReady(async () => {
    try {
      const info = await pelmora.device.getInfo();
      const list = $('device-properties');
      for (const [key, value] of Object.entries(info)) {
        const term = document.createElement('dt');
        term.textContent = key;
        const detail = document.createElement('dd');
        detail.textContent = String(value);
        list.append(term, detail);
      }
    } catch (error) {
      $('device-properties').textContent = `Device properties are not available: ${error.message}`;
    }
    try {
      $('connection-type').textContent = await pelmora.connection.getType();
      pelmora.connection.onChange((type, previous) => {
        $('connection-type').textContent = type;
        const item = document.createElement('li');
        item.textContent = `${new Date().toLocaleTimeString()} ${previous} → ${type}`;
        $('connection-changes').appendChild(item);
      });
    } catch (error) {
      $('connection-type').textContent = `unavailable (${error.message})`;
    }
  });

  for (const name of ['resign', 'pause', 'resume', 'active']) {
    document.addEventListener(name, () => {
      const item = document.createElement('li');
      item.textContent = `${new Date().toLocaleTimeString()} ${name}`;
      $('events').appendChild(item);
    });
  }
})();
