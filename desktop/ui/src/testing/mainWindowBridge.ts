// The fake native side as the main window's page sees it: its label, a window that never changes, and links that
// open nowhere. Put in place of the bridge with
//   vi.mock('<path to>/bridge', () => import('<path to>/testing/mainWindowBridge'));

import { vi } from 'vitest';
import { stillWindow } from './fakeBridge';

export * from './fakeBridge';

export const windowLabel = () => 'main';
export const openUrl = vi.fn(async () => {});
export const currentWindow = stillWindow('main');
