// The phone's screen drawn in the canvas area: its proportions, the size that fits, and pointer positions turned
// into percent of the screen.

import { isPortraitLike } from '../calibration/geometry';
import { clampPercent, type Point } from '../profileModel/document';

export interface Size {
  width: number;
  height: number;
}

/**
 * The phone screen's shape: the base map's, else 16 × 9 turned to the profile's orientation. The editor and the
 * mapping window both draw it, so a layout is played on the shape it was drawn on.
 */
export function frameShape(baseMap: Size | null | undefined, orientation: string): Size {
  if (baseMap && baseMap.width > 0 && baseMap.height > 0) return { width: baseMap.width, height: baseMap.height };
  return isPortraitLike(orientation) ? { width: 9, height: 16 } : { width: 16, height: 9 };
}

/** The frame at 90 % of the area with the given proportions; none for a zero size. */
export function fitFrame(area: Size, shape: Size): Size | null {
  if (!(area.width > 0 && area.height > 0)) return null;
  let width = area.width * 0.9;
  let height = (width * shape.height) / shape.width;
  if (height > area.height * 0.9) {
    height = area.height * 0.9;
    width = (height * shape.width) / shape.height;
  }
  return { width, height };
}

export interface FrameRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Room at the top or the left of the canvas that something laid over it (the onboarding card) takes. */
export interface Reserve {
  top: number;
  left: number;
}

export const noReserve: Reserve = { top: 0, left: 0 };

/** The frame fitted into the area less the reserved room, centred in what is left. */
export function placeFrame(area: Size, shape: Size, reserve: Reserve = noReserve): FrameRect | null {
  const free = { width: area.width - reserve.left, height: area.height - reserve.top };
  const frame = fitFrame(free, shape);
  if (!frame) return null;
  return {
    left: reserve.left + (free.width - frame.width) / 2,
    top: reserve.top + (free.height - frame.height) / 2,
    ...frame,
  };
}

/** A pointer position as percent of the frame, kept on the screen. */
export function pointerPercent(clientX: number, clientY: number, frame: FrameRect): Point {
  const x = frame.width > 0 ? ((clientX - frame.left) / frame.width) * 100 : 0;
  const y = frame.height > 0 ? ((clientY - frame.top) / frame.height) * 100 : 0;
  return { x: clampPercent(Number.isFinite(x) ? x : 0), y: clampPercent(Number.isFinite(y) ? y : 0) };
}
