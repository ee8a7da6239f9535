import { describe, expect, it } from 'vitest';
import { deviceSize, frameLayout } from './stageLayout';

describe('phone frame layout', () => {
  it.each([
    [
      'a portrait base map in landscape is turned and not drawn',
      { width: 1080, height: 2400 },
      'landscapeRight',
      { width: 900, height: 405, mismatched: true },
    ],
    [
      'the same base map in portrait is drawn, limited by the height',
      { width: 1080, height: 2400 },
      'portrait',
      { width: 243, height: 540, mismatched: false },
    ],
    [
      'without a base map a landscape display is 16 × 9',
      null,
      'landscapeLeft',
      { width: 900, height: 506.25, mismatched: false },
    ],
    [
      'without a base map a portrait display is 9 × 16',
      null,
      'portraitInverted',
      { width: 303.75, height: 540, mismatched: false },
    ],
  ])('%s', (_, dims, orientation, layout) =>
    expect(frameLayout({ width: 1000, height: 600 }, dims, orientation)).toEqual(layout),
  );

  it('an empty stage has no frame', () => expect(frameLayout({ width: 0, height: 600 }, null, 'portrait')).toBeNull());

  it.each([
    [
      { width: 1, height: 2 },
      { width: 3, height: 4 },
      { width: 1, height: 2 },
    ],
    [null, { width: 3, height: 4 }, { width: 3, height: 4 }],
    [null, null, { width: 1080, height: 1920 }],
  ])('listed %j, given %j: the engine gets %j', (listed, given, size) =>
    expect(deviceSize(listed, given)).toEqual(size),
  );
});
