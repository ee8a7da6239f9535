// The device calibration record that a calibration run writes and the mapping window reads: how a phone model
// (found by its device key) is named, and what the record says for one surface rotation. A record comes from
// storage, so every query checks what it finds rather than trusting the record's shape.

import { flipOrientation, isScreenOrientation, type Affine, type ScreenOrientation } from './geometry';
import type { DeviceFingerprint } from '../api/companionLink';
import type { CalibrationSamplePair } from './fitting';
import { isRecord } from '../common/records';

export type { DeviceFingerprint };

export type FitStatus = { ok: true } | { ok: false; code: string };

/** Per-rotation maps are keyed by the rotation's decimal text: "0", "90", "270". */
export type ByRotation<T> = Record<string, T>;

export interface DeviceCalibration {
  displayName: string;
  manufacturer: string;
  brand: string;
  device: string;
  model: string;
  nativeResolutionKey: string;
  nativeResolutionPx: [number, number];
  orientationByRotation: ByRotation<ScreenOrientation>;
  calibrationStatusByRotation: ByRotation<FitStatus>;
  penOrientationByRotation: ByRotation<ScreenOrientation>;
  penCalibrationStatusByRotation: ByRotation<FitStatus>;
  penAffineByRotation: ByRotation<Affine>;
  affineInvByRotation: ByRotation<Affine | null>;
  requiredRotations: number[];
  calibratedDimsPxByRotation: ByRotation<[number, number]>;
  capturablePxByRotation: ByRotation<[number, number]>;
  samplePairsByRotation: ByRotation<CalibrationSamplePair[]>;
  penSamplePairsByRotation: ByRotation<CalibrationSamplePair[]>;
  residualByRotation: ByRotation<number>;
  penResidualByRotation: ByRotation<number>;
  updatedAt: string;
  appVersion: string;
}

export const nativeResolutionPx = (fp: DeviceFingerprint): [number, number] => [
  Math.min(fp.natW, fp.natH),
  Math.max(fp.natW, fp.natH),
];

/** The shorter side, x, the longer side: 1080x2400. */
export const nativeResolutionKey = (fp: DeviceFingerprint): string => nativeResolutionPx(fp).join('x');

export const calibrationDeviceKey = (fp: DeviceFingerprint): string =>
  [fp.manufacturer, fp.model, fp.brand, fp.device, nativeResolutionKey(fp)].join('/');

export const calibrationDisplayName = (fp: DeviceFingerprint): string =>
  `${fp.brand} ${fp.model}（${fp.manufacturer}） · ${nativeResolutionKey(fp)}`;

/** A record the mapping window can use; anything else counts as no calibration. */
export function isDeviceCalibration(value: unknown): value is DeviceCalibration {
  return (
    isRecord(value) &&
    isRecord(value.orientationByRotation) &&
    isRecord(value.calibratedDimsPxByRotation) &&
    Array.isArray(value.requiredRotations) &&
    value.requiredRotations.length > 0
  );
}

// The entry for rotation r of one of the record's maps; 180, never measured, may borrow the entry of 0.
function entry(map: unknown, rotation: number, borrowFor180 = false): unknown {
  if (!isRecord(map)) return undefined;
  const key = String(rotation);
  if (Object.hasOwn(map, key)) return map[key];
  if (borrowFor180 && rotation === 180 && Object.hasOwn(map, '0')) return map['0'];
  return undefined;
}

// 180 takes the orientation of 0 turned round.
function orientationEntry(map: unknown, rotation: number): ScreenOrientation | null {
  const own = entry(map, rotation);
  if (isScreenOrientation(own)) return own;
  if (own === undefined && rotation === 180) {
    const upright = entry(map, 0);
    if (isScreenOrientation(upright)) return flipOrientation(upright);
  }
  return null;
}

// No entry at all counts as ok.
function statusOk(map: unknown, rotation: number): boolean {
  const status = entry(map, rotation, true);
  return status === undefined || (isRecord(status) && status.ok === true);
}

export const padOrientationFor = (record: DeviceCalibration, rotation: number): ScreenOrientation | null =>
  orientationEntry(record.orientationByRotation, rotation);

export const isPadCalibratedFor = (record: DeviceCalibration, rotation: number): boolean =>
  statusOk(record.calibrationStatusByRotation, rotation) && padOrientationFor(record, rotation) !== null;

export function penOrientationFor(record: DeviceCalibration, rotation: number): ScreenOrientation | null {
  if (!statusOk(record.penCalibrationStatusByRotation, rotation)) return null;
  return orientationEntry(record.penOrientationByRotation, rotation) ?? padOrientationFor(record, rotation);
}

export const isPenCalibratedFor = (record: DeviceCalibration, rotation: number): boolean =>
  penOrientationFor(record, rotation) !== null;

function affineEntry(map: unknown, rotation: number): Affine | null {
  const value = entry(map, rotation);
  return Array.isArray(value) && value.length === 6 && value.every((n) => typeof n === 'number')
    ? (value as Affine)
    : null;
}

export const padAffineFor = (record: DeviceCalibration, rotation: number) =>
  affineEntry(record.affineInvByRotation, rotation);
export const penAffineFor = (record: DeviceCalibration, rotation: number) =>
  affineEntry(record.penAffineByRotation, rotation);

/** Whether the screen size measured for the rotation is w × h, in either order. */
export function dimsMatchFor(record: DeviceCalibration, rotation: number, w: number, h: number): boolean {
  const dims = entry(record.calibratedDimsPxByRotation, rotation, true);
  if (!Array.isArray(dims) || dims.length < 2) return false;
  const [a, b] = dims as number[];
  return Math.min(a, b) === Math.min(w, h) && Math.max(a, b) === Math.max(w, h);
}
