import { describe, expect, it } from 'vitest';
import {
  affineResidual,
  detectOrientation,
  fitAffine,
  isClampedLanding,
  orientationResidual,
  solve3x3,
  summariseTaps,
  type CalibrationSamplePair,
} from './fitting';
import { applyAffine, hidUnitsToPercent, toHidUnits, type Point } from './geometry';
import { calibrationSeeds } from './run';

// A synthetic phone: where (percent of the screen) a touch commanded at (bx, by) percent lands.
type Phone = (bx: number, by: number) => [number, number];

// The digitiser lying in each orientation, as the inverse of mapPercentByOrientation.
const upright: Phone = (bx, by) => [bx, by];
const inverted: Phone = (bx, by) => [100 - bx, 100 - by];
const right: Phone = (bx, by) => [100 - by, bx];
const left: Phone = (bx, by) => [by, 100 - bx];
const skewed: Phone = (bx, by) => [0.92 * bx + 0.3 * by + 1.5, -0.05 * bx + 1.04 * by - 2];
const mirrored: Phone = (bx, by) => [100 - bx, by];

// A deterministic jitter of up to ±amount percent points.
function noisy(phone: Phone, amount: number, seed = 7): Phone {
  let state = seed;
  const next = () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return (state / 2147483648) * 2 - 1;
  };
  return (bx, by) => {
    const [x, y] = phone(bx, by);
    return [x + next() * amount, y + next() * amount];
  };
}

function pairs(phone: Phone, points: readonly Point[]): CalibrationSamplePair[] {
  return points.map((p, i) => {
    const b: [number, number] = [toHidUnits(p.x), toHidUnits(p.y)];
    const [lx, ly] = phone(hidUnitsToPercent(b[0]), hidUnitsToPercent(b[1]));
    return { source: 'padTouch', sampleId: `pad-r0-s0-p${i}`, b, c: [lx / 100, ly / 100] };
  });
}

const seed0 = calibrationSeeds[0];
const everySeed = calibrationSeeds.flat();

describe('tap summaries', () => {
  it.each([
    [{ fx: 0.003, fy: 0.5 }, true],
    [{ fx: 0.0031, fy: 0.5 }, false],
    [{ fx: 0.5, fy: 0.997 }, true],
    [{ fx: 0.9969, fy: 0.5 }, false],
    [{ fx: 0.5, fy: 0 }, true],
  ])('%j is clamped: %s', (landing, clamped) => expect(isClampedLanding(landing)).toBe(clamped));

  it.each([
    [[0.5, 0.51, 0.52, 0.53, 0.57], 0.52, 0.07],
    [[0.5, 0.51, 0.52, 0.53, 0.55], 0.52, 0.05],
    [[0.4, 0.1, 0.3, 0.2], 0.25, 0.3],
  ])('fx %j: median %d, spread %d', (xs, median, spread) => {
    const summary = summariseTaps(xs.map((fx) => ({ fx, fy: 0.3 })));
    expect(summary.fx).toBeCloseTo(median, 12);
    expect(summary.fy).toBe(0.3);
    expect(summary.spread).toBeCloseTo(spread, 12);
  });

  it('the spread is the larger of the two axes', () =>
    expect(
      summariseTaps([
        { fx: 0.5, fy: 0.1 },
        { fx: 0.51, fy: 0.2 },
      ]).spread,
    ).toBeCloseTo(0.1, 12));
});

describe('orientation detection over synthetic phones', () => {
  it.each([
    ['rotation 0, digitiser upright', upright, 'portrait'],
    ['rotation 90, digitiser lying left', left, 'landscapeLeft'],
    ['rotation 180, digitiser inverted', inverted, 'portraitInverted'],
    ['rotation 270, digitiser lying right', right, 'landscapeRight'],
    ['rotation 90 with ±0.4 points of noise', noisy(left, 0.4), 'landscapeLeft'],
    ['rotation 270 with ±0.8 points of noise', noisy(right, 0.8, 3), 'landscapeRight'],
  ])('%s is %s, within the tolerance', (_, phone, orientation) => {
    const found = detectOrientation(pairs(phone, seed0));
    expect(found).toMatchObject({ ok: true, orientation });
    if (found.ok) expect(found.residual).toBeLessThanOrEqual(0.01);
  });

  it('an upright phone has residual 0 for portrait and large ones for the others', () => {
    const measured = pairs(upright, seed0);
    expect(orientationResidual('portrait', measured)).toBeLessThan(0.002);
    expect(orientationResidual('landscapeRight', measured)).toBeGreaterThan(2);
  });

  it.each([
    ['a skewed digitiser', skewed, 'residual_too_high'],
    ['a mirrored screen', mirrored, 'mirror_unsupported'],
  ])('%s fits no orientation: %s', (_, phone, code) =>
    expect(detectOrientation(pairs(phone, seed0))).toEqual({ ok: false, code }),
  );
});

describe('affine fitting over synthetic phones', () => {
  // The map from landing percent to commanded percent must hit commanded points it was not fitted on.
  const probe = [
    { x: 50, y: 50 },
    { x: 10, y: 90 },
    { x: 85, y: 15 },
  ];
  it.each([
    ['upright, three points', upright, seed0, 0],
    ['skewed, three points', skewed, seed0, 0],
    ['mirrored, three points', mirrored, seed0, 0],
    ['rotation 90, three points', left, seed0, 0],
    ['rotation 270, three points', right, seed0, 0],
    ['skewed with ±0.3 points of noise, twelve points', noisy(skewed, 0.3), everySeed, 0.006],
    ['rotation 180 with ±0.5 points of noise, twelve points', noisy(inverted, 0.5, 11), everySeed, 0.01],
  ])('%s: residual within the 1 %% limit', (_, phone, points, limit) => {
    const measured = pairs(phone, points);
    const fit = fitAffine(measured);
    expect(fit.ok).toBe(true);
    if (!fit.ok) return;
    const residual = affineResidual(fit.matrix, measured);
    expect(residual).toBeLessThanOrEqual(Math.max(limit, 1e-9));
    expect(residual).toBeLessThanOrEqual(0.01);
    if (limit === 0) {
      for (const p of probe) {
        const [lx, ly] = phone(p.x, p.y);
        const [x, y] = applyAffine(fit.matrix, lx, ly);
        expect(x).toBeCloseTo(p.x, 6);
        expect(y).toBeCloseTo(p.y, 6);
      }
    }
  });

  it('points on one line make a singular system', () => {
    const line = [
      { x: 10, y: 10 },
      { x: 20, y: 20 },
      { x: 30, y: 30 },
    ];
    expect(fitAffine(pairs(skewed, line))).toEqual({ ok: false, code: 'residual_too_high' });
  });

  it('solves a 3×3 system with pivoting, and refuses a singular one', () => {
    const solved = solve3x3(
      [
        [0, 2, 1],
        [1, 1, 1],
        [2, 1, 0],
      ],
      [5, 4, 4],
    );
    expect(solved?.map((v) => Math.round(v * 1e9) / 1e9)).toEqual([1, 2, 1]);
    expect(
      solve3x3(
        [
          [1, 2, 3],
          [2, 4, 6],
          [1, 1, 1],
        ],
        [1, 2, 3],
      ),
    ).toBeNull();
  });
});
