import { describe, expect, it } from 'vitest';
import {
  applyAffine,
  bottomEdgeOf,
  flipOrientation,
  isPortraitLike,
  mapPercentByOrientation,
  nextOrientation,
  orientationOfRotation,
  toHidUnits,
} from './geometry';

describe('screen geometry', () => {
  it.each([
    [50, 16384],
    [25, 8192],
    [0, 0],
    [100, 32767],
    [100.2, 32767],
    [-1, 0],
    [0.0015, 0],
    [0.0016, 1],
    [Number.NaN, 0],
    [Infinity, 32767],
    [-Infinity, 0],
  ])('toHidUnits(%d) is %i', (percent, units) => expect(toHidUnits(percent)).toBe(units));

  it.each([
    ['portrait', [30, 20]],
    ['portraitInverted', [70, 80]],
    ['landscapeRight', [20, 70]],
    ['landscapeLeft', [80, 30]],
    ['sideways', [30, 20]],
  ])('(30, 20) under %s is commanded at %j', (orientation, point) =>
    expect(mapPercentByOrientation(orientation, 30, 20)).toEqual(point),
  );

  it.each([
    ['portrait', 'landscapeRight', 'portraitInverted', true, 'bottom'],
    ['landscapeRight', 'portraitInverted', 'landscapeLeft', false, 'left'],
    ['portraitInverted', 'landscapeLeft', 'portrait', true, 'top'],
    ['landscapeLeft', 'portrait', 'landscapeRight', false, 'right'],
    ['other', 'portrait', 'other', false, 'bottom'],
  ])('%s: next %s, flipped %s, portrait-like %s, bottom edge %s', (o, next, flipped, portraitLike, edge) => {
    expect(nextOrientation(o)).toBe(next);
    expect(flipOrientation(o)).toBe(flipped);
    expect(isPortraitLike(o)).toBe(portraitLike);
    expect(bottomEdgeOf(o)).toBe(edge);
  });

  it.each([
    [0, 'portrait'],
    [90, 'landscapeLeft'],
    [180, 'portraitInverted'],
    [270, 'landscapeRight'],
    [45, null],
    [360, null],
  ])('rotation %i is %s', (rotation, orientation) => expect(orientationOfRotation(rotation)).toBe(orientation));

  it('applies an affine map', () => expect(applyAffine([2, 0.5, 1, -1, 0, 100], 10, 20)).toEqual([31, 90]));
});
