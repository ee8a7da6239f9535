// Screen geometry shared by the calibration procedure, the mapping window and the report builders: percent of the
// screen to HID units, the four orientations a digitiser can lie in, and the affine map a calibration may produce.

export const hidUnitsMax = 32767;

/** round(percent / 100 × 32767), halves up, within 0..32767; not a number gives 0. */
export function toHidUnits(percent: number): number {
  const units = Math.round((percent / 100) * hidUnitsMax);
  if (Number.isNaN(units)) return 0;
  return Math.min(hidUnitsMax, Math.max(0, units));
}

/** HID units back to percent of the screen. */
export const hidUnitsToPercent = (units: number): number => (units / hidUnitsMax) * 100;

export interface Point {
  x: number;
  y: number;
}

/** The orientation cycle, in order. */
export const screenOrientations = ['portrait', 'landscapeRight', 'portraitInverted', 'landscapeLeft'] as const;
export type ScreenOrientation = (typeof screenOrientations)[number];

export const isScreenOrientation = (value: unknown): value is ScreenOrientation =>
  (screenOrientations as readonly unknown[]).includes(value);

/** Where a point of the screen (percent) must be commanded when the digitiser lies in `orientation`. */
export function mapPercentByOrientation(orientation: string, x: number, y: number): [number, number] {
  switch (orientation) {
    case 'portraitInverted':
      return [100 - x, 100 - y];
    case 'landscapeRight':
      return [y, 100 - x];
    case 'landscapeLeft':
      return [100 - y, x];
    default:
      return [x, y];
  }
}

export function nextOrientation(orientation: string): ScreenOrientation {
  const at = screenOrientations.indexOf(orientation as ScreenOrientation);
  return at < 0 ? 'portrait' : screenOrientations[(at + 1) % 4];
}

/** The orientation turned by 180°; an unknown value stays as it is. */
export function flipOrientation<T extends string>(orientation: T): T | ScreenOrientation {
  const at = screenOrientations.indexOf(orientation as unknown as ScreenOrientation);
  return at < 0 ? orientation : screenOrientations[(at + 2) % 4];
}

export const isPortraitLike = (orientation: string): boolean =>
  orientation === 'portrait' || orientation === 'portraitInverted';

/** A picture of the screen stands upright when it is at least as tall as it is wide. */
export const isPortraitShape = (size: { width: number; height: number }): boolean => size.height >= size.width;

/** A picture of known size whose shape is not the orientation's: drawn in it, it would lie on its side. */
export const shapeDisagrees = (
  size: { width: number; height: number } | null | undefined,
  orientation: string,
): boolean => !!size && size.width > 0 && size.height > 0 && isPortraitShape(size) !== isPortraitLike(orientation);

export type ScreenEdge = 'bottom' | 'top' | 'left' | 'right';

/** The edge of the screen that is physically at the bottom. */
export function bottomEdgeOf(orientation: string): ScreenEdge {
  switch (orientation) {
    case 'portraitInverted':
      return 'top';
    case 'landscapeRight':
      return 'left';
    case 'landscapeLeft':
      return 'right';
    default:
      return 'bottom';
  }
}

const byRotation: Record<number, ScreenOrientation> = {
  0: 'portrait',
  90: 'landscapeLeft',
  180: 'portraitInverted',
  270: 'landscapeRight',
};

/** The orientation of a surface rotation in degrees (0, 90, 180, 270), or null for any other value. */
export const orientationOfRotation = (rotation: number): ScreenOrientation | null =>
  Object.hasOwn(byRotation, rotation) ? byRotation[rotation] : null;

/** [a0..a5]: (x, y) in percent of the screen to (a0·x + a1·y + a2, a3·x + a4·y + a5) in percent as commanded. */
export type Affine = [number, number, number, number, number, number];

export const applyAffine = (m: readonly number[], x: number, y: number): [number, number] => [
  m[0] * x + m[1] * y + m[2],
  m[3] * x + m[4] * y + m[5],
];
