// New mappings from the "add" button: the first at the centre, each later one where no other stands.
import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { freePlacement, placementGap } from './placement';

const at = (x: number, y: number) => ({ position: { x, y } });

describe('freePlacement', () => {
  it('places the first mapping at the centre and the next ones around it, each apart from the others', () => {
    const added: { position: { x: number; y: number } }[] = [];
    for (let i = 0; i < 5; i++) added.push({ position: freePlacement(added) });
    expect(added[0].position).toEqual({ x: 50, y: 50 });
    for (const [i, a] of added.entries())
      for (const b of added.slice(i + 1)) expect(Math.hypot(a.position.x - b.position.x, a.position.y - b.position.y)).toBeGreaterThanOrEqual(placementGap);
  });

  it('keeps the centre while something else stands near it only at a distance', () => {
    expect(freePlacement([at(20, 20), at(80, 75)])).toEqual({ x: 50, y: 50 });
    expect(freePlacement([at(52, 48)])).not.toEqual({ x: 50, y: 50 });
  });

  it('never places a mapping within the gap of another while the grid has room', () => {
    fc.assert(
      fc.property(fc.array(fc.record({ x: fc.double({ min: 0, max: 100, noNaN: true }), y: fc.double({ min: 0, max: 100, noNaN: true }) }), { maxLength: 20 }), (points) => {
        const placed = freePlacement(points.map((p) => ({ position: p })));
        const clear = points.every((p) => Math.hypot(p.x - placed.x, p.y - placed.y) >= placementGap);
        // Twenty points cannot cover the 81 points of the grid: a free one always exists.
        expect(clear).toBe(true);
        expect(placed.x >= 10 && placed.x <= 90 && placed.y >= 10 && placed.y <= 90).toBe(true);
      }),
    );
  });
});
