// From measured landings to a digitiser map: the summary of one point's taps, the plain orientation that explains
// a seed's three points, and the least-squares affine map when no orientation is clean enough.

import {
  applyAffine,
  hidUnitsToPercent,
  mapPercentByOrientation,
  screenOrientations,
  type Affine,
  type ScreenOrientation,
} from './geometry';

export type CalibrationSource = 'padTouch' | 'penCursor';

/** A landing as fractions 0..1 of the companion app's surface. */
export interface Landing {
  fx: number;
  fy: number;
}

export interface CalibrationSamplePair {
  source: CalibrationSource;
  sampleId: string;
  /** The commanded point in HID units. */
  b: [number, number];
  /** The median landing (fx, fy). */
  c: [number, number];
}

export type FitFailureCode = 'mirror_unsupported' | 'residual_too_high';

/** Percent points: the largest per-axis error of a plain orientation. */
export const orientationLimitPct = 2;
/** Fraction: the largest per-axis error of an affine fit, and of an orientation accepted without a fit. */
export const affineLimit = 0.01;
export const tapSpreadLimit = 0.06;
const pivotLimit = 1e-9;

/** A landing at or within 0.003 of an edge: the app clamped it, so it says nothing. */
export const isClampedLanding = ({ fx, fy }: Landing): boolean =>
  fx <= 0.003 || fy <= 0.003 || fx >= 0.997 || fy >= 0.997;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const range = (values: number[]) => Math.max(...values) - Math.min(...values);

export function summariseTaps(landings: Landing[]): { fx: number; fy: number; spread: number } {
  const xs = landings.map((l) => l.fx);
  const ys = landings.map((l) => l.fy);
  return { fx: median(xs), fy: median(ys), spread: Math.max(range(xs), range(ys)) };
}

const landingPct = (pair: CalibrationSamplePair, mirrored = false): [number, number] => [
  mirrored ? 100 - pair.c[0] * 100 : pair.c[0] * 100,
  pair.c[1] * 100,
];
const commandedPct = (pair: CalibrationSamplePair): [number, number] => [
  hidUnitsToPercent(pair.b[0]),
  hidUnitsToPercent(pair.b[1]),
];

/** The largest per-axis error, in percent points, of explaining the pairs by one orientation. */
export function orientationResidual(orientation: string, pairs: CalibrationSamplePair[], mirrored = false): number {
  let worst = 0;
  for (const pair of pairs) {
    const [lx, ly] = landingPct(pair, mirrored);
    const [mx, my] = mapPercentByOrientation(orientation, lx, ly);
    const [px, py] = commandedPct(pair);
    worst = Math.max(worst, Math.abs(mx - px), Math.abs(my - py));
  }
  return worst;
}

export type OrientationFit =
  { ok: true; orientation: ScreenOrientation; residual: number } | { ok: false; code: FitFailureCode };

/** The best orientation (residual as a fraction), or why none fits within 2 percent points. */
export function detectOrientation(pairs: CalibrationSamplePair[]): OrientationFit {
  let best: ScreenOrientation = screenOrientations[0];
  let bestResidual = Infinity;
  for (const orientation of screenOrientations) {
    const residual = orientationResidual(orientation, pairs);
    if (residual < bestResidual) {
      best = orientation;
      bestResidual = residual;
    }
  }
  if (bestResidual <= orientationLimitPct) return { ok: true, orientation: best, residual: bestResidual / 100 };
  const mirrored = screenOrientations.some((o) => orientationResidual(o, pairs, true) <= orientationLimitPct);
  return { ok: false, code: mirrored ? 'mirror_unsupported' : 'residual_too_high' };
}

/** Gauss-Jordan elimination with partial pivoting; null for a singular system. */
export function solve3x3(a: number[][], rhs: number[]): [number, number, number] | null {
  const m = a.map((row, i) => [...row, rhs[i]]);
  for (let col = 0; col < 3; col++) {
    let pivot = col;
    for (let row = col + 1; row < 3; row++) if (Math.abs(m[row][col]) > Math.abs(m[pivot][col])) pivot = row;
    if (!(Math.abs(m[pivot][col]) >= pivotLimit)) return null;
    [m[col], m[pivot]] = [m[pivot], m[col]];
    for (let row = 0; row < 3; row++) {
      if (row === col) continue;
      const factor = m[row][col] / m[col][col];
      for (let k = col; k < 4; k++) m[row][k] -= factor * m[col][k];
    }
  }
  return [m[0][3] / m[0][0], m[1][3] / m[1][1], m[2][3] / m[2][2]];
}

export type AffineFit = { ok: true; matrix: Affine } | { ok: false; code: 'residual_too_high' };

/** The least-squares map from landing percent to commanded percent, by the normal equations. */
export function fitAffine(pairs: CalibrationSamplePair[]): AffineFit {
  const a = [
    [0, 0, 0],
    [0, 0, 0],
    [0, 0, 0],
  ];
  const u = [0, 0, 0];
  const v = [0, 0, 0];
  for (const pair of pairs) {
    const [gx, gy] = landingPct(pair);
    const g = [gx, gy, 1];
    const [p, q] = commandedPct(pair);
    for (let i = 0; i < 3; i++) {
      for (let j = 0; j < 3; j++) a[i][j] += g[i] * g[j];
      u[i] += g[i] * p;
      v[i] += g[i] * q;
    }
  }
  const s = solve3x3(a, u);
  const t = solve3x3(a, v);
  if (!s || !t) return { ok: false, code: 'residual_too_high' };
  return { ok: true, matrix: [s[0], s[1], s[2], t[0], t[1], t[2]] };
}

/** The largest per-axis error of the map over the pairs, as a fraction. */
export function affineResidual(matrix: readonly number[], pairs: CalibrationSamplePair[]): number {
  let worst = 0;
  for (const pair of pairs) {
    const [lx, ly] = landingPct(pair);
    const [mx, my] = applyAffine(matrix, lx, ly);
    const [px, py] = commandedPct(pair);
    worst = Math.max(worst, Math.abs(mx - px), Math.abs(my - py));
  }
  return worst / 100;
}
