import { describe, expect, it } from 'vitest';
import {
  logSliderSteps,
  ranges,
  shownCoordinate,
  sliderPosition,
  sliderValue,
  stepSizeRanges,
  typedPercent,
  withinRange,
} from './fieldRules';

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
  ])('a value outside %j is brought in: %d → %d', (range, value, inside) =>
    expect(withinRange(value, range)).toBe(inside),
  );
});

describe('logarithmic sliders', () => {
  const duration = ranges.tapDuration;

  it('keeps the range and the stored values: the ends are the range, every position gives a whole number of ms', () => {
    expect([sliderValue(0, duration), sliderValue(logSliderSteps, duration)]).toEqual([10, 5000]);
    for (let p = 0; p <= logSliderSteps; p += 37) expect(Number.isInteger(sliderValue(p, duration))).toBe(true);
  });

  it('puts the 50 ms default a quarter along the track, not at its far left, and each decade takes as much of it', () => {
    expect(sliderPosition(50, duration) / logSliderSteps).toBeCloseTo(0.26, 2);
    const decade = (from: number) => sliderPosition(from * 10, duration) - sliderPosition(from, duration);
    expect(Math.abs(decade(10) - decade(100))).toBeLessThanOrEqual(1);
  });

  // Below about 150 ms each position is a millisecond or less apart, above that within a percent.
  it.each([10, 50, 120, 5000])('gives %d ms back at its own position', (ms) =>
    expect(sliderValue(sliderPosition(ms, duration), duration)).toBe(ms),
  );
  it('stands within a percent of a long stored duration', () =>
    expect(Math.abs(sliderValue(sliderPosition(999, duration), duration) - 999)).toBeLessThan(10));

  it('leaves the linear sliders as they were', () => {
    expect([sliderPosition(25, ranges.dpadRadius), sliderValue(25, ranges.dpadRadius)]).toEqual([25, 25]);
    expect(sliderPosition(9000, duration)).toBe(logSliderSteps);
  });
});
