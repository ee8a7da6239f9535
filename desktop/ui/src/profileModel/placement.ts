// Where a mapping added without a point of its own (the "add" button) is placed: at the centre of the screen when
// that is free, else at the nearest free point of a grid around it, so that each new mapping can be seen and
// grabbed on its own instead of lying on the one added before it, nor inside the reach ring of a d-pad or an aiming
// area, where it could not be told from the ring's own area; nor, when it has a ring of its own, with that ring over
// another's glyph.

import { readPoint, type Point } from './document';

/**
 * How far apart two glyphs' centres stay, in percent of the frame's shorter side: a glyph is drawn at a size that
 * follows that side, about 8 % of it on a large frame and up to 16 % on the smallest the editor draws.
 */
export const placementGap = 18;

const centre: Point = { x: 50, y: 50 };
// In percent of the frame's shorter side.
const largeRing = 50;
const step = 5;

// The grid's points from 10 % to 90 % of either side.
const grid: Point[] = [];
for (let y = 10; y <= 90; y += step) for (let x = 10; x <= 90; x += step) grid.push({ x, y });

// The types drawn with a reach circle of `radius` percent of the frame's shorter side.
const reachTypes = new Set(['Dpad', 'Aiming', 'FreeLook']);
const reachOf = (m: { mappingType?: unknown; radius?: unknown }) =>
  reachTypes.has(String(m.mappingType)) && typeof m.radius === 'number' && Number.isFinite(m.radius)
    ? Math.max(0, m.radius)
    : 0;

type Placed = { position?: unknown; mappingType?: unknown; radius?: unknown };

/**
 * The nearest grid point to the centre, on a frame of `aspect` (width ÷ height), that stands at least the gap from
 * every mapping's position, outside every reach ring, and whose own ring (that of `added`, the mapping to be placed,
 * when its type has one) covers no other glyph. When the rings leave no such point: the nearest such point outside
 * every ring but the large ones; then the nearest whose glyph and own ring cover no other glyph, inside
 * whatever rings; then the nearest only apart from the glyphs; the centre when none is.
 */
export function freePlacement(mappings: readonly Placed[], aspect = 16 / 9, added: Placed = {}): Point {
  const ratio = Number.isFinite(aspect) && aspect > 0 ? aspect : 16 / 9;
  // Percent of each side in percent of the shorter one.
  const [sx, sy] = ratio >= 1 ? [ratio, 1] : [1, 1 / ratio];
  const apart = (p: Point, q: Point) => Math.hypot((p.x - q.x) * sx, (p.y - q.y) * sy);
  const taken = mappings.map((m) => ({ at: readPoint(m.position), reach: reachOf(m) }));
  // Nearest to the centre first; ties top to bottom, then left to right, so the choice depends on nothing else.
  const candidates = [...grid].sort((a, b) => apart(a, centre) - apart(b, centre) || a.y - b.y || a.x - b.x);
  const clearOfGlyphs = (p: Point) => taken.every((q) => apart(p, q.at) >= placementGap);
  // Outside a ring by half a glyph gap, so the new glyph does not sit on the ring's line either.
  const outside = (p: Point, q: { at: Point; reach: number }) =>
    q.reach === 0 || apart(p, q.at) >= q.reach + placementGap / 2;
  const reach = reachOf(added);
  const ownRingClear = (p: Point) => reach === 0 || taken.every((q) => apart(p, q.at) >= reach + placementGap / 2);
  // A large ring (an aiming area's or free look's, as a rule) leaves too little room outside it to be kept clear of,
  // and draws the glyphs inside it over its line: a d-pad's still leaves room.
  const roomy = taken.filter((q) => q.reach > 0 && q.reach < largeRing);
  const rules = [
    (p: Point) => clearOfGlyphs(p) && ownRingClear(p) && taken.every((q) => outside(p, q)),
    (p: Point) => clearOfGlyphs(p) && ownRingClear(p) && roomy.every((q) => outside(p, q)),
    (p: Point) => clearOfGlyphs(p) && ownRingClear(p),
    clearOfGlyphs,
  ];
  for (const rule of rules) {
    const free = candidates.find(rule);
    if (free) return { ...free };
  }
  return { ...centre };
}
