import { describe, expect, it } from 'vitest';
import { ranges, shownCoordinate, stepSizeRanges, typedPercent, withinRange } from './fieldRules';

describe('typed coordinates', () => {
  it.each([
    ['42.5', 42.5],
    ['150', 100],
    ['-3', 0],
    ['abc', 0],
    ['', 0],
    ['  ', 0],
    ['Infinity', 0],
    ['1e1', 10],
  ])('%j becomes %d', (typed, value) => expect(typedPercent(typed)).toBe(value));

  it.each([
    [12.345, '12.35'],
    [33.333333, '33.33'],
    [50, '50'],
    [Number.NaN, '0'],
    [undefined, '0'],
  ])('%d is shown as %s', (value, shown) => expect(shownCoordinate(value)).toBe(shown));
});

describe('slider ranges', () => {
  it.each([
    [50, 80, [1, 80], [50, 100]],
    [1, 1, [1, 1], [1, 100]],
    [100, 100, [1, 100], [100, 100]],
  ])('the step pair %d..%d: minimum %j, maximum %j', (min, max, minRange, maxRange) => {
    const pair = stepSizeRanges(min, max);
    expect([pair.min.min, pair.min.max]).toEqual(minRange);
    expect([pair.max.min, pair.max.max]).toEqual(maxRange);
  });

  it.each([
    [ranges.tapDuration, 3, 10],
    [ranges.tapDuration, 9000, 5000],
    [ranges.swipeDuration, 20, 50],
    [ranges.dpadRadiusOffset, -80, -50],
    [ranges.sensitivity, Number.NaN, 0.1],
  ])('a value outside %j is brought in: %d → %d', (range, value, inside) => expect(withinRange(value, range)).toBe(inside));
});
