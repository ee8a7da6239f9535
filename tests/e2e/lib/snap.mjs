// Pictures for a person to look at: a page's screenshot under SCREENSHOT_DIR, when the run asks for them.

import { join } from 'node:path';

export const snap = (page, name, options = {}) =>
  process.env.SCREENSHOT_DIR ? page.screenshot({ path: join(process.env.SCREENSHOT_DIR, name), ...options }) : null;
