// The mouse sensitivity of an Aiming or FreeLook mapping, per axis, as the editor accepts it.

import { finiteOr, isRecord, type Point } from './document';

const clampAxis = (value: unknown): number => Math.min(3, Math.max(0.1, finiteOr(value, 0.1)));

/** Each axis within 0.1..3; a value that is not a number becomes the lowest. */
export function clampSensitivity(value: unknown): Point {
  const given = isRecord(value) ? value : {};
  return { x: clampAxis(given.x), y: clampAxis(given.y) };
}
