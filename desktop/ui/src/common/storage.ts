// The page's local storage: one table of keys shared by the three windows, with the default and the repair of
// each value. Storage may be missing or full; a read that fails yields the default and a write that fails is
// dropped, so no view ever depends on storage working.

export const storageKeys = {
  language: 'tovix.language',
  accent: 'tovix.accent',
  fontScale: 'tovix.fontScale',
  diagnosticsUnlocked: 'tovix.diagnosticsUnlocked',
  updateSnooze: 'tovix.update.snooze',
  outputTransport: 'tovix.output.transport',
  outputSerialPort: 'tovix.output.serialPort',
  contextMenuOff: 'tovix_block_context_menu_off',
  runtimePerfLog: 'tovix_runtime_perf_log',
  aimingDebugLog: 'tovix_aiming_debug_log',
  fingerTrailMode: 'tovix_finger_trail_mode',
  calibrationUploadOff: 'tovix_calibration_upload_off',
  debugInput: 'tovix_debug_input',
  probe: 'tovix.probe',
} as const;

export const activeProfileKey = (identityKey: string) => `tovix.activeProfileId.${identityKey}`;
export const postImportKey = (profileId: string) => `tovix.postImport.${profileId}`;

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// Where every change of a key is also sent (the program's own copy of these settings, see storageMirror.ts).
type StorageMirror = (key: string, value: string | null) => void;
let mirror: StorageMirror | null = null;

export function mirrorStorageChanges(next: StorageMirror | null): void {
  mirror = next;
}

export function storageGet(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function storageSet(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // Full or unavailable: the page keeps working on its defaults.
  }
  mirror?.(key, value);
}

export function storageRemove(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // As for writes.
  }
  mirror?.(key, null);
}

const isOn = (key: string) => storageGet(key) === '1';

export const accentNames = ['green', 'cyan', 'amber', 'magenta'] as const;
export type AccentName = (typeof accentNames)[number];

export function readAccent(): AccentName {
  const stored = storageGet(storageKeys.accent);
  return (accentNames as readonly string[]).includes(stored ?? '') ? (stored as AccentName) : 'green';
}

export const zoomLevels = [0.8, 0.9, 1, 1.1, 1.2, 1.3, 1.4, 1.5] as const;
export const defaultFontScale = 2;

export function readFontScale(): number {
  const stored = storageGet(storageKeys.fontScale);
  if (stored === null || !/^-?\d+$/.test(stored)) return defaultFontScale;
  const index = Number(stored);
  return index >= 0 && index < zoomLevels.length ? index : defaultFontScale;
}

export const readDiagnosticsUnlocked = () => isOn(storageKeys.diagnosticsUnlocked);

export interface UpdateSnooze {
  versionName: string;
  snoozeUntil: number;
}

export function readUpdateSnooze(): UpdateSnooze | null {
  const stored = storageGet(storageKeys.updateSnooze);
  if (stored === null) return null;
  try {
    const value: unknown = JSON.parse(stored);
    if (value === null || typeof value !== 'object') return null;
    const { versionName, snoozeUntil } = value as Record<string, unknown>;
    if (typeof versionName !== 'string' || typeof snoozeUntil !== 'number' || !Number.isFinite(snoozeUntil))
      return null;
    return { versionName, snoozeUntil };
  } catch {
    return null;
  }
}

export type OutputMethod = 'auto' | 'aoa' | 'esp32';

export function readOutputMethod(): OutputMethod {
  switch (storageGet(storageKeys.outputTransport)) {
    case 'serial':
    case 'esp32':
      return 'esp32';
    case 'aoa':
      return 'aoa';
    default:
      return 'auto';
  }
}

export const readSerialPort = () => storageGet(storageKeys.outputSerialPort) ?? '';

export const readContextMenuAllowed = () => isOn(storageKeys.contextMenuOff);
export const readRuntimePerfLog = () => isOn(storageKeys.runtimePerfLog);
export const readAimingDebugLog = () => isOn(storageKeys.aimingDebugLog);
export const readCalibrationUploadOff = () => isOn(storageKeys.calibrationUploadOff);
export const readDebugInput = () => isOn(storageKeys.debugInput);
export const readProbeEnabled = () => isOn(storageKeys.probe);

export type FingerTrailMode = 'off' | 'simple' | 'fancy';

export function readFingerTrailMode(): FingerTrailMode {
  const stored = storageGet(storageKeys.fingerTrailMode);
  return stored === 'simple' || stored === 'fancy' ? stored : 'off';
}
