import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hidUnitsToPercent, orientationOfRotation } from './geometry';
import type { DeviceCalibration } from './record';
import { runDeviceCalibration, type CalibrationOps, type CalibrationTarget, type CursorLinkCalEvent } from './run';

// A turn of the real event loop, which the fake timers leave alone: what the run can do now, it has done.
const settle = () =>
  new Promise((resolve) =>
    (globalThis as unknown as { setImmediate: (f: () => void) => void }).setImmediate(() => resolve(null)),
  );

// Virtual time on vitest's fake timers: a timer fires only when the run has nothing else to do, earliest first.
class VirtualClock {
  private readonly start = Date.UTC(2026, 0, 2, 3, 4, 5);
  constructor() {
    vi.useFakeTimers({ now: this.start, toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  }
  now = () => Date.now();
  delay = (ms: number) => new Promise<void>((fire) => setTimeout(fire, ms));
  elapsed = () => Date.now() - this.start;

  // Fires every timer still set, as time running on after the run would.
  async drain(): Promise<void> {
    await vi.runAllTimersAsync();
  }

  async run<T>(promise: Promise<T>): Promise<T> {
    let done = false;
    void promise.finally(() => (done = true)).catch(() => {});
    for (;;) {
      await settle();
      if (done) return promise;
      if (vi.getTimerCount() === 0) throw new Error('the run waits for nothing');
      await vi.advanceTimersToNextTimerAsync();
    }
  }
}

// Where a touch commanded at (bx, by) percent lands on the app's surface, in fractions; null: never reported.
type Digitiser = (bx: number, by: number, tap: { sampleId: string; repeat: number }) => [number, number] | null;

const lying = (rotation: number): Digitiser => {
  switch (orientationOfRotation(rotation)) {
    case 'landscapeLeft':
      return (bx, by) => [by / 100, 1 - bx / 100];
    case 'landscapeRight':
      return (bx, by) => [1 - by / 100, bx / 100];
    default:
      return (bx, by) => [bx / 100, by / 100];
  }
};
const skew: Digitiser = (bx, by) => [(0.9 * bx + 0.2 * by + 2) / 100, (1.05 * by - 3) / 100];

interface PhoneScript {
  rotations?: Partial<Record<CalibrationTarget, number>>;
  pad?: (rotation: number) => Digitiser;
  pen?: (rotation: number) => Digitiser;
  readyBeforeAnswer?: boolean;
  capture?: [number, number];
  sessionOfEvents?: string;
  failProbe?: boolean;
}

// The companion app and the HID session of one phone, answering on virtual time.
function fakePhone(clock: VirtualClock, script: PhoneScript = {}) {
  const rotations = { portrait: 0, landscape: 90, reverseLandscape: 270, ...script.rotations };
  let handler: ((event: CursorLinkCalEvent) => void) | null = null;
  let rotation = 0;
  let probe: { sampleId: string; repeat: number; pen: boolean } | null = null;
  let down = false;
  const sessionId = 'cal-session-1';
  const eventSession = script.sessionOfEvents ?? sessionId;
  const emitLater = (ms: number, event: CursorLinkCalEvent) => void clock.delay(ms).then(() => handler?.(event));
  const land = (pen: boolean, bx: number, by: number) => {
    if (!probe || probe.pen !== pen) return;
    const digitiser = (pen ? (script.pen ?? lying) : (script.pad ?? lying))(rotation);
    const at = digitiser(bx, by, probe);
    if (!at) return;
    emitLater(20, {
      kind: pen ? 'penHit' : 'hit',
      sessionId: eventSession,
      sampleId: probe.sampleId,
      repeat: probe.repeat,
      fx: at[0],
      fy: at[1],
    });
  };
  const u16 = (r: number[], at: number) => r[at] | (r[at + 1] << 8);
  const saved: [string, DeviceCalibration][] = [];
  const ended: string[] = [];
  const ops: CalibrationOps = {
    calBegin: async () => sessionId,
    calSetRotation: async (target) => {
      rotation = rotations[target];
      const [w, h] = rotation === 0 ? [1080, 2400] : [2400, 1080];
      const [capW, capH] = script.capture ?? [w, h];
      const ready: CursorLinkCalEvent = {
        kind: 'ready',
        sessionId: eventSession,
        rotation,
        wPx: w,
        hPx: h,
        capW,
        capH,
      };
      if (script.readyBeforeAnswer) handler?.(ready);
      else emitLater(300, ready);
    },
    calProbe: async (sampleId, repeat) => {
      if (script.failProbe) throw 'no_peer';
      probe = { sampleId, repeat, pen: false };
    },
    calPenProbe: async (sampleId, repeat) => void (probe = { sampleId, repeat, pen: true }),
    calEnd: async (result) => void ended.push(result),
    // Bytes 2..5 and 6..9 of the touch report are x and y; a lift after a press is the tap.
    injectTouch: async (report) => {
      if (report[0] === 1) down = true;
      else if (down) {
        down = false;
        land(false, hidUnitsToPercent(u16(report, 2)), hidUnitsToPercent(u16(report, 6)));
      }
    },
    injectPen: async (report) => {
      if (report[0] === 3) down = true;
      else if (down && report[0] === 2) {
        down = false;
        land(true, hidUnitsToPercent(u16(report, 1)), hidUnitsToPercent(u16(report, 3)));
      }
    },
    subscribe: (h) => {
      handler = h;
      return () => (handler = null);
    },
    saveCalibration: async (key, record) => void saved.push([key, record]),
    appVersion: '',
    delay: clock.delay,
    now: clock.now,
  };
  return { ops, saved, ended, subscribed: () => handler !== null };
}

const fingerprint = {
  manufacturer: 'Google',
  brand: 'google',
  device: 'oriole',
  model: 'Pixel 6',
  natW: 1080,
  natH: 2400,
  density: 420,
  api: 34,
};

async function calibrate(script: PhoneScript = {}, extra: Partial<CalibrationOps> = {}) {
  const clock = new VirtualClock();
  const phone = fakePhone(clock, script);
  const result = await clock.run(runDeviceCalibration(fingerprint, { ...phone.ops, ...extra }));
  return { result, clock, ...phone };
}

beforeEach(() => void vi.spyOn(console, 'log').mockImplementation(() => {}));
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('device calibration run', () => {
  it('a phone whose digitiser follows its screen gets plain orientations for 0, 90 and 270', async () => {
    const lines: string[] = [];
    const { result, saved, ended, subscribed, clock } = await calibrate(
      {},
      { logLine: (line) => void lines.push(line) },
    );
    expect(result.ok).toBe(true);
    if (!result.ok) return;
    const record = result.calibration;
    expect(saved).toEqual([['Google/Pixel 6/google/oriole/1080x2400', record]]);
    expect(ended).toEqual(['success']);
    expect(subscribed()).toBe(false);
    expect(Object.keys(record)).toEqual([
      'displayName',
      'manufacturer',
      'brand',
      'device',
      'model',
      'nativeResolutionKey',
      'nativeResolutionPx',
      'orientationByRotation',
      'calibrationStatusByRotation',
      'penOrientationByRotation',
      'penCalibrationStatusByRotation',
      'penAffineByRotation',
      'affineInvByRotation',
      'requiredRotations',
      'calibratedDimsPxByRotation',
      'capturablePxByRotation',
      'samplePairsByRotation',
      'penSamplePairsByRotation',
      'residualByRotation',
      'penResidualByRotation',
      'updatedAt',
      'appVersion',
    ]);
    expect(record).toMatchObject({
      displayName: 'google Pixel 6（Google） · 1080x2400',
      nativeResolutionPx: [1080, 2400],
      orientationByRotation: { '0': 'portrait', '90': 'landscapeLeft', '270': 'landscapeRight' },
      calibrationStatusByRotation: { '0': { ok: true }, '90': { ok: true }, '270': { ok: true } },
      penCalibrationStatusByRotation: { '0': { ok: true }, '90': { ok: true }, '270': { ok: true } },
      penOrientationByRotation: { '0': 'portrait', '90': 'landscapeLeft', '270': 'landscapeRight' },
      affineInvByRotation: { '0': null, '90': null, '270': null },
      requiredRotations: [0, 90, 270],
      calibratedDimsPxByRotation: { '0': [1080, 2400], '90': [2400, 1080], '270': [2400, 1080] },
      capturablePxByRotation: { '0': [1080, 2400], '90': [2400, 1080], '270': [2400, 1080] },
      updatedAt: new Date(clock.now()).toISOString(),
      appVersion: '',
    });
    for (const r of ['0', '90', '270']) {
      expect(record.residualByRotation[r]).toBeLessThan(1e-4);
      expect(record.penResidualByRotation[r]).toBeLessThan(1e-4);
      expect(record.penAffineByRotation[r]).toHaveLength(6);
    }
    expect(record.samplePairsByRotation['90'].map((p) => p.sampleId)).toEqual([
      'pad-r90-s0-p0',
      'pad-r90-s0-p1',
      'pad-r90-s0-p2',
    ]);
    expect(record.samplePairsByRotation['0'][0]).toEqual({
      source: 'padTouch',
      sampleId: 'pad-r0-s0-p0',
      b: [9830, 9830],
      c: [9830 / 32767, 9830 / 32767],
    });
    expect(record.penSamplePairsByRotation['270'][2].sampleId).toBe('pen-r270-s0-p2');
    // 3 rotations × 2 sources × 3 points × 5 taps, each held 60 ms and followed by a 160 ms pause.
    expect(clock.elapsed()).toBeGreaterThanOrEqual(90 * 220);
    expect(lines).toContain('begin acked, sessionId=cal-session-1');
    expect(lines).toContain('portrait · PAD pad-r0-s0-p1 rep 3/5: acked, tap touch {"x":20,"y":25}');
    expect(lines).toContain('set_rotation landscape: ready');
  });

  it('a skewed digitiser is fitted with an affine map, stored as the pad inverse', async () => {
    const { result } = await calibrate({ pad: (r) => (r === 90 ? skew : lying(r)) });
    expect(result.ok).toBe(true);
    if (!result.ok) return;
    const { calibration } = result;
    expect(calibration.affineInvByRotation['0']).toBeNull();
    const matrix = calibration.affineInvByRotation['90'];
    expect(matrix).toHaveLength(6);
    expect(calibration.orientationByRotation['90']).toBe('landscapeLeft');
    expect(calibration.residualByRotation['90']).toBeLessThanOrEqual(0.01);
  });

  it.each<[string, string, PhoneScript]>([
    ['both landscape requests reporting 90', 'rotation_force_failed', { rotations: { reverseLandscape: 90 } }],
    ['portrait reporting 90', 'rotation_force_failed', { rotations: { portrait: 90 } }],
    ['a capture surface below 95 % of the screen', 'not_fullscreen', { capture: [1000, 2400] }],
    ['events of another session', 'app_timeout', { sessionOfEvents: 'other' }],
    ['a rejected probe command', 'app_timeout', { failProbe: true }],
  ])('%s ends the run with %s and saves nothing', async (_, code, script) => {
    const { result, saved, ended, subscribed } = await calibrate(script);
    expect(result).toEqual({ ok: false, code });
    expect(saved).toEqual([]);
    expect(ended).toEqual([`failed:${code}`]);
    expect(subscribed()).toBe(false);
  });

  it('a failed injection ends the run at once; its landing wait, dropped, never times out later', async () => {
    const lines: string[] = [];
    const clock = new VirtualClock();
    const phone = fakePhone(clock);
    const run = runDeviceCalibration(fingerprint, {
      ...phone.ops,
      injectTouch: () => Promise.reject('session_not_running'),
      logLine: (line) => void lines.push(line),
    });
    expect(await clock.run(run)).toEqual({ ok: false, code: 'app_timeout' });
    expect(phone.ended).toEqual(['failed:app_timeout']);
    await clock.drain();
    expect(lines.filter((line) => line.includes('TIMEOUT'))).toEqual([]);
  });

  it('a run that cannot listen to the calibration events fails as app_timeout', async () => {
    const { result, ended } = await calibrate({}, { subscribe: () => Promise.reject('bridge_disconnected') });
    expect(result).toEqual({ ok: false, code: 'app_timeout' });
    expect(ended).toEqual(['failed:app_timeout']);
  });

  it('a ready report before the answer to its request is dropped: the target waits out 6000 ms', async () => {
    const { result, clock } = await calibrate({ readyBeforeAnswer: true });
    expect(result).toEqual({ ok: false, code: 'app_timeout' });
    expect(clock.elapsed()).toBe(6000);
  });

  it('a phone that never reports a landing still reaches every rotation, with failed fits', async () => {
    const silent: Digitiser = () => null;
    const { result, clock } = await calibrate({ pad: () => silent, pen: () => silent });
    expect(result.ok).toBe(true);
    if (!result.ok) return;
    const failed = (code: string) => ({
      '0': { ok: false, code },
      '90': { ok: false, code },
      '270': { ok: false, code },
    });
    expect(result.calibration.calibrationStatusByRotation).toEqual(failed('insufficient_points'));
    expect(result.calibration.penCalibrationStatusByRotation).toEqual(failed('pen_sample_missing'));
    expect(result.calibration.orientationByRotation).toEqual({});
    expect(result.calibration.penAffineByRotation).toEqual({});
    expect(result.calibration.affineInvByRotation).toEqual({ '0': null, '90': null, '270': null });
    // Four seeds per source, each ending on its first tap after the 1500 ms landing wait.
    expect(clock.elapsed()).toBeGreaterThanOrEqual(3 * 2 * 4 * 1500);
  });

  it.each<[string, Digitiser, string | null]>([
    [
      'a landing clamped at the edge fails the first seed only',
      (bx, by, tap) => (tap.sampleId.includes('-s0-') ? [0.003, by / 100] : [bx / 100, by / 100]),
      null,
    ],
    [
      'one stray tap fails the first seed as an outlier',
      (bx, by, tap) => [(bx + (tap.sampleId.endsWith('s0-p0') && tap.repeat === 2 ? 9 : 0)) / 100, by / 100],
      null,
    ],
    ['every seed mirrored, with a clean affine fit', (bx, by) => [1 - bx / 100, by / 100], null],
    ['clamped everywhere', (_, by) => [0.999, by / 100], 'insufficient_points'],
    ['scattered everywhere', (bx, by, tap) => [(bx + tap.repeat * 2) / 100, by / 100], 'sample_outlier'],
  ])('portrait pad: %s', async (_, digitiser, failure) => {
    const { result } = await calibrate({ pad: (r) => (r === 0 ? digitiser : lying(r)) });
    expect(result.ok).toBe(true);
    if (!result.ok) return;
    const status = result.calibration.calibrationStatusByRotation['0'];
    if (failure === null) {
      expect(status).toEqual({ ok: true });
      expect(result.calibration.orientationByRotation['0']).toBe('portrait');
    } else {
      expect(status).toEqual({ ok: false, code: failure });
      expect(result.calibration.orientationByRotation['0']).toBeUndefined();
    }
    expect(result.calibration.calibrationStatusByRotation['90']).toEqual({ ok: true });
  });

  it('reports its progress by target and by point', async () => {
    const progress: unknown[] = [];
    await calibrate({}, { onProgress: (p) => void progress.push(p) });
    expect(progress[0]).toEqual({
      target: 'portrait',
      targetIndex: 0,
      totalTargets: 3,
      sampleIndex: -1,
      totalPoints: 3,
    });
    expect(progress[1]).toEqual({
      target: 'portrait',
      targetIndex: 0,
      totalTargets: 3,
      source: 'padTouch',
      seedIndex: 0,
      sampleIndex: 0,
      totalPoints: 3,
    });
    expect(progress).toHaveLength(3 * (1 + 2 * 3));
  });

  // Pen reports at (30 %, 30 %): tip down in range, tip up in range, then out of range.
  it('the pen tap ends out of range, also when its landing never comes', async () => {
    const clock = new VirtualClock();
    const phone = fakePhone(clock, { pen: () => () => null });
    const pens: number[][] = [];
    const injectPen = (report: number[]) => {
      pens.push(report);
      return phone.ops.injectPen(report);
    };
    await clock.run(runDeviceCalibration(fingerprint, { ...phone.ops, injectPen }));
    expect(pens.slice(0, 3)).toEqual([
      [3, 0x66, 0x26, 0x66, 0x26],
      [2, 0x66, 0x26, 0x66, 0x26],
      [0, 0x66, 0x26, 0x66, 0x26],
    ]);
  });
});
