import { describe, expect, it } from 'vitest';
import { clampSensitivity } from './sensitivity';

describe('camera sensitivity', () => {
  it.each([
    [
      { x: 1, y: 1 },
      { x: 1, y: 1 },
    ],
    [
      { x: 0.05, y: 7 },
      { x: 0.1, y: 3 },
    ],
    [
      { x: 'fast', y: Number.NaN },
      { x: 0.1, y: 0.1 },
    ],
    [null, { x: 0.1, y: 0.1 }],
    [{ x: 2.35 }, { x: 2.35, y: 0.1 }],
  ])('%j is taken as %j', (given, taken) => expect(clampSensitivity(given)).toEqual(taken));
});
