// The profile-wide settings of a configuration. A configuration may hold none, some or all of them, so every
// reader takes them through normalizeGlobalSettings: defaults for what is missing, repairs for values that earlier
// configurations wrote and that no longer exist.

import type { ScreenOrientation } from '../calibration/geometry';
import { isRecord } from '../common/records';

export type InputMode = 'mapping' | 'passthrough';
export type CursorMode = 'off' | 'pen' | 'app';

export const mouseReportRates = [125, 250, 500, 800, 1000] as const;
export type MouseReportRate = (typeof mouseReportRates)[number];

export interface GlobalSettings {
  keyboardDefaultMode: InputMode;
  keyboardToggleHotkey: string;
  mouseDefaultMode: InputMode;
  mouseToggleHotkey: string;
  cursorMode: CursorMode;
  mouseReportRateCap: MouseReportRate;
  screenOrientation: ScreenOrientation;
  rotateHotkey: string;
  enableRandomOffset: boolean;
  /** Percent of the screen, 0 to 5. */
  randomOffset: number;
}

export const defaultGlobalSettings: Readonly<GlobalSettings> = Object.freeze({
  keyboardDefaultMode: 'mapping',
  keyboardToggleHotkey: 'KEYCODE_F11',
  mouseDefaultMode: 'mapping',
  mouseToggleHotkey: 'KEYCODE_F12',
  cursorMode: 'app',
  mouseReportRateCap: 1000,
  screenOrientation: 'landscapeRight',
  rotateHotkey: 'KEYCODE_F10',
  enableRandomOffset: false,
  randomOffset: 0.5,
});

// Cursor modes of earlier configurations.
const oldCursorModes: Record<string, CursorMode> = { native: 'pen', tablet: 'off', pointer: 'off', rel: 'off' };

/** The settings with every member present; members this UI does not know are kept as they are. */
export function normalizeGlobalSettings(settings: unknown): GlobalSettings & Record<string, unknown> {
  const given = isRecord(settings) ? settings : {};
  const out: Record<string, unknown> = { ...defaultGlobalSettings };
  for (const [member, value] of Object.entries(given)) if (value !== undefined) out[member] = value;
  if (typeof out.cursorMode === 'string' && Object.hasOwn(oldCursorModes, out.cursorMode))
    out.cursorMode = oldCursorModes[out.cursorMode];
  if (!(mouseReportRates as readonly unknown[]).includes(out.mouseReportRateCap)) out.mouseReportRateCap = 1000;
  const offset = typeof out.randomOffset === 'number' && Number.isFinite(out.randomOffset) ? out.randomOffset : 0.5;
  out.randomOffset = Math.min(5, Math.max(0, offset));
  return out as GlobalSettings & Record<string, unknown>;
}
