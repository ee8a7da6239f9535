// Closing a window goes through the page's close guard: the main page asks before unsaved edits are closed away,
// in the same words as its navigation. A page without a guard closes at once. Every way of closing comes here: the
// window's ✕, the update dialog's exit, and a close by the window manager or the browser's keys, which the browser
// holds back while the page holds unsaved edits and the program then hands to the page as an event.

import { currentWindow, invoke, listen } from '../bridge';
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
  // A program ending on a signal waits for the person's answer once it knows the page asks.
  if (guard(closeNow)) void invoke('window_close_held').catch(logFailure('[window] holding the close'));
}

/** The person kept the window open at the guard's question: a program ending on a signal asks again next time. */
export function windowCloseKept(): void {
  void invoke('window_close_kept').catch(logFailure('[window] keeping the window open'));
}

// Sent by the program when the browser held the window's close back for the page's unsaved edits.
export const windowCloseRequested = 'tovix://window-close-requested';

/** Hands the program's close requests to the guard; resolves to the unlisten function. */
export function listenForCloseRequests(): Promise<() => void> {
  return listen(windowCloseRequested, () => requestWindowClose());
}
