// Closing a window goes through the page's close guard: the main page asks before unsaved edits are closed away,
// in the same words as its navigation. A page without a guard closes at once. Every way of closing comes here: the
// window's ✕, the update dialog's exit, and a close by the window manager or the browser's keys, which the browser
// holds back while the page holds unsaved edits and the program then hands to the page as an event.

import { currentWindow, listen } from '../bridge';
import { logFailure } from './failures';

// Closes at once (by calling `close`) or asks the person first; true when it asks.
type CloseGuard = (close: () => void) => boolean;
let guard: CloseGuard | null = null;

export function setCloseGuard(next: CloseGuard | null): void {
  guard = next;
}

const closeNow = () => void currentWindow.close().catch(logFailure('[window] closing'));

/** The window's ✕: closes, or leaves the choice to the guard. */
export function requestWindowClose(): void {
  if (!guard) return closeNow();
  guard(closeNow);
}

// Sent by the program when the browser held the window's close back for the page's unsaved edits.
export const windowCloseRequested = 'tovix://window-close-requested';

// Sent by the program when it is ended from outside (a signal, the session's logout): nobody is there to answer a
// question, and the program ends within seconds whatever the page does.
export const sessionEnding = 'tovix://session-ending';

/** At the session's end `keep` keeps what must outlive the page, then the window closes without asking. */
export function listenForSessionEnd(keep: () => Promise<void>): Promise<() => void> {
  return listen(sessionEnding, () => void keep().finally(closeNow));
}

/** Hands the program's close requests to the guard; resolves to the unlisten function. */
export function listenForCloseRequests(): Promise<() => void> {
  return listen(windowCloseRequested, () => requestWindowClose());
}
