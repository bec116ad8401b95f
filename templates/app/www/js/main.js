// The app's entry module. `pelmora` is the global the page library defines (see pelmora.d.ts).
import { runSelfTest } from './selftest.js';

pelmora.onDeviceReady(async () => {
  const status = document.getElementById('status');
  if (status) status.textContent = 'Device ready.';
  // `pelmora run --self-test` runs the page's own tests and exits with their outcome.
  if (await pelmora.app.isSelfTest()) await runSelfTest();
});
