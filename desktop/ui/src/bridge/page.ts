// The one bridge of this page, opened on first use.

import { Bridge } from './bridge';
import { applyDirective, windowMetrics } from './window_directives';

let shared: Bridge | null = null;
let unloading = false;

// A page whose shell has gone is of no use: its window closes itself, unless the socket closed because the page
// itself is reloading or navigating away.
function closeOrphanedWindow(): void {
  if (unloading) return;
  window.setTimeout(() => {
    if (!unloading) window.close();
  }, 500);
}

export function pageBridge(): Bridge {
  if (shared) return shared;
  const label = new URLSearchParams(window.location.search).get('label') ?? 'main';
  const token = new URLSearchParams(window.location.hash.replace(/^#/, '')).get('token') ?? '';
  const url = `ws://${window.location.host}/ipc?label=${encodeURIComponent(label)}`;
  const bridge = new Bridge({ url, label, token, onDirective: applyDirective, onDisconnected: closeOrphanedWindow });
  shared = bridge;
  window.addEventListener('pagehide', () => {
    unloading = true;
  });
  bridge.notify({ window: 'metrics', args: windowMetrics() });
  window.addEventListener('resize', () => bridge.notify({ window: 'metrics', args: windowMetrics() }));
  return bridge;
}
