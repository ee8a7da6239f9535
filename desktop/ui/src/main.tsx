// The entry of every window's page. The page's settings come first: the origin's local storage is not kept from
// run to run (another port, a second instance), so the program's copy of them is laid into it before any module
// that reads them is even loaded; then the page boots (boot/start.tsx).

import { bootMark } from './boot/trace';
import { loadStorageMirror } from './common/storageMirror';

bootMark('main:module');
void loadStorageMirror()
  .then(() => import('./boot/start'))
  .then(({ boot }) => boot());
