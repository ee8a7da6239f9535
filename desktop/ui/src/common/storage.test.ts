// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyAccent, applyFontScale, applyStoredFontScale } from './appearance';
import {
  readAccent,
  readFingerTrailMode,
  readFontScale,
  readOutputMethod,
  readSerialPort,
  readUpdateSnooze,
  storageGet,
  storageSet,
} from './storage';

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

const stored = (key: string, value: string | null) =>
  value === null ? localStorage.removeItem(key) : localStorage.setItem(key, value);

describe('stored values with their defaults and repairs', () => {
  const readers: Record<string, [string, () => unknown]> = {
    fontScale: ['tovix.fontScale', readFontScale],
    accent: ['tovix.accent', readAccent],
    transport: ['tovix.output.transport', readOutputMethod],
    trails: ['tovix_finger_trail_mode', readFingerTrailMode],
    snooze: ['tovix.update.snooze', readUpdateSnooze],
  };
  it.each([
    ['fontScale', null, 2],
    ['fontScale', '0', 0],
    ['fontScale', '7', 7],
    ['fontScale', '3', 3],
    ['fontScale', '8', 2],
    ['fontScale', '9', 2],
    ['fontScale', '-1', 2],
    ['fontScale', '2.5', 2],
    ['fontScale', '3px', 2],
    ['fontScale', ' 3', 2],
    ['fontScale', '', 2],
    ['fontScale', 'abc', 2],
    ['accent', null, 'green'],
    ['accent', 'cyan', 'cyan'],
    ['accent', 'magenta', 'magenta'],
    ['accent', 'purple', 'green'],
    ['accent', 'Green', 'green'],
    ['transport', null, 'auto'],
    ['transport', 'serial', 'esp32'],
    ['transport', 'esp32', 'esp32'],
    ['transport', 'aoa', 'aoa'],
    ['transport', 'usb', 'auto'],
    ['trails', null, 'off'],
    ['trails', 'simple', 'simple'],
    ['trails', 'fancy', 'fancy'],
    ['trails', 'FANCY', 'off'],
    ['snooze', null, null],
    ['snooze', '{"versionName":"1.2","snoozeUntil":5}', { versionName: '1.2', snoozeUntil: 5 }],
    ['snooze', '{"versionName":"1.2"}', null],
    ['snooze', '{"snoozeUntil":5}', null],
    ['snooze', '{"versionName":1,"snoozeUntil":5}', null],
    ['snooze', '{"versionName":"1.2","snoozeUntil":"5"}', null],
    ['snooze', '[1,2]', null],
    ['snooze', 'null', null],
    ['snooze', '{broken', null],
  ])('%s stored as %j reads as %j', (name, value, expected) => {
    const [key, read] = readers[name];
    stored(key, value);
    expect(read()).toEqual(expected);
  });

  it('reads defaults and drops writes when storage throws', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    expect(readFontScale()).toBe(2);
    expect(readAccent()).toBe('green');
    expect(readSerialPort()).toBe('');
    expect(storageGet('tovix.language')).toBeNull();
    expect(() => storageSet('tovix.accent', 'cyan')).not.toThrow();
    expect(() => applyFontScale(4)).not.toThrow();
  });
});

describe('appearance', () => {
  const root = document.documentElement;

  it.each([
    [9, 7, '1.5'],
    [-3, 0, '0.8'],
    [2, 2, '1'],
    [5, 5, '1.3'],
  ])('font scale %i applies level %i (zoom %s) and stores it', (requested, level, zoom) => {
    expect(applyFontScale(requested)).toBe(level);
    expect(root.style.getPropertyValue('zoom')).toBe(zoom);
    expect(localStorage.getItem('tovix.fontScale')).toBe(String(level));
  });

  it('a broken stored scale is applied as zoom 1 and repaired', () => {
    stored('tovix.fontScale', '12');
    applyStoredFontScale();
    expect(root.style.getPropertyValue('zoom')).toBe('1');
    expect(localStorage.getItem('tovix.fontScale')).toBe('2');
  });

  it('an accent outside the table is applied as green', () => {
    expect(applyAccent('purple')).toBe('green');
    expect(root.style.getPropertyValue('--accent')).toBe('#10B981');
    expect(applyAccent('amber')).toBe('amber');
    expect(root.style.getPropertyValue('--accent-deep')).toBe('#B45309');
    expect(root.style.getPropertyValue('--accent-tint')).toBe('color-mix(in oklch, #F59E0B, transparent 86%)');
  });
});
