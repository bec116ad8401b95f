// The page library as a plain <script src="pelmora.js">: the global `pelmora`, window.pelmora,
// the document's events and the page's handleOpenURL.
import { callEveryService } from './every_service.js';

document.addEventListener('deviceready', async () => {
  const seen: string[] = await callEveryService(pelmora);
  await callEveryService(window.pelmora);
  seen.push(String(pelmora.callbackStatus.Error));
});
document.addEventListener('pause', (event: Event) => event.type);
document.addEventListener('openurl', (event) => event.url.length);
window.handleOpenURL = (url: string) => url.length;
