// The hidden diagnostics view: unlocked by five clicks on the product name within two seconds.

import { readDiagnosticsUnlocked, storageKeys, storageRemove, storageSet } from '../common/storage';
import { createStore, useStore } from './store';

export const diagnosticsUnlocked = createStore(readDiagnosticsUnlocked());

export function setDiagnosticsUnlocked(on: boolean): void {
  if (on) storageSet(storageKeys.diagnosticsUnlocked, '1');
  else storageRemove(storageKeys.diagnosticsUnlocked);
  diagnosticsUnlocked.set(on);
}

export const useDiagnosticsUnlocked = () => useStore(diagnosticsUnlocked);

// Returns the click handler; it answers true on the click that unlocks.
export function unlockCounter(now: () => number = Date.now): () => boolean {
  let clicks: number[] = [];
  return () => {
    if (diagnosticsUnlocked.get()) return false;
    const at = now();
    clicks = clicks.filter((t) => at - t <= 2000);
    clicks.push(at);
    if (clicks.length < 5) return false;
    clicks = [];
    setDiagnosticsUnlocked(true);
    return true;
  };
}
