// The sizes of a glyph in a frame of the phone's screen: everything grows with the smaller side of the frame,
// never below 0.85 of the design size, so glyphs stay readable on a small canvas.

import { finiteOr, isMappingType, type Mapping, type Point } from '../profileModel/document';
import { lookOf } from './mappingTypes';

export interface GlyphGeometry {
  /** Scale of every design length. */
  s: number;
  /** Diameter of the disc. */
  diameter: number;
  /** Radius of the reach circle (Dpad, Aiming, FreeLook), or none. */
  reach: number | null;
  /** Ends of the Dpad's four spokes, relative to the centre. */
  spokes: Point[];
  /** Radius of the Dpad's changed reach while its radius key is held, or none. */
  changedReach: number | null;
  /** Diameter of the selection and pulse ring. */
  selectionDiameter: number;
  outlineWidth: number;
  outlineRadius: number;
}

export const glyphScale = (frameWidth: number, frameHeight: number): number =>
  Math.max(0.85, Math.min(frameWidth, frameHeight) / 360);

/** The disc's diameter at scale `s`: twice as wide for the big types. */
export const glyphDiameter = (mappingType: string, s: number): number => 30 * s * (lookOf(mappingType).big ? 2 : 1);

export function glyphGeometry(
  mapping: Mapping,
  frameWidth: number,
  frameHeight: number,
  selected: boolean,
): GlyphGeometry {
  const m = Math.min(frameWidth, frameHeight);
  const s = glyphScale(frameWidth, frameHeight);
  const diameter = glyphDiameter(mapping.mappingType, s);
  const record = mapping as Record<string, unknown>;
  const hasReach =
    isMappingType(mapping, 'Dpad') || isMappingType(mapping, 'Aiming') || isMappingType(mapping, 'FreeLook');
  const reach = hasReach ? (finiteOr(record.radius, 0) / 100) * m : null;
  let spokes: Point[] = [];
  let changedReach: number | null = null;
  if (isMappingType(mapping, 'Dpad') && reach !== null) {
    const a = (finiteOr(mapping.angle, 45) * Math.PI) / 180;
    const [dx, dy] = [reach * Math.cos(a), reach * Math.sin(a)];
    spokes = [
      { x: dx, y: dy },
      { x: -dx, y: dy },
      { x: dx, y: -dy },
      { x: -dx, y: -dy },
    ];
    const changed = ((finiteOr(mapping.radius, 0) + finiteOr(mapping.radiusOffsetValue, 0)) / 100) * m;
    if (mapping.enableRadiusChange === true && changed > 0) changedReach = changed;
  }
  const outlineWidth = (selected ? 2 : 1.5) * s;
  return {
    s,
    diameter,
    reach,
    spokes,
    changedReach,
    selectionDiameter: diameter + 12 * s,
    outlineWidth,
    outlineRadius: (diameter - outlineWidth) / 2,
  };
}

/** Font size of the glyph text: shorter texts are drawn larger; big glyphs scale it up once more. */
export function glyphFontSize(text: string, s: number, big: boolean): number {
  const base = text.length > 5 ? 8 : text.length >= 4 ? 9 : 11;
  return base * s * (big ? 1.45 : 1);
}
