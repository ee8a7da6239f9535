// The device calibration procedure: for each rotation the companion app forces, it taps seeds of three points
// through the running HID session (touch, then pen), reads where the app saw each tap land, and finds the plain
// orientation or the affine map that explains the landings. The run is strictly sequential: one probe, one tap
// and one pending landing at a time; every wait is bounded by a timer, so a silent phone ends the run.

import type { CursorLinkCalEvent } from '../api/companionLink';
import { buildPenReport, buildTouchReport } from '../hid/reports';
import {
  affineLimit,
  affineResidual,
  detectOrientation,
  fitAffine,
  isClampedLanding,
  summariseTaps,
  tapSpreadLimit,
  type CalibrationSamplePair,
  type CalibrationSource,
  type Landing,
} from './fitting';
import { orientationOfRotation, toHidUnits, type Affine, type Point, type ScreenOrientation } from './geometry';
import {
  calibrationDeviceKey,
  calibrationDisplayName,
  nativeResolutionKey,
  nativeResolutionPx,
  type DeviceCalibration,
  type DeviceFingerprint,
  type FitStatus,
} from './record';
import { logFailure } from '../common/failures';

export type { CursorLinkCalEvent };

export type CalibrationTarget = 'portrait' | 'landscape' | 'reverseLandscape';
export const calibrationTargets: readonly CalibrationTarget[] = ['portrait', 'landscape', 'reverseLandscape'];
export const requiredRotations = [0, 90, 270] as const;

/** The seeds, in percent of the screen as commanded to the HID device. */
export const calibrationSeeds: readonly (readonly Point[])[] = [
  [
    { x: 30, y: 30 },
    { x: 20, y: 25 },
    { x: 25, y: 20 },
  ],
  [
    { x: 70, y: 70 },
    { x: 80, y: 75 },
    { x: 75, y: 80 },
  ],
  [
    { x: 70, y: 30 },
    { x: 80, y: 25 },
    { x: 75, y: 20 },
  ],
  [
    { x: 30, y: 70 },
    { x: 20, y: 75 },
    { x: 25, y: 80 },
  ],
];

const tapsPerPoint = 5;
const tapHoldMs = 60;
const pauseAfterTapMs = 160;
const landingWaitMs = 1500;
const readyWaitMs = 6000;
const fullScreenFraction = 0.95;

type ReadyEvent = Extract<CursorLinkCalEvent, { kind: 'ready' }>;

export interface CalibrationProgress {
  target: CalibrationTarget;
  targetIndex: number;
  totalTargets: number;
  source?: CalibrationSource;
  seedIndex?: number;
  sampleIndex: number;
  totalPoints: number;
}

/** What the run needs of the companion link, the HID session and the store; the calibration step supplies them. */
export interface CalibrationOps {
  calBegin(): Promise<string>;
  calSetRotation(target: CalibrationTarget): Promise<unknown>;
  calProbe(sampleId: string, repeat: number, point: Point): Promise<unknown>;
  calPenProbe(sampleId: string, repeat: number, point: Point): Promise<unknown>;
  calEnd(result: string): Promise<unknown>;
  injectTouch(report: number[]): Promise<unknown>;
  injectPen(report: number[]): Promise<unknown>;
  subscribe(handler: (event: CursorLinkCalEvent) => void): Promise<() => void> | (() => void);
  saveCalibration(deviceKey: string, record: DeviceCalibration): Promise<unknown>;
  appVersion: string;
  logLine?(line: string): Promise<unknown> | void;
  onProgress?(progress: CalibrationProgress): void;
  delay?(ms: number): Promise<void>;
  now?(): number;
}

export type CalibrationRunResult = { ok: true; calibration: DeviceCalibration } | { ok: false; code: string };

/** A wait that ended the measuring of a seed, or of the run, without an answer. */
class CalibrationMissing extends Error {
  constructor(readonly code: string) {
    super(code);
  }
}

/** A seed whose measurements cannot be used; the next seed is tried. */
class SeedFailure extends Error {
  constructor(readonly code: string) {
    super(code);
  }
}

type SourceFit =
  | {
      ok: true;
      orientation: ScreenOrientation;
      affine: Affine | null;
      samplePairs: CalibrationSamplePair[];
      residual: number;
    }
  | { ok: false; code: string };

const sourceText = { padTouch: { log: 'PAD', id: 'pad' }, penCursor: { log: 'PEN', id: 'pen' } } as const;
const defaultSeedCode = (source: CalibrationSource) =>
  source === 'padTouch' ? 'insufficient_points' : 'pen_sample_missing';

function logText(part: unknown): string {
  if (typeof part === 'string') return part;
  if (part instanceof Error) return `${part.name}: ${part.message}`;
  try {
    return JSON.stringify(part) ?? String(part);
  } catch {
    return String(part);
  }
}

const round = (value: number, digits: number) => Math.round(value * 10 ** digits) / 10 ** digits;

// The promise, or `onTimeout`'s error once `ms` have passed without it. A timer that fires after the promise
// settled, or after the wait was dropped, does nothing.
function settleWithin<T>(
  promise: Promise<T>,
  ms: number,
  delay: (ms: number) => Promise<void>,
  onTimeout: () => Error,
  dropped: () => boolean = () => false,
): Promise<T> {
  let settled = false;
  const timer = delay(ms).then(() =>
    settled || dropped() ? new Promise<never>(() => {}) : Promise.reject(onTimeout()),
  );
  return Promise.race([promise.finally(() => (settled = true)), timer]);
}

// Calls whose failure changes nothing: closing the session, the session log.
const quietly = (call: () => unknown) => Promise.resolve().then(call).catch(logFailure('[TovixCal] a closing step'));

export async function runDeviceCalibration(
  fingerprint: DeviceFingerprint,
  ops: CalibrationOps,
): Promise<CalibrationRunResult> {
  const delay = ops.delay ?? ((ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)));
  const now = ops.now ?? (() => Date.now());

  let sessionId = '';
  let readyWaiter: ((event: ReadyEvent) => void) | null = null;
  let pending: {
    kind: 'hit' | 'penHit';
    sampleId: string;
    repeat: number;
    resolve: (landing: Landing) => void;
  } | null = null;

  const log = (...parts: unknown[]) => {
    const line = parts.map(logText).join(' ');
    console.log('[TovixCal]', line);
    void quietly(() => ops.logLine?.(line));
  };

  const onEvent = (event: CursorLinkCalEvent) => {
    if (event.kind === 'ready') {
      if (event.sessionId !== sessionId || !sessionId) return;
      log('event ready', event);
      readyWaiter?.(event);
      return;
    }
    if (event.kind !== 'hit' && event.kind !== 'penHit') return;
    const match =
      pending !== null &&
      !!sessionId &&
      event.sessionId === sessionId &&
      event.kind === pending.kind &&
      event.sampleId === pending.sampleId &&
      event.repeat === pending.repeat;
    log('event hit', match ? '(match)' : '(no pending match)', event);
    if (match && pending) {
      const { resolve } = pending;
      pending = null;
      resolve({ fx: event.fx, fy: event.fy });
    }
  };

  // Armed before the tap is injected, so an early landing is not missed.
  const armLanding = (source: CalibrationSource, sampleId: string, repeat: number) => {
    const kind = source === 'padTouch' ? 'hit' : 'penHit';
    let resolve: (landing: Landing) => void = () => {};
    const landing = new Promise<Landing>((r) => (resolve = r));
    const entry = { kind, sampleId, repeat, resolve } as const;
    pending = entry;
    let dropped = false;
    const timedOut = () => {
      if (pending === entry) pending = null;
      log('waitHit', kind, sampleId, `r${repeat}`, `: TIMEOUT after ${landingWaitMs}ms (no HIT)`);
      return new CalibrationMissing(source === 'padTouch' ? 'app_timeout' : 'pen_sample_missing');
    };
    return {
      landing: settleWithin(landing, landingWaitMs, delay, timedOut, () => dropped),
      drop: () => {
        dropped = true;
        if (pending === entry) pending = null;
      },
    };
  };

  // How each source taps: a touch contact down and up, or the pen's tip down and up, then out of range.
  const taps = {
    padTouch: {
      probe: (sampleId: string, repeat: number, point: Point) => ops.calProbe(sampleId, repeat, point),
      inject: (report: number[]) => ops.injectTouch(report),
      what: 'touch',
      down: (point: Point) => buildTouchReport(true, 0, point, 1),
      up: (point: Point) => buildTouchReport(false, 0, point, 0),
      leave: null,
    },
    penCursor: {
      probe: (sampleId: string, repeat: number, point: Point) => ops.calPenProbe(sampleId, repeat, point),
      inject: (report: number[]) => ops.injectPen(report),
      what: 'stylus',
      down: (point: Point) => buildPenReport(point, true, true),
      up: (point: Point) => buildPenReport(point, false, true),
      leave: (point: Point) => buildPenReport(point, false, false),
    },
  } as const;

  const tapLabel = (source: CalibrationSource, target: CalibrationTarget, sampleId: string, repeat: number) =>
    `${target} · ${sourceText[source].log} ${sampleId} rep ${repeat + 1}/${tapsPerPoint}`;

  const measureTap = async (
    source: CalibrationSource,
    target: CalibrationTarget,
    sampleId: string,
    repeat: number,
    point: Point,
  ) => {
    const tap = taps[source];
    const label = tapLabel(source, target, sampleId, repeat);
    await tap.probe(sampleId, repeat, point);
    const wait = armLanding(source, sampleId, repeat);
    try {
      log(`${label}: acked, tap ${tap.what}`, point);
      await tap.inject(tap.down(point));
      await delay(tapHoldMs);
      await tap.inject(tap.up(point));
      const landing = await wait.landing;
      log(`${label}: hit`, landing);
      return landing;
    } finally {
      wait.drop();
      if (tap.leave) await tap.inject(tap.leave(point));
    }
  };

  const measurePoint = async (
    source: CalibrationSource,
    target: CalibrationTarget,
    targetIndex: number,
    rotation: number,
    seedIndex: number,
    pointIndex: number,
  ): Promise<CalibrationSamplePair> => {
    ops.onProgress?.({
      target,
      targetIndex,
      totalTargets: 3,
      source,
      seedIndex,
      sampleIndex: pointIndex,
      totalPoints: 3,
    });
    const point = calibrationSeeds[seedIndex][pointIndex];
    const sampleId = `${sourceText[source].id}-r${rotation}-s${seedIndex}-p${pointIndex}`;
    const landings: Landing[] = [];
    for (let repeat = 0; repeat < tapsPerPoint; repeat++) {
      const landing = await measureTap(source, target, sampleId, repeat, point);
      if (isClampedLanding(landing)) {
        log(`${tapLabel(source, target, sampleId, repeat)}: clamped`, landing);
        throw new SeedFailure(defaultSeedCode(source));
      }
      landings.push(landing);
      await delay(pauseAfterTapMs);
    }
    const summary = summariseTaps(landings);
    if (summary.spread > tapSpreadLimit) throw new SeedFailure('sample_outlier');
    return { source, sampleId, b: [toHidUnits(point.x), toHidUnits(point.y)], c: [summary.fx, summary.fy] };
  };

  const logFit = (
    target: CalibrationTarget,
    source: CalibrationSource,
    rotation: number,
    seed: string,
    matrix: Affine,
    residual: number,
  ) =>
    log(`${target}: ${sourceText[source].log} affine fit`, {
      rotation,
      seed,
      matrix: matrix.map((n) => round(n, 4)),
      residualPct: round(residual * 100, 3),
      maxPct: affineLimit * 100,
    });

  // One seed's three points and what they say; throws a SeedFailure when they cannot be used.
  const fitSeed = async (
    source: CalibrationSource,
    target: CalibrationTarget,
    targetIndex: number,
    rotation: number,
    seedIndex: number,
  ): Promise<SourceFit> => {
    const seed = `s${seedIndex}`;
    const samplePairs: CalibrationSamplePair[] = [];
    for (let point = 0; point < 3; point++)
      samplePairs.push(await measurePoint(source, target, targetIndex, rotation, seedIndex, point));
    const found = detectOrientation(samplePairs);
    if (source === 'padTouch' && found.ok && found.residual <= affineLimit)
      return { ok: true, orientation: found.orientation, affine: null, samplePairs, residual: found.residual };
    const fit = fitAffine(samplePairs);
    if (!fit.ok) throw new SeedFailure(source === 'padTouch' && !found.ok ? found.code : fit.code);
    const residual = affineResidual(fit.matrix, samplePairs);
    logFit(target, source, rotation, seed, fit.matrix, residual);
    if (residual > affineLimit) throw new SeedFailure('residual_too_high');
    const fallback = source === 'padTouch' ? (orientationOfRotation(rotation) ?? 'portrait') : 'portrait';
    return {
      ok: true,
      orientation: found.ok ? found.orientation : fallback,
      affine: fit.matrix,
      samplePairs,
      residual,
    };
  };

  const fitSource = async (
    source: CalibrationSource,
    target: CalibrationTarget,
    targetIndex: number,
    rotation: number,
  ): Promise<SourceFit> => {
    let code = defaultSeedCode(source);
    for (let seedIndex = 0; seedIndex < calibrationSeeds.length; seedIndex++) {
      const head = `${target}: ${sourceText[source].log} seed s${seedIndex}`;
      log(`${head} begin`);
      try {
        return await fitSeed(source, target, targetIndex, rotation, seedIndex);
      } catch (error) {
        if (error instanceof SeedFailure) {
          code = error.code;
          log(`${head} failed`, error.code);
        } else if (error instanceof CalibrationMissing) {
          code = defaultSeedCode(source);
          log(`${head} missing`, error.code);
        } else {
          throw error;
        }
      }
    }
    return { ok: false, code };
  };

  const waitReady = () =>
    settleWithin(
      new Promise<ReadyEvent>((resolve) => (readyWaiter = resolve)),
      readyWaitMs,
      delay,
      () => new CalibrationMissing('app_timeout'),
    ).finally(() => (readyWaiter = null));

  const calibrateTarget = async (target: CalibrationTarget, targetIndex: number) => {
    ops.onProgress?.({ target, targetIndex, totalTargets: 3, sampleIndex: -1, totalPoints: 3 });
    log(`set_rotation ${target}: requesting`);
    await ops.calSetRotation(target);
    // Only a ready report after the answer counts: one from before it is dropped.
    const event = await waitReady();
    log(`set_rotation ${target}: ready`);
    const { rotation } = event;
    const forced = target === 'portrait' ? rotation === 0 : rotation === 90 || rotation === 270;
    if (!forced) throw new CalibrationMissing('rotation_force_failed');
    if (event.capW < event.wPx * fullScreenFraction || event.capH < event.hPx * fullScreenFraction)
      throw new CalibrationMissing('not_fullscreen');
    const pad = await fitSource('padTouch', target, targetIndex, rotation);
    const pen = await fitSource('penCursor', target, targetIndex, rotation);
    return {
      rotation,
      pad,
      pen,
      dimsPx: [event.wPx, event.hPx] as [number, number],
      capPx: [event.capW, event.capH] as [number, number],
    };
  };

  let unsubscribe = () => {};
  try {
    unsubscribe = await ops.subscribe(onEvent);
    log('begin: sending CAL BEGIN');
    sessionId = await ops.calBegin();
    log(`begin acked, sessionId=${sessionId}`);
    const record: DeviceCalibration = {
      displayName: calibrationDisplayName(fingerprint),
      manufacturer: fingerprint.manufacturer,
      brand: fingerprint.brand,
      device: fingerprint.device,
      model: fingerprint.model,
      nativeResolutionKey: nativeResolutionKey(fingerprint),
      nativeResolutionPx: nativeResolutionPx(fingerprint),
      orientationByRotation: {},
      calibrationStatusByRotation: {},
      penOrientationByRotation: {},
      penCalibrationStatusByRotation: {},
      penAffineByRotation: {},
      affineInvByRotation: {},
      requiredRotations: [...requiredRotations],
      calibratedDimsPxByRotation: {},
      capturablePxByRotation: {},
      samplePairsByRotation: {},
      penSamplePairsByRotation: {},
      residualByRotation: {},
      penResidualByRotation: {},
      updatedAt: '',
      appVersion: ops.appVersion,
    };
    const status = (fit: SourceFit): FitStatus => (fit.ok ? { ok: true } : { ok: false, code: fit.code });
    const reached = new Set<number>();
    for (const [index, target] of calibrationTargets.entries()) {
      const result = await calibrateTarget(target, index);
      if (reached.has(result.rotation)) throw new CalibrationMissing('rotation_force_failed');
      reached.add(result.rotation);
      const r = String(result.rotation);
      const { pad, pen } = result;
      record.calibrationStatusByRotation[r] = status(pad);
      record.penCalibrationStatusByRotation[r] = status(pen);
      record.calibratedDimsPxByRotation[r] = result.dimsPx;
      record.capturablePxByRotation[r] = result.capPx;
      record.affineInvByRotation[r] = pad.ok ? pad.affine : null;
      if (pad.ok) {
        record.orientationByRotation[r] = pad.orientation;
        record.samplePairsByRotation[r] = pad.samplePairs;
        record.residualByRotation[r] = pad.residual;
      }
      if (pen.ok && pen.affine) {
        record.penOrientationByRotation[r] = pen.orientation;
        record.penAffineByRotation[r] = pen.affine;
        record.penSamplePairsByRotation[r] = pen.samplePairs;
        record.penResidualByRotation[r] = pen.residual;
      }
    }
    if (!requiredRotations.every((r) => reached.has(r))) throw new CalibrationMissing('rotation_incomplete');
    record.updatedAt = new Date(now()).toISOString();
    await ops.saveCalibration(calibrationDeviceKey(fingerprint), record);
    await quietly(() => ops.calEnd('success'));
    return { ok: true, calibration: record };
  } catch (error) {
    const code = error instanceof CalibrationMissing ? error.code : 'app_timeout';
    log(`FAILED code=${code}`, 'raw error:', error);
    await quietly(() => ops.calEnd(`failed:${code}`));
    return { ok: false, code };
  } finally {
    pending = null;
    unsubscribe();
  }
}
