// Closing a window goes through the page's close guard: the main page asks before unsaved edits are closed away,
// in the same words as its navigation. A page without a guard closes at once.

import { currentWindow } from '../bridge';
import { logFailure } from './failures';

type CloseGuard = (close: () => void) => void;
let guard: CloseGuard | null = null;

export function setCloseGuard(next: CloseGuard | null): void {
  guard = next;
}

const closeNow = () => void currentWindow.close().catch(logFailure('[window] closing'));

/** The window's ✕: closes, or leaves the choice to the guard. */
export function requestWindowClose(): void {
  if (guard) guard(closeNow);
  else closeNow();
}
