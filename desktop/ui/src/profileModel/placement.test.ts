// New mappings from the "add" button: the first at the centre, each later one where no other stands, on frames of
// every shape.
import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { createMapping } from './create';
import type { EditableMappingType } from './document';
import { freePlacement, placementGap } from './placement';

const at = (x: number, y: number) => ({ position: { x, y } });
// Distance in percent of the frame's shorter side.
const apart = (a: { x: number; y: number }, b: { x: number; y: number }, aspect: number) =>
  aspect >= 1 ? Math.hypot((a.x - b.x) * aspect, a.y - b.y) : Math.hypot(a.x - b.x, (a.y - b.y) / aspect);

describe('freePlacement', () => {
  it.each([[16 / 9], [1080 / 2400], [1]])(
    'places five mappings one by one, each apart from the others, on a frame of aspect %d',
    (aspect) => {
      const added: { position: { x: number; y: number } }[] = [];
      for (let i = 0; i < 5; i++) added.push({ position: freePlacement(added, aspect) });
      expect(added[0].position).toEqual({ x: 50, y: 50 });
      for (const [i, a] of added.entries())
        for (const b of added.slice(i + 1))
          expect(apart(a.position, b.position, aspect)).toBeGreaterThanOrEqual(placementGap);
    },
  );

  it('keeps the centre while what stands near it is far enough away', () => {
    expect(freePlacement([at(20, 20), at(80, 75)])).toEqual({ x: 50, y: 50 });
    expect(freePlacement([at(52, 48)])).not.toEqual({ x: 50, y: 50 });
  });

  it('never places a mapping within the gap of another while the frame has room', () => {
    const percent = fc.double({ min: 0, max: 100, noNaN: true });
    fc.assert(
      fc.property(
        fc.array(fc.record({ x: percent, y: percent }), { maxLength: 4 }),
        fc.double({ min: 0.4, max: 2.5, noNaN: true }),
        (points, aspect) => {
          const placed = freePlacement(
            points.map((p) => ({ position: p })),
            aspect,
          );
          // Four glyphs cannot cover the grid of a frame of any of these shapes: a free point always exists.
          expect(points.every((p) => apart(p, placed, aspect) >= placementGap)).toBe(true);
          expect(placed.x >= 10 && placed.x <= 90 && placed.y >= 10 && placed.y <= 90).toBe(true);
        },
      ),
    );
  });

  // An aiming area or a d-pad covers its ring: a new control goes outside it while the frame has room there.
  it.each([
    ['an aiming ring at the centre', [{ mappingType: 'Aiming', position: { x: 50, y: 50 }, radius: 40 }], 16 / 9],
    [
      'a d-pad ring on the left and an aiming ring on the right',
      [
        { mappingType: 'Dpad', position: { x: 20, y: 70 }, radius: 25 },
        { mappingType: 'Aiming', position: { x: 70, y: 45 }, radius: 30 },
      ],
      16 / 9,
    ],
    ['an aiming ring in a portrait frame', [{ mappingType: 'Aiming', position: { x: 50, y: 50 }, radius: 40 }], 9 / 16],
  ])('places a new control outside %s', (_, mappings, aspect) => {
    const placed = freePlacement(mappings, aspect);
    for (const m of mappings)
      expect(apart(placed, m.position, aspect)).toBeGreaterThanOrEqual(m.radius + placementGap / 2);
  });

  it('places a new control apart from the glyphs when a ring covers the whole frame', () => {
    const placed = freePlacement([{ mappingType: 'Aiming', position: { x: 50, y: 50 }, radius: 400 }]);
    expect(apart(placed, { x: 50, y: 50 }, 16 / 9)).toBeGreaterThanOrEqual(placementGap);
  });

  // "Add key" ten times in a row, the frame-wide aiming and free-look rings first: no glyph lands on another, and no
  // d-pad's ring covers another's glyph, whatever came before or after it.
  it.each([
    ['landscape', 16 / 9],
    ['portrait', 1080 / 2400],
  ])('ten keys added in a row in %s cover no glyph', (_, aspect) => {
    const types: EditableMappingType[] = [
      'Aiming',
      'FreeLook',
      'Tap',
      'Dpad',
      'Tap',
      'SimpleSwipe',
      'Macro',
      'Tap',
      'Dpad',
      'Tap',
    ];
    const added: Array<{ position: { x: number; y: number }; mappingType: string; radius?: number }> = [];
    for (const type of types) {
      const mapping = createMapping(type, { x: 50, y: 50 }) as unknown as (typeof added)[number];
      added.push({ ...mapping, position: freePlacement(added, aspect, mapping) });
    }
    for (const [i, a] of added.entries())
      for (const [j, b] of added.entries()) {
        if (i === j) continue;
        expect(apart(a.position, b.position, aspect)).toBeGreaterThanOrEqual(placementGap);
        if (a.mappingType === 'Dpad')
          expect(apart(a.position, b.position, aspect)).toBeGreaterThanOrEqual(a.radius! + placementGap / 2);
      }
  });
});
