// The diagnostics view's rules: the upload error text, the journal rows, the finger trail mode and the debug
// switches kept in local storage.

import type { i18n as I18n } from 'i18next';
import { ownErrorText, fill } from '../../common/errorText';
import { storageGet, storageKeys, storageRemove, storageSet } from '../../common/storage';
import type { Tone } from '../parts';

// An upload's failure: the view's text for the rejection's code, else its generic upload text.
export function uploadErrorText(i18n: I18n, rejection: unknown): string {
  const raw = rejection !== null && typeof rejection === 'object' ? (rejection as { code?: unknown }).code : undefined;
  const code = typeof raw === 'string' && raw !== '' ? raw : 'upload_failed';
  const own = ownErrorText(i18n, 'diagnostics', code) ?? ownErrorText(i18n, 'diagnostics', 'upload_failed');
  return fill(i18n, own ?? code, { code });
}

export interface JournalEntry {
  event_id: string;
  at: string;
  event: string;
  outcome: string;
  code?: string;
  trace_id?: string;
  package_source?: string;
  package_key?: string;
  hardware_id?: string;
  instance_id?: string;
}

export const journalMark = (outcome: string): { mark: string; tone: Tone } =>
  outcome === 'ok'
    ? { mark: '✓', tone: 'ok' }
    : outcome === 'fail'
      ? { mark: '✕', tone: 'err' }
      : { mark: '–', tone: 'grey' };

// The entries of a journal answer that can be shown; anything else reads as an empty journal.
export function journalEntries(answer: unknown): JournalEntry[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(
    (entry): entry is JournalEntry =>
      entry !== null &&
      typeof entry === 'object' &&
      typeof entry.event_id === 'string' &&
      typeof entry.event === 'string',
  );
}

export const fingerTrailModes = ['off', 'simple', 'fancy'] as const;
export type FingerTrailMode = (typeof fingerTrailModes)[number];
export const fingerTrailEvent = 'tovix:finger-trail-mode';

export function readFingerTrailMode(): FingerTrailMode {
  const stored = storageGet(storageKeys.fingerTrailMode);
  return (fingerTrailModes as readonly string[]).includes(stored ?? '') ? (stored as FingerTrailMode) : 'off';
}

export function storeFingerTrailMode(mode: FingerTrailMode, target: EventTarget = window): void {
  if (mode === 'off') storageRemove(storageKeys.fingerTrailMode);
  else storageSet(storageKeys.fingerTrailMode, mode);
  target.dispatchEvent(new CustomEvent(fingerTrailEvent, { detail: mode }));
}

// The debug switches: each key and what "on" means for it. `onStores` says whether "on" is the stored "1" (the
// switch turns something on) or the removed key (the stored "1" turns a default off).
export const debugSwitches = {
  calibrationUpload: { key: storageKeys.calibrationUploadOff, onStores: false },
  blockContextMenu: { key: storageKeys.contextMenuOff, onStores: false },
  runtimeDebug: { key: storageKeys.runtimePerfLog, onStores: true },
  aimingDebug: { key: storageKeys.aimingDebugLog, onStores: true },
} as const;
export type DebugSwitch = keyof typeof debugSwitches;

export function readSwitch(name: DebugSwitch): boolean {
  const { key, onStores } = debugSwitches[name];
  return (storageGet(key) === '1') === onStores;
}

export function writeSwitch(name: DebugSwitch, on: boolean): void {
  const { key, onStores } = debugSwitches[name];
  if (on === onStores) storageSet(key, '1');
  else storageRemove(key);
}
