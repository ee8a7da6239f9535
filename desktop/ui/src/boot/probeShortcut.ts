// Ctrl+Alt+F9 opens the native probe window, for support sessions only ("tovix.probe" = "1", set by hand).

import { nativeProbeWindowOpen } from '../api/commands';
import { readProbeEnabled } from '../common/storage';
import { logFailure } from '../common/failures';

export function installProbeShortcut(target: Window = window): () => void {
  const listener = (event: KeyboardEvent) => {
    if (event.code === 'F9' && event.ctrlKey && event.altKey)
      void nativeProbeWindowOpen().catch(logFailure('[probe] opening the probe window'));
  };
  target.addEventListener('keydown', listener);
  return () => target.removeEventListener('keydown', listener);
}

// Only the main window offers it, and only while the key is set at boot.
export function installProbeShortcutFor(kind: string, target: Window = window): (() => void) | null {
  return kind === 'main' && readProbeEnabled() ? installProbeShortcut(target) : null;
}
