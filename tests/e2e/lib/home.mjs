// The folders a program under test takes for the user's own (HOME and the XDG and Windows data folders), all inside
// `home`: nothing a test or bench starts writes into the real home of whoever runs it.

import { join } from 'node:path';

export const homeEnv = (home) => ({
  HOME: home,
  APPDATA: join(home, 'roaming'),
  LOCALAPPDATA: join(home, 'local'),
  XDG_CONFIG_HOME: join(home, 'config'),
  XDG_DATA_HOME: join(home, 'data'),
  XDG_CACHE_HOME: join(home, 'cache'),
});
