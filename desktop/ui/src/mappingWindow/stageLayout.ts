// Where the phone frame sits in the mapping window's stage: the base map's shape in the display orientation,
// fitted into 90 % of the stage. A base map whose shape disagrees with the orientation is turned by 90° and not drawn.

import { shapeDisagrees } from '../calibration/geometry';
import { fitFrame, frameShape } from '../phoneScreen/frameFit';
import type { BaseMapDims } from '../editorLink/message';

export interface FrameLayout {
  width: number;
  height: number;
  /** The base map's shape disagrees with the display orientation: no base map, no glyphs, the logo instead. */
  mismatched: boolean;
}

export function frameLayout(
  stage: { width: number; height: number },
  dims: BaseMapDims | null,
  orientation: string,
): FrameLayout | null {
  const mismatched = !!dims && dims.width > 0 && dims.height > 0 && shapeDisagrees(dims, orientation);
  const shape = mismatched && dims ? { width: dims.height, height: dims.width } : frameShape(dims, orientation);
  const frame = fitFrame(stage, shape);
  return frame && frame.width > 0 && frame.height > 0 ? { ...frame, mismatched } : null;
}

/** The engine's device size: the listed base map's, else the message's, else 1080 × 1920. */
export function deviceSize(listed: BaseMapDims | null, given: BaseMapDims | null): { width: number; height: number } {
  return {
    width: listed?.width ?? given?.width ?? 1080,
    height: listed?.height ?? given?.height ?? 1920,
  };
}
