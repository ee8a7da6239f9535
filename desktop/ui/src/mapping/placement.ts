// Where a mapping added without a point of its own (the "add" button) is placed: at the centre of the screen when
// that is free, else at the nearest free point of a grid around it, so that each new mapping can be seen and
// grabbed on its own instead of lying on the one added before it.

import { readPoint, type Point } from './document';

/** Percent of the screen, both ways, that keeps two glyphs apart on any frame the editor draws. */
export const placementGap = 10;

const centre: Point = { x: 50, y: 50 };

// The grid's points from 10 % to 90 % in steps of the gap, nearest to the centre first (ties: top to bottom, then
// left to right), so the order never depends on anything but the grid.
const candidates: Point[] = (() => {
  const points: Point[] = [];
  for (let y = 10; y <= 90; y += placementGap) for (let x = 10; x <= 90; x += placementGap) points.push({ x, y });
  const distance = (p: Point) => Math.hypot(p.x - centre.x, p.y - centre.y);
  return points.sort((a, b) => distance(a) - distance(b) || a.y - b.y || a.x - b.x);
})();

/** The first grid point at least the gap away from every mapping's position; the centre when none is. */
export function freePlacement(mappings: readonly { position?: unknown }[]): Point {
  const taken = mappings.map((m) => readPoint(m.position));
  const free = candidates.find((p) => taken.every((q) => Math.hypot(p.x - q.x, p.y - q.y) >= placementGap));
  return { ...(free ?? centre) };
}
