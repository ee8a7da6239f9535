// @vitest-environment jsdom
// The page the program serves carries the program's copy of the settings: the page lays it in without asking the
// program first, and asks only when the page came without it.
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => import('../testing/fakeBridge'));

import { callsOf, commands, resetBridge } from '../testing/fakeBridge';
import { loadStorageMirror } from './storageMirror';

afterEach(() => {
  resetBridge();
  localStorage.clear();
  delete window.__tovixPageStorage;
});

describe('the served copy of the settings', () => {
  it('is laid into local storage with no round trip, once', async () => {
    commands.set('page_storage_read', () => ({ entries: { 'tovix.accent': 'cyan' } }));
    commands.set('page_storage_write', () => null);
    window.__tovixPageStorage = { entries: { 'tovix.accent': 'amber' } };
    await loadStorageMirror();
    expect(localStorage.getItem('tovix.accent')).toBe('amber');
    expect(callsOf('page_storage_read')).toHaveLength(0);
    expect('__tovixPageStorage' in window).toBe(false);
  });

  it('is asked for when the page came without it', async () => {
    commands.set('page_storage_read', () => ({ entries: { 'tovix.accent': 'cyan' } }));
    commands.set('page_storage_write', () => null);
    await loadStorageMirror();
    expect(localStorage.getItem('tovix.accent')).toBe('cyan');
    expect(callsOf('page_storage_read')).toHaveLength(1);
  });
});
