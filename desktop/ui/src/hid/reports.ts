// The touch and pen input reports that the page builds itself (byte layouts of the device link's HID kinds):
// positions arrive in percent of the screen, or in HID units for the pen hover, and leave as 0..32767.

import { hidUnitsMax, toHidUnits, type Point } from '../calibration/geometry';

// A saturating integer conversion into 0..max; not a number gives 0.
function clampInt(value: number, max: number): number {
  const n = Math.round(value);
  if (Number.isNaN(n)) return 0;
  return Math.min(max, Math.max(0, n));
}

function putU16(out: number[], value: number): void {
  out.push(value & 0xff, (value >> 8) & 0xff);
}

/** 11 bytes: tip, contact id, x and y as 32-bit little-endian HID units, contact count. */
export function buildTouchReport(tip: boolean, contactId: number, point: Point, contactCount: number): number[] {
  const out = [tip ? 1 : 0, clampInt(contactId, 255)];
  putU16(out, toHidUnits(point.x));
  out.push(0, 0);
  putU16(out, toHidUnits(point.y));
  out.push(0, 0, clampInt(contactCount, 255));
  return out;
}

function penReport(flags: number, x: number, y: number): number[] {
  const out = [flags];
  putU16(out, x);
  putU16(out, y);
  return out;
}

/** 5 bytes: flags (bit 0 tip, bit 1 in range), x and y as 16-bit little-endian HID units. */
export const buildPenReport = (point: Point, tip: boolean, inRange: boolean): number[] =>
  penReport((tip ? 1 : 0) | (inRange ? 2 : 0), toHidUnits(point.x), toHidUnits(point.y));

/** The pen cursor shown without touching: in range (2) or leaving (0), at a position already in HID units. */
export const buildPenHoverReport = (inRange: boolean, x: number, y: number): number[] =>
  penReport(inRange ? 2 : 0, clampInt(x, hidUnitsMax), clampInt(y, hidUnitsMax));
