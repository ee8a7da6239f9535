import { describe, expect, it } from 'vitest';
import { createMapping } from '../../profileModel/create';
import type { Mapping } from '../../profileModel/document';
import { cardReserve } from '../page/OnboardingCard';
import { fitFrame, frameShape, placeFrame, pointerPercent } from '../../phoneScreen/frameFit';
import { aspectOf } from '../../editorLink/runControl';
import { frameLayout } from '../../mappingWindow/stageLayout';
import { glyphFontSize, glyphGeometry, glyphScale } from '../../phoneScreen/glyphGeometry';

const at = { x: 50, y: 50 };

describe('glyph geometry', () => {
  it.each([
    [360, 640, 1],
    [640, 360, 1],
    [200, 300, 0.85],
    [720, 1280, 2],
  ])('a %d × %d frame has the scale %d', (w, h, s) => expect(glyphScale(w, h)).toBe(s));

  it.each<[string, Mapping, number, number, number]>([
    ['a Tap on a 360 × 640 frame', createMapping('Tap', at), 360, 640, 30],
    ['a Dpad on a 360 × 640 frame', createMapping('Dpad', at), 360, 640, 60],
    ['a Tap on a 200 × 300 frame', createMapping('Tap', at), 200, 300, 25.5],
    ['a ZoomIo on a 720 × 1280 frame', { id: 'z', mappingType: 'ZoomIo', position: at } as Mapping, 720, 1280, 120],
  ])('%s is %d px wide', (_, mapping, w, h, diameter) =>
    expect(glyphGeometry(mapping, w, h, false).diameter).toBeCloseTo(diameter),
  );

  it('draws a Dpad reach with spokes at its angle and the changed reach', () => {
    const dpad = {
      ...createMapping('Dpad', at),
      angle: 60,
      radius: 50,
      enableRadiusChange: true,
      radiusOffsetValue: -10,
    } as Mapping;
    const g = glyphGeometry(dpad, 400, 800, true);
    expect(g.reach).toBe(200);
    expect(g.changedReach).toBeCloseTo(160);
    expect(g.spokes[0].x).toBeCloseTo(100);
    expect(g.spokes[0].y).toBeCloseTo(173.205);
    expect(g.spokes.map((p) => [Math.sign(p.x), Math.sign(p.y)])).toEqual([
      [1, 1],
      [-1, 1],
      [1, -1],
      [-1, -1],
    ]);
    expect(g.selectionDiameter).toBeCloseTo(g.diameter + 12 * g.s);
    expect(g.outlineRadius).toBeCloseTo((g.diameter - 2 * g.s) / 2);
  });

  it.each<[string, Mapping, number | null]>([
    ['an Aiming reach', createMapping('Aiming', at), 270],
    ['a Tap has none', createMapping('Tap', at), null],
  ])('%s', (_, mapping, reach) => expect(glyphGeometry(mapping, 360, 640, false).reach).toBe(reach));

  it('draws no changed reach when radius plus offset is not above 0', () => {
    const dpad = {
      ...createMapping('Dpad', at),
      enableRadiusChange: true,
      radius: 10,
      radiusOffsetValue: -10,
    } as Mapping;
    expect(glyphGeometry(dpad, 360, 640, false).changedReach).toBeNull();
  });

  it.each([
    ['Q', 1, false, 11],
    ['WASD', 1, false, 9],
    ['Sht+W', 1, false, 9],
    ['Ctr+Sht', 1, false, 8],
    ['WASD', 1, true, 9 * 1.45],
    ['Q', 2, false, 22],
  ])('writes %j at scale %d (big %s) in %d px', (text, s, big, size) =>
    expect(glyphFontSize(text, s, big)).toBeCloseTo(size),
  );
});

describe('the frame', () => {
  it.each([
    [
      'a wide base map in a wide area',
      { width: 1000, height: 800 },
      { width: 2400, height: 1080 },
      { width: 900, height: 405 },
    ],
    [
      'a tall base map: the height limits',
      { width: 1000, height: 800 },
      { width: 1080, height: 2400 },
      { width: 324, height: 720 },
    ],
    ['no base map, landscape: 16 × 9', { width: 1600, height: 1000 }, null, { width: 1440, height: 810 }],
    [
      'a base map without size, landscape: 16 × 9',
      { width: 1600, height: 1000 },
      { width: 0, height: 0 },
      { width: 1440, height: 810 },
    ],
  ])('fits %s', (_, area, aspect, frame) => {
    const fitted = fitFrame(area, frameShape(aspect, 'landscapeRight'))!;
    expect(fitted.width).toBeCloseTo(frame.width);
    expect(fitted.height).toBeCloseTo(frame.height);
  });

  // The canvas of a 1024 × 640 window and the onboarding card over it: the frame stays clear of the card.
  it.each([
    ['at the top centre, landscape', 'topCentre', { width: 280, height: 150 }, { top: 174, left: 0 }],
    ['across the top of a narrow canvas', 'across', { width: 400, height: 120 }, { top: 144, left: 0 }],
    ['at the left, portrait', 'left', { width: 280, height: 200 }, { top: 0, left: 304 }],
  ] as const)('keeps clear of the onboarding card %s', (_, placement, card, reserve) => {
    expect(cardReserve(placement, card)).toEqual(reserve);
    const area = { width: 640, height: 540 };
    const frame = placeFrame(
      area,
      placement === 'left' ? { width: 1080, height: 2400 } : { width: 2400, height: 1080 },
      reserve,
    )!;
    expect(frame.top).toBeGreaterThanOrEqual(reserve.top);
    expect(frame.left).toBeGreaterThanOrEqual(reserve.left);
    expect(frame.top + frame.height).toBeLessThanOrEqual(area.height);
    expect(frame.left + frame.width).toBeLessThanOrEqual(area.width);
  });

  it('places the frame in the middle when nothing is reserved, and reserves nothing for an unmeasured card', () => {
    expect(placeFrame({ width: 1000, height: 800 }, { width: 2400, height: 1080 })).toMatchObject({
      left: 50,
      width: 900,
    });
    expect(cardReserve('topCentre', { width: 0, height: 0 })).toEqual({ top: 0, left: 0 });
  });

  it('gives no frame for a zero area', () => {
    expect(fitFrame({ width: 0, height: 500 }, frameShape(null, 'portrait'))).toBeNull();
    expect(fitFrame({ width: 500, height: 0 }, frameShape(null, 'portrait'))).toBeNull();
  });

  // Without a base map the profile's orientation decides, and the editor, the mapping window's stage and the window
  // the editor opens all take the same shape: the layout is played on the frame it was drawn on.
  it.each([
    ['portrait', 9 / 16],
    ['portraitInverted', 9 / 16],
    ['landscapeRight', 16 / 9],
    ['landscapeLeft', 16 / 9],
  ])(
    'draws a %s profile without a base map at %d in the editor and the mapping window alike',
    (orientation, aspect) => {
      const area = { width: 700, height: 700 };
      const editor = placeFrame(area, frameShape(null, orientation))!;
      const stage = frameLayout(area, null, orientation)!;
      expect(editor.width / editor.height).toBeCloseTo(aspect);
      expect(stage.width / stage.height).toBeCloseTo(aspect);
      expect(aspectOf(null, orientation)).toBeCloseTo(aspect);
    },
  );

  it("keeps the base map's own shape whatever the orientation", () =>
    expect(frameShape({ width: 2400, height: 1080 }, 'portrait')).toEqual({ width: 2400, height: 1080 }));

  it.each([
    [150, 125, { x: 50, y: 25 }],
    [40, 400, { x: 0, y: 100 }],
    [250, 100, { x: 100, y: 0 }],
  ])('turns the pointer at (%d, %d) into %j', (x, y, point) =>
    expect(pointerPercent(x, y, { left: 50, top: 100, width: 200, height: 100 })).toEqual(point),
  );
});
