// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';

const { invoke } = vi.hoisted(() => ({ invoke: vi.fn((..._args: unknown[]) => Promise.resolve(null)) }));
vi.mock('../bridge', () => ({ invoke, listen: vi.fn() }));

import { installContextMenuBlocker } from './contextMenu';
import { installProbeShortcutFor } from './probeShortcut';
import { removeSplash } from './splash';
import { pageKind } from '../windows/pageForLabel';

afterEach(() => {
  localStorage.clear();
  invoke.mockClear();
});

const contextMenu = () => {
  const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
  document.body.dispatchEvent(event);
  return event.defaultPrevented;
};

describe('boot', () => {
  it.each([
    ['main', 'main'],
    ['mapping', 'mapping'],
    ['native-probe', 'native-probe'],
    ['settings', 'main'],
    ['', 'main'],
    ['Mapping', 'main'],
  ])('label %j renders the %s page', (label, kind) => expect(pageKind(label)).toBe(kind));

  it('blocks the context menu unless diagnostics lets it through, read at every event', () => {
    const uninstall = installContextMenuBlocker();
    expect(contextMenu()).toBe(true);
    localStorage.setItem('tovix_block_context_menu_off', '1');
    expect(contextMenu()).toBe(false);
    localStorage.setItem('tovix_block_context_menu_off', '0');
    expect(contextMenu()).toBe(true);
    uninstall();
  });

  const ctrlAltF9 = () =>
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'F9', key: 'F9', ctrlKey: true, altKey: true }));

  it.each([
    ['main', null, false],
    ['main', '1', true],
    ['mapping', '1', false],
    ['native-probe', '1', false],
  ])('in the %s page with tovix.probe %j, Ctrl+Alt+F9 opens the probe: %s', (kind, probe, opens) => {
    if (probe) localStorage.setItem('tovix.probe', probe);
    const uninstall = installProbeShortcutFor(kind);
    ctrlAltF9();
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'F9', ctrlKey: true }));
    expect(invoke.mock.calls).toEqual(opens ? [['native_probe_window_open', undefined]] : []);
    uninstall?.();
  });

  it('removes the splash once, after its fade', () => {
    vi.useFakeTimers();
    document.body.innerHTML = '<div id="tovix-splash"></div>';
    const splash = document.getElementById('tovix-splash')!;
    removeSplash();
    expect(splash.classList.contains('tovix-splash-hide')).toBe(true);
    vi.advanceTimersByTime(359);
    expect(document.getElementById('tovix-splash')).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(document.getElementById('tovix-splash')).toBeNull();
    document.body.innerHTML = '<div id="tovix-splash"></div>';
    removeSplash();
    expect(document.getElementById('tovix-splash')!.classList.length).toBe(0);
    vi.useRealTimers();
  });
});
