// How the inspector's fields turn what the user typed or dragged into document values, and the ranges the editor
// offers for each member.

import { clampPercent } from '../../profileModel/document';

export interface Range {
  min: number;
  max: number;
  step: number;
  unit: string;
  /** A span of several decades is dragged on a logarithmic scale: 10 ms to 100 ms takes as much of it as 1 s to 10 s. */
  log?: boolean;
}

const range = (min: number, max: number, unit: string, step = 1): Range => ({ min, max, step, unit });
const logRange = (min: number, max: number, unit: string): Range => ({ ...range(min, max, unit), log: true });

/** The editor's range of each slider, by the member it sets. */
export const ranges = {
  tapDuration: logRange(10, 5000, 'ms'),
  tapInterval: logRange(10, 5000, 'ms'),
  dpadRadius: range(5, 50, '%'),
  dpadAngle: range(15, 75, '°'),
  dpadFrequency: range(30, 120, 'Hz'),
  dpadReleaseDelay: range(0, 1000, 'ms'),
  dpadRadiusOffset: range(-50, 50, '%'),
  dpadJitterAmplitude: range(0.1, 5, '%', 0.1),
  dpadJitterPeriod: range(100, 5000, 'ms'),
  dpadRandomOffset: range(0.1, 10, '%', 0.1),
  aimRadius: range(10, 120, '%'),
  sensitivity: range(0.1, 3, '×', 0.05),
  recenterDelay: range(0, 500, 'ms'),
  autoReleaseDelay: range(0, 5000, 'ms'),
  lookDelay: range(0, 5000, 'ms'),
  swipeDuration: range(50, 1000, 'ms'),
  commandDuration: logRange(10, 5000, 'ms'),
  commandDelay: logRange(10, 10000, 'ms'),
  loopInterval: logRange(10, 5000, 'ms'),
} as const satisfies Record<string, Range>;

/** The step-size pair of a Dpad: the minimum runs from 1 up to the maximum, the maximum from the minimum to 100. */
export function stepSizeRanges(minStepSize: number, maxStepSize: number): { min: Range; max: Range } {
  return { min: range(1, maxStepSize, '%'), max: range(minStepSize, 100, '%') };
}

/** A typed text as a number; anything that is not a finite number is 0. */
export function typedNumber(text: string): number {
  const value = text.trim() === '' ? Number.NaN : Number(text);
  return Number.isFinite(value) ? value : 0;
}

/** A typed coordinate, clamped to the screen. */
export const typedPercent = (text: string): number => clampPercent(typedNumber(text));

/** A typed offset in percent: any sign, 2 decimals. */
export const typedOffset = (text: string): number => Math.round(typedNumber(text) * 100) / 100;

/** A value within a range; a value that is not a finite number takes the range's minimum. */
export const withinRange = (value: number, { min, max }: Range): number =>
  Number.isFinite(value) ? Math.min(max, Math.max(min, value)) : min;

/** The positions of a logarithmic slider's track. */
export const logSliderSteps = 1000;

/** Where a value stands on a slider's track: the value itself, or for a logarithmic range its step along the track. */
export function sliderPosition(value: number, range: Range): number {
  const inside = withinRange(value, range);
  if (!range.log) return inside;
  return Math.round((Math.log(inside / range.min) / Math.log(range.max / range.min)) * logSliderSteps);
}

/** The value at a position of the track, on the range's own steps. */
export function sliderValue(position: number, range: Range): number {
  if (!range.log) return withinRange(position, range);
  const raw = range.min * (range.max / range.min) ** (Math.min(logSliderSteps, Math.max(0, position)) / logSliderSteps);
  return withinRange(Math.round(raw / range.step) * range.step, range);
}

/** A coordinate as the inspector shows it: rounded to 2 decimals. */
export const shownCoordinate = (value: unknown): string =>
  typeof value === 'number' && Number.isFinite(value) ? String(Math.round(value * 100) / 100) : '0';
