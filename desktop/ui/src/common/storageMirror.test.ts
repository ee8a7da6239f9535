// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => ({ invoke: vi.fn(async () => null) }));

import { mirrorStorageChanges, storageRemove, storageSet } from './storage';
import { loadStorageMirror, syncedKey, type MirrorBridge } from './storageMirror';

afterEach(() => {
  localStorage.clear();
  mirrorStorageChanges(null);
});

// The program's copy as a test holds it: what the page read, and every change it sent, in order.
function programCopy(stored: Record<string, string | null> | null, answer: 'at once' | 'never' = 'at once') {
  const writes: Array<Record<string, string | null>> = [];
  const bridge: MirrorBridge = {
    read: () =>
      answer === 'never' ? new Promise(() => {}) : Promise.resolve(stored === null ? null : { entries: stored }),
    write: async (changes) => {
      writes.push(changes);
    },
  };
  return { bridge, writes };
}

describe("the program's copy of the page's settings", () => {
  it("keeps a key written straight to storage as this origin's change, though another setting was mirrored after it", async () => {
    const first = programCopy({});
    await loadStorageMirror(first.bridge);
    storageSet('tovix.language', 'en');
    localStorage.setItem('tovix.language', 'zh-Hans');
    storageSet('tovix.accent', 'green');

    mirrorStorageChanges(null);
    const next = programCopy({ 'tovix.language': 'en', 'tovix.accent': 'green' });
    await loadStorageMirror(next.bridge);
    expect(localStorage.getItem('tovix.language')).toBe('zh-Hans');
    expect(next.writes).toEqual([{ 'tovix.language': 'zh-Hans' }]);
  });

  it('is laid into local storage before boot: its values win, its removals remove, other keys stay', async () => {
    localStorage.setItem('tovix.accent', 'green');
    localStorage.setItem('tovix.diagnosticsUnlocked', '1');
    localStorage.setItem('someone.else', 'x');
    const { bridge, writes } = programCopy({
      'tovix.accent': 'magenta',
      'tovix.diagnosticsUnlocked': null,
      'tovix.update.snooze': '{"versionName":"2.0.0","snoozeUntil":5}',
      'tovix.output.transport': 'esp32',
    });
    await loadStorageMirror(bridge);
    expect(localStorage.getItem('tovix.accent')).toBe('magenta');
    expect(localStorage.getItem('tovix.diagnosticsUnlocked')).toBeNull();
    expect(localStorage.getItem('tovix.update.snooze')).toBe('{"versionName":"2.0.0","snoozeUntil":5}');
    expect(localStorage.getItem('tovix.output.transport')).toBe('esp32');
    expect(localStorage.getItem('someone.else')).toBe('x');
    // Nothing this origin holds is new to the copy.
    expect(writes).toEqual([]);
  });

  it('takes the keys only this origin holds, and the first run seeds the copy from local storage', async () => {
    localStorage.setItem('tovix.language', 'zh-Hans');
    localStorage.setItem('tovix.output.serialPort', '/dev/ttyUSB0');
    localStorage.setItem('someone.else', 'x');
    const first = programCopy(null);
    await loadStorageMirror(first.bridge);
    expect(first.writes).toEqual([{ 'tovix.language': 'zh-Hans', 'tovix.output.serialPort': '/dev/ttyUSB0' }]);

    mirrorStorageChanges(null);
    const later = programCopy({ 'tovix.language': 'en' });
    await loadStorageMirror(later.bridge);
    expect(localStorage.getItem('tovix.language')).toBe('en');
    expect(later.writes).toEqual([{ 'tovix.output.serialPort': '/dev/ttyUSB0' }]);
  });

  it("keeps what this origin's storage changed since it last agreed with the copy, and takes the copy's other changes", async () => {
    const first = programCopy({ 'tovix.accent': 'amber', 'tovix.language': 'en', 'tovix.fontScale': '3' });
    await loadStorageMirror(first.bridge);
    expect(JSON.parse(localStorage.getItem(syncedKey)!)).toEqual({
      'tovix.accent': 'amber',
      'tovix.language': 'en',
      'tovix.fontScale': '3',
    });
    mirrorStorageChanges(null);
    // Changed in this origin's storage alone (not through the page's writes), while another origin changed the accent.
    localStorage.setItem('tovix.language', 'zh-Hans');
    localStorage.removeItem('tovix.fontScale');
    const later = programCopy({ 'tovix.accent': 'cyan', 'tovix.language': 'en', 'tovix.fontScale': '3' });
    await loadStorageMirror(later.bridge);
    expect(localStorage.getItem('tovix.accent')).toBe('cyan');
    expect(localStorage.getItem('tovix.language')).toBe('zh-Hans');
    expect(localStorage.getItem('tovix.fontScale')).toBeNull();
    expect(later.writes).toEqual([{ 'tovix.language': 'zh-Hans', 'tovix.fontScale': null }]);
    // The bookkeeping is not one of the page's settings.
    expect(later.writes.some((changes) => syncedKey in changes)).toBe(false);
  });

  it('writes every change of a key through, once, removals as null', async () => {
    const { bridge, writes } = programCopy({ 'tovix.language': 'en' });
    await loadStorageMirror(bridge);
    storageSet('tovix.language', 'en'); // the language cached again at boot: unchanged, not sent
    storageSet('tovix.accent', 'cyan');
    storageSet('tovix.accent', 'cyan');
    storageSet('tovix.diagnosticsUnlocked', '1');
    storageRemove('tovix.diagnosticsUnlocked');
    storageSet('tovix.language', 'zh-Hans');
    expect(writes).toEqual([
      { 'tovix.accent': 'cyan' },
      { 'tovix.diagnosticsUnlocked': '1' },
      { 'tovix.diagnosticsUnlocked': null },
      { 'tovix.language': 'zh-Hans' },
    ]);
  });

  it('lets the page boot on its own storage when the program does not answer, and still sends its changes', async () => {
    vi.useFakeTimers();
    try {
      localStorage.setItem('tovix.accent', 'amber');
      const { bridge, writes } = programCopy({ 'tovix.accent': 'cyan' }, 'never');
      const loaded = loadStorageMirror(bridge, 3000);
      await vi.advanceTimersByTimeAsync(3000);
      await loaded;
      expect(localStorage.getItem('tovix.accent')).toBe('amber');
      storageSet('tovix.accent', 'green');
      expect(writes).toEqual([{ 'tovix.accent': 'green' }]);
    } finally {
      vi.useRealTimers();
    }
  });
});
