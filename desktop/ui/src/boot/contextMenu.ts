// The browser's context menu makes no sense in an application window; diagnostics can let it through again. The
// switch is read at every event so that it takes effect at once.

import { readContextMenuAllowed } from '../common/storage';

export function installContextMenuBlocker(target: Window = window): () => void {
  const listener = (event: Event) => {
    if (!readContextMenuAllowed()) event.preventDefault();
  };
  target.addEventListener('contextmenu', listener, { capture: true });
  return () => target.removeEventListener('contextmenu', listener, { capture: true });
}
