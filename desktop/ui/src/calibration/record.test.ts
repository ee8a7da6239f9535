import { describe, expect, it } from 'vitest';
import {
  calibrationDeviceKey,
  calibrationDisplayName,
  dimsMatchFor,
  isDeviceCalibration,
  isPadCalibratedFor,
  isPenCalibratedFor,
  nativeResolutionKey,
  padAffineFor,
  padOrientationFor,
  penAffineFor,
  penOrientationFor,
  type DeviceCalibration,
} from './record';

const fingerprint = {
  manufacturer: 'Xiaomi',
  brand: 'Redmi',
  device: 'sweet',
  model: 'Note 10',
  natW: 2400,
  natH: 1080,
};

const record = (parts: Partial<DeviceCalibration>) =>
  ({
    orientationByRotation: {},
    calibratedDimsPxByRotation: {},
    requiredRotations: [0, 90, 270],
    ...parts,
  }) as DeviceCalibration;

describe('device identity', () => {
  it('keys and names a phone by its fingerprint, the shorter side first', () => {
    expect(nativeResolutionKey(fingerprint)).toBe('1080x2400');
    expect(calibrationDeviceKey(fingerprint)).toBe('Xiaomi/Note 10/Redmi/sweet/1080x2400');
    expect(calibrationDisplayName(fingerprint)).toBe('Redmi Note 10（Xiaomi） · 1080x2400');
  });
});

describe('record queries', () => {
  it.each<[unknown, boolean]>([
    [record({}), true],
    [{ ...record({}), requiredRotations: [] }, false],
    [{ ...record({}), orientationByRotation: [] }, false],
    [{ orientationByRotation: {}, requiredRotations: [0] }, false],
    [null, false],
    ['calibrated', false],
  ])('%j is a calibration: %s', (value, ok) => expect(isDeviceCalibration(value)).toBe(ok));

  it.each([
    [{ '0': 'landscapeLeft' }, 180, 'landscapeRight'],
    [{ '0': 'portrait', '180': 'landscapeLeft' }, 180, 'landscapeLeft'],
    [{ '0': 'portrait' }, 90, null],
    [{ '90': 'sideways' }, 90, null],
    [{ '0': 'sideways' }, 180, null],
  ])('pad orientation of %j for %i is %s', (map, rotation, orientation) =>
    expect(padOrientationFor(record({ orientationByRotation: map as never }), rotation)).toBe(orientation),
  );

  it.each([
    ['no status at all counts as ok', {}, { '0': 'portrait' }, 0, true],
    ['a failed status', { '0': { ok: false, code: 'residual_too_high' } }, { '0': 'portrait' }, 0, false],
    ['180 takes the status of 0', { '0': { ok: false, code: 'x' } }, { '0': 'portrait' }, 180, false],
    ['ok but no orientation', { '90': { ok: true } }, {}, 90, false],
  ])('pad: %s', (_, statuses, orientations, rotation, calibrated) =>
    expect(
      isPadCalibratedFor(
        record({ calibrationStatusByRotation: statuses as never, orientationByRotation: orientations as never }),
        rotation,
      ),
    ).toBe(calibrated),
  );

  it.each([
    ['its own entry', { '0': { ok: true } }, { '0': 'landscapeLeft' }, 0, 'landscapeLeft'],
    ['the pad orientation without one', { '0': { ok: true } }, {}, 0, 'portrait'],
    ['180 flips the pen entry of 0', {}, { '0': 'landscapeLeft' }, 180, 'landscapeRight'],
    ['none when the pen fit failed', { '0': { ok: false, code: 'pen_sample_missing' } }, { '0': 'portrait' }, 0, null],
  ])('pen orientation: %s', (_, statuses, penOrientations, rotation, orientation) => {
    const r = record({
      orientationByRotation: { '0': 'portrait' },
      penCalibrationStatusByRotation: statuses as never,
      penOrientationByRotation: penOrientations as never,
    });
    expect(penOrientationFor(r, rotation)).toBe(orientation);
    expect(isPenCalibratedFor(r, rotation)).toBe(orientation !== null);
  });

  it('affine entries are six numbers for that rotation exactly, with no 180 fallback', () => {
    const m = [1, 0, 0, 0, 1, 0];
    const r = record({
      affineInvByRotation: { '0': m as never, '90': null },
      penAffineByRotation: { '0': [1, 2, 3] as never },
    });
    expect(padAffineFor(r, 0)).toEqual(m);
    expect(padAffineFor(r, 90)).toBeNull();
    expect(padAffineFor(r, 180)).toBeNull();
    expect(penAffineFor(r, 0)).toBeNull();
  });

  it.each([
    [0, 1080, 2400, true],
    [0, 2400, 1080, true],
    [180, 1080, 2400, true],
    [0, 1080, 2300, false],
    [90, 1080, 2400, false],
  ])('dims for %i match %i×%i: %s', (rotation, w, h, match) =>
    expect(dimsMatchFor(record({ calibratedDimsPxByRotation: { '0': [2400, 1080] } }), rotation, w, h)).toBe(match),
  );
});
