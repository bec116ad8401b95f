// The page library as an ES module from its npm package: the default export and every named one.
import pelmora, {
  app, barcode, callbackStatus, connection, device, exec, file, onDeviceReady, PelmoraError, photos, ready, transfer, zip,
} from 'pelmora';
import { callEveryService } from './every_service.js';

onDeviceReady(async () => {
  await ready;
  await callEveryService(pelmora);
  const parts: [PelmoraApp, PelmoraDevice, PelmoraConnection, PelmoraFile, PelmoraZip, PelmoraBarcode, PelmoraPhotos,
    PelmoraTransfer] = [app, device, connection, file, zip, barcode, photos, transfer];
  const status: 9 = callbackStatus.Error;
  const error: PelmoraError = new PelmoraError('Svc', 'go', status, 'no');
  const answer: unknown = await exec.promise('Svc', 'go', []);
  return [parts.length, error.statusName, answer];
});
