// The one bridge of this page, opened on first use.

import { Bridge } from './bridge';
import { applyDirective, windowMetrics } from './window_directives';

let shared: Bridge | null = null;

export function pageBridge(): Bridge {
  if (shared) return shared;
  const label = new URLSearchParams(window.location.search).get('label') ?? 'main';
  const token = new URLSearchParams(window.location.hash.replace(/^#/, '')).get('token') ?? '';
  const url = `ws://${window.location.host}/ipc?label=${encodeURIComponent(label)}`;
  const bridge = new Bridge({ url, label, token, onDirective: applyDirective });
  shared = bridge;
  bridge.notify({ window: 'metrics', args: windowMetrics() });
  window.addEventListener('resize', () => bridge.notify({ window: 'metrics', args: windowMetrics() }));
  return bridge;
}
