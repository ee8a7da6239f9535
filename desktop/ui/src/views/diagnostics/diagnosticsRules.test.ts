// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { createI18n } from '../../boot/i18n';
import { storageKeys } from '../../common/storage';
import {
  fingerTrailEvent,
  journalEntries,
  journalMark,
  readFingerTrailMode,
  readSwitch,
  storeFingerTrailMode,
  uploadErrorText,
  writeSwitch,
  type DebugSwitch,
} from './diagnosticsRules';

afterEach(() => localStorage.clear());

describe('upload error text', () => {
  const i18n = createI18n();
  it.each<[unknown, string]>([
    [{ code: 'nothing_to_upload' }, 'There is nothing to upload yet.'],
    [{ code: 'network_error', status: 0 }, 'Network error. Please check your connection and try again.'],
    [{ code: 'e2e_unheard_of' }, 'The upload failed. Please try again later.'],
    [{ code: '' }, 'The upload failed. Please try again later.'],
    [{ code: 'generic' }, 'Something went wrong (generic).'],
    ['app_data_unavailable', 'The upload failed. Please try again later.'],
    [null, 'The upload failed. Please try again later.'],
  ])('%j shows %s', async (rejection, text) => {
    await i18n.changeLanguage('en');
    expect(uploadErrorText(i18n, rejection)).toBe(text);
  });
});

describe('driver journal', () => {
  it.each([
    ['ok', '✓', 'ok'],
    ['fail', '✕', 'err'],
    ['skipped', '–', 'grey'],
  ])('outcome %s is marked %s', (outcome, mark, tone) => {
    expect(journalMark(outcome)).toEqual({ mark, tone });
  });

  it('keeps only entries with an id and an event, and reads a failed answer as empty', () => {
    const good = { event_id: 'e1', at: '2026-01-01T10:00:00Z', event: 'driver_install', outcome: 'ok' };
    expect(journalEntries([good, { event: 'x' }, null, 'line'])).toEqual([good]);
    expect(journalEntries({ entries: [good] })).toEqual([]);
  });
});

describe('debug switches and finger trails', () => {
  it.each<[DebugSwitch, string, boolean]>([
    ['calibrationUpload', storageKeys.calibrationUploadOff, true],
    ['blockContextMenu', storageKeys.contextMenuOff, true],
    ['runtimeDebug', storageKeys.runtimePerfLog, false],
    ['aimingDebug', storageKeys.aimingDebugLog, false],
  ])('%s over %s is %s by default and stores "1" on the side away from the default', (name, key, byDefault) => {
    expect(readSwitch(name)).toBe(byDefault);
    writeSwitch(name, !byDefault);
    expect(localStorage.getItem(key)).toBe('1');
    expect(readSwitch(name)).toBe(!byDefault);
    writeSwitch(name, byDefault);
    expect(localStorage.getItem(key)).toBeNull();
  });

  it('stores the trail mode, removes it for "off", tells the page, and reads strangers as "off"', () => {
    const seen: unknown[] = [];
    window.addEventListener(fingerTrailEvent, (event) => seen.push((event as CustomEvent).detail));
    storeFingerTrailMode('fancy');
    expect(localStorage.getItem(storageKeys.fingerTrailMode)).toBe('fancy');
    expect(readFingerTrailMode()).toBe('fancy');
    storeFingerTrailMode('off');
    expect(localStorage.getItem(storageKeys.fingerTrailMode)).toBeNull();
    expect(seen).toEqual(['fancy', 'off']);
    localStorage.setItem(storageKeys.fingerTrailMode, 'rainbow');
    expect(readFingerTrailMode()).toBe('off');
  });
});
