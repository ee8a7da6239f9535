// The one bridge of this page, opened on first use.

import { Bridge, type SocketLike } from './bridge';
import { applyDirective, placeWindow, windowMetrics } from './window_directives';
import { logFailure } from '../common/failures';

let shared: Bridge | null = null;
let unloading = false;
const goneHandlers = new Set<() => void>();

/** Calls `handler` once the shell has gone for good (not when this page reloads or navigates away). */
export function onShellGone(handler: () => void): () => void {
  goneHandlers.add(handler);
  return () => {
    goneHandlers.delete(handler);
  };
}

// A page whose shell has gone is of no use: it says so, and its window closes itself (a browser tab the person
// opened stays, showing it), unless the socket closed because the page itself is reloading or navigating away.
function closeOrphanedWindow(): void {
  if (unloading) return;
  window.setTimeout(() => {
    if (unloading) return;
    for (const handler of [...goneHandlers]) {
      try {
        handler();
      } catch (err) {
        console.error('[bridge] shell-gone handler failed', err);
      }
    }
    window.close();
  }, 500);
}

declare global {
  interface Window {
    /** Opened by the page document before the bundle loads (index.html), so that the handshake overlaps it. */
    __tovixSocket?: WebSocket;
  }
}

// The document's socket when it goes to `url` with the same protocols, taken once; otherwise a new one.
function adoptEarlySocket(url: string, protocols: string[]): SocketLike {
  const early = window.__tovixSocket;
  window.__tovixSocket = undefined;
  if (early && early.url === url) return early as unknown as SocketLike;
  early?.close();
  return new WebSocket(url, protocols) as unknown as SocketLike;
}

export function pageBridge(): Bridge {
  if (shared) return shared;
  const label = new URLSearchParams(window.location.search).get('label') ?? 'main';
  const token = new URLSearchParams(window.location.hash.replace(/^#/, '')).get('token') ?? '';
  const url = `ws://${window.location.host}/ipc?label=${encodeURIComponent(label)}`;
  const bridge = new Bridge({
    url,
    label,
    token,
    connect: adoptEarlySocket,
    onDirective: applyDirective,
    onDisconnected: closeOrphanedWindow,
  });
  shared = bridge;
  window.addEventListener('pagehide', () => {
    unloading = true;
  });
  bridge.windowOp('placement').then(placeWindow, logFailure('[window] reading the stored placement'));
  bridge.notify({ window: 'metrics', args: windowMetrics() });
  window.addEventListener('resize', () => bridge.notify({ window: 'metrics', args: windowMetrics() }));
  return bridge;
}
