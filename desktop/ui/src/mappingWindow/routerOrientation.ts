// The orientation the mapping window's input is read in: the pad's and the pen's orientation and fitted matrices,
// from the profile's setting, the phone's rotation against its calibration record, or the rotation hotkey's turn
// through the record's manual rotations. It hands each change to the engine and the page.

import {
  applyAffine,
  mapPercentByOrientation,
  nextOrientation,
  orientationOfRotation,
  type ScreenOrientation,
} from '../calibration/geometry';
import {
  dimsMatchFor,
  isDeviceCalibration,
  isPadCalibratedFor,
  isPenCalibratedFor,
  padAffineFor,
  padOrientationFor,
  penAffineFor,
  penOrientationFor,
  type DeviceCalibration,
} from '../calibration/record';

export type RotationOutcome = 'applied' | 'stale' | 'ignored';

export interface OrientationDeps {
  engine: {
    setOrientation(orientation: string): void;
    setTouchTransformMatrix(matrix: unknown): void;
    releaseAll(): void;
  };
  onOrientationChange?(orientation: ScreenOrientation): void;
  onManualRotationChange?(rotation: number): void;
  /** After every applied orientation, changed or not. */
  afterApply(): void;
  /** After a rotation that kept the orientations but left the pad or the pen uncalibrated. */
  afterNarrowing(): void;
  log: (...parts: unknown[]) => void;
}

const sameMatrix = (a: readonly number[] | null, b: readonly number[] | null) =>
  a === b || (a !== null && b !== null && a.length === b.length && a.every((n, i) => n === b[i]));
const rounded = (m: readonly number[]) => m.map((n) => Math.round(n * 10000) / 10000);

export class RouterOrientation {
  private padOrientation: ScreenOrientation = 'landscapeRight';
  private penOrientation: ScreenOrientation = 'landscapeRight';
  private padMatrix: number[] | null = null;
  private penMatrix: number[] | null = null;
  private padOk = true;
  private penOk = true;
  private calibration: DeviceCalibration | null = null;
  private manualRotations: number[] | null = null;
  private manualRotation = 0;
  private settingsInitialised = false;
  private settingsOrientation: string | null = null;

  constructor(private readonly deps: OrientationDeps) {}

  /** Whether the pad's touches land where the calibration says, or no calibration speaks against them. */
  get padUsable(): boolean {
    return this.padOk;
  }

  get penUsable(): boolean {
    return this.penOk;
  }

  /** A point of the frame, in percent, where the pen's digitiser takes it, in percent of its own axes. */
  penPoint(x: number, y: number): [number, number] {
    return this.penMatrix ? applyAffine(this.penMatrix, x, y) : mapPercentByOrientation(this.penOrientation, x, y);
  }

  /** The profile's orientation, taken when it is first seen and whenever it changes; no release. */
  followSettings(orientation: ScreenOrientation): void {
    if (this.settingsInitialised && orientation === this.settingsOrientation) return;
    this.settingsInitialised = true;
    this.settingsOrientation = orientation;
    this.store(orientation, orientation, null, null);
  }

  setCalibration(record: unknown): void {
    this.calibration = isDeviceCalibration(record) ? record : null;
    if (!this.calibration) {
      this.padOk = true;
      this.penOk = true;
    }
  }

  setManualRotations(rotations: readonly number[] | null | undefined, current?: number | null): void {
    this.manualRotations = rotations && rotations.length > 0 ? [...rotations] : null;
    if (typeof current === 'number') this.manualRotation = current;
    else if (this.manualRotations && !this.manualRotations.includes(this.manualRotation))
      this.manualRotation = this.manualRotations[0];
  }

  applyRotation(surfaceRotation: number, wPx: number, hPx: number): RotationOutcome {
    const { log } = this.deps;
    const fallback = orientationOfRotation(surfaceRotation);
    const cal = this.calibration;
    if (!cal) {
      if (!fallback) {
        log('[TovixCal] session ROT ignored', { surfaceRotation, reason: 'unknown_rotation_no_calibration' });
        return 'ignored';
      }
      this.padOk = true;
      this.penOk = true;
      log('[TovixCal] session ROT fallback', { surfaceRotation, orientation: fallback });
      this.apply(fallback, fallback, null, null);
      return 'applied';
    }
    const dimsOk = dimsMatchFor(cal, surfaceRotation, wPx, hPx);
    const padOk = dimsOk && isPadCalibratedFor(cal, surfaceRotation);
    const penOk = dimsOk && isPenCalibratedFor(cal, surfaceRotation);
    const pad = (padOk ? padOrientationFor(cal, surfaceRotation) : null) ?? fallback;
    if (!pad) {
      const reason = dimsOk ? 'pad_calibration_cell_failed' : 'unknown_rotation_stale';
      log('[TovixCal] session ROT ignored', { surfaceRotation, wPx, hPx, reason });
      return 'ignored';
    }
    const pen = (penOk ? penOrientationFor(cal, surfaceRotation) : null) ?? pad;
    const penMatrix = penOk ? penAffineFor(cal, surfaceRotation) : null;
    const padMatrix = padOk ? padAffineFor(cal, surfaceRotation) : null;
    this.padOk = padOk || !dimsOk;
    this.penOk = penOk || !dimsOk;
    if (this.differs(pad, pen, penMatrix, padMatrix)) this.apply(pad, pen, penMatrix, padMatrix);
    else if (!this.padOk || !this.penOk) {
      if (!this.padOk) this.deps.engine.releaseAll();
      this.deps.afterNarrowing();
    }
    log('[TovixCal] session ROT apply', {
      surfaceRotation,
      wPx,
      hPx,
      dimsOk,
      padOk,
      penOk,
      padMatrix: padMatrix ? 'fitted' : 'none',
      penMatrix: penMatrix ? 'fitted' : 'none',
    });
    if (penMatrix) log('[PenAffine] ROT apply', surfaceRotation, rounded(penMatrix));
    if (padMatrix) log('[PadAffine] ROT apply', surfaceRotation, rounded(padMatrix));
    return dimsOk ? 'applied' : 'stale';
  }

  /** The rotation hotkey: the next manual rotation of the record, or without one the next orientation. */
  rotate(): void {
    const cal = this.calibration;
    const list = this.manualRotations;
    if (!cal || !list) {
      const next = nextOrientation(this.padOrientation);
      this.apply(next, next, null, null);
      return;
    }
    const at = list.indexOf(this.manualRotation);
    const rotation = at < 0 ? list[0] : list[(at + 1) % list.length];
    this.manualRotation = rotation;
    const pad = padOrientationFor(cal, rotation);
    if (pad) {
      this.padOk = isPadCalibratedFor(cal, rotation);
      this.penOk = isPenCalibratedFor(cal, rotation);
      const penMatrix = this.penOk ? penAffineFor(cal, rotation) : null;
      const padMatrix = this.padOk ? padAffineFor(cal, rotation) : null;
      const pen = this.penOk ? (penOrientationFor(cal, rotation) ?? pad) : pad;
      this.apply(pad, pen, penMatrix, padMatrix);
      if (penMatrix) this.deps.log('[PenAffine] F10 rotate', rotation, rounded(penMatrix));
      if (padMatrix) this.deps.log('[PadAffine] F10 rotate', rotation, rounded(padMatrix));
    }
    this.deps.onManualRotationChange?.(rotation);
  }

  private differs(pad: string, pen: string, penMatrix: number[] | null, padMatrix: number[] | null): boolean {
    return (
      pad !== this.padOrientation ||
      pen !== this.penOrientation ||
      !sameMatrix(penMatrix, this.penMatrix) ||
      !sameMatrix(padMatrix, this.padMatrix)
    );
  }

  // Stores the four values and tells the engine and the page; no release.
  private store(
    pad: ScreenOrientation,
    pen: ScreenOrientation,
    penMatrix: number[] | null,
    padMatrix: number[] | null,
  ): void {
    this.padOrientation = pad;
    this.penOrientation = pen;
    this.penMatrix = penMatrix ? [...penMatrix] : null;
    this.padMatrix = padMatrix ? [...padMatrix] : null;
    this.deps.engine.setOrientation(pad);
    this.deps.engine.setTouchTransformMatrix(this.padMatrix);
    this.deps.onOrientationChange?.(pad);
  }

  // A change lets go of every touch, which was placed in the old orientation.
  private apply(
    pad: ScreenOrientation,
    pen: ScreenOrientation,
    penMatrix: number[] | null,
    padMatrix: number[] | null,
  ): void {
    const changed = this.differs(pad, pen, penMatrix, padMatrix);
    this.store(pad, pen, penMatrix, padMatrix);
    if (changed) this.deps.engine.releaseAll();
    this.deps.afterApply();
  }
}
