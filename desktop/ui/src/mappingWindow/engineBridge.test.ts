import { describe, expect, it, vi } from 'vitest';
import { EngineBridge, type EngineCommands, type FingerObserver } from './engineBridge';
import { TrailPainter, type TrailCanvas, type TrailFrames } from './trailPainter';

// Commands that record their calls in one list; a command named in `slow` waits until the test lets it go.
function fakeEngine() {
  const calls: [string, ...unknown[]][] = [];
  const gates = new Map<string, () => void>();
  const slow = new Set<string>();
  const failing = new Set<string>();
  const command =
    (name: string) =>
    (...args: unknown[]) => {
      calls.push([name, ...args]);
      if (failing.has(name)) return Promise.reject(new Error('engine_not_running'));
      if (!slow.has(name)) return Promise.resolve(null);
      return new Promise((resolve) => gates.set(name, () => resolve(null)));
    };
  const names = [
    'start',
    'stop',
    'load',
    'key',
    'wheel',
    'cursorPos',
    'cursorTap',
    'release',
    'setOrientation',
    'setTransform',
    'setTrails',
    'penShown',
  ] as const;
  const commands = Object.fromEntries(names.map((n) => [n, command(n)])) as unknown as EngineCommands;
  const handlers = new Map<string, (payload: unknown) => void>();
  const unlistened: string[] = [];
  const subscribe = (event: string) => (handler: (payload: unknown) => void) => {
    handlers.set(event, handler);
    return Promise.resolve(() => void unlistened.push(event));
  };
  const events = { aiming: subscribe('aiming'), touchActive: subscribe('touchActive'), trails: subscribe('trails') };
  const log = vi.fn();
  return { calls, gates, slow, failing, commands, events, handlers, unlistened, log };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const message = { config: { scenes: [] }, activeSceneId: 's1', globalSettings: { cursorMode: 'off' } };

function recordingObserver() {
  const seen: string[] = [];
  const observer: FingerObserver = {
    onDown: (id) => void seen.push(`down ${id}`),
    onMove: (id) => void seen.push(`move ${id}`),
    onUp: (id) => void seen.push(`up ${id}`),
  };
  return { seen, observer };
}

describe('engine bridge queue', () => {
  it('runs queued commands one after another in call order, while keys and taps go out at once', async () => {
    const e = fakeEngine();
    e.slow.add('load');
    const bridge = new EngineBridge(e);
    bridge.load(message, { width: 1080, height: 2400 });
    bridge.setOrientation('portrait');
    bridge.setCursorPosition({ x: 10, y: 20 });
    await flush();
    // The load is still running: the orientation waits, the key does not.
    bridge.keyDown('KEYCODE_W', 'keyboard');
    bridge.cursorTapUp();
    expect(e.calls.map(([n]) => n)).toEqual(['start', 'load', 'key', 'cursorTap']);
    e.gates.get('load')!();
    await bridge.settled();
    expect(e.calls).toEqual([
      ['start'],
      [
        'load',
        {
          config: message.config,
          activeSceneId: 's1',
          deviceWidth: 1080,
          deviceHeight: 2400,
          globalSettings: message.globalSettings,
        },
      ],
      ['key', 'KEYCODE_W', 'keyboard', true],
      ['cursorTap', 'up', 0, 0],
      ['setOrientation', 'portrait'],
      ['cursorPos', 10, 20],
    ]);
  });

  it('logs a failing queued command and goes on with the next', async () => {
    const e = fakeEngine();
    e.failing.add('setOrientation');
    const bridge = new EngineBridge(e);
    bridge.setOrientation('portrait');
    bridge.setPenShown(true, 100, 200);
    bridge.setPenShown(false, 5, 5);
    await bridge.settled();
    expect(e.log).toHaveBeenCalledWith('[runtime-engine] command failed', expect.any(Error));
    expect(e.calls.slice(-2)).toEqual([
      ['penShown', true, 100, 200],
      ['penShown', false],
    ]);
  });

  it.each([
    [
      [1, 0, 0, 1, 0, 0],
      [1, 0, 0, 1, 0, 0],
    ],
    [[1, 0, 0, 1, 0], null],
    [null, null],
    ['matrix', null],
  ])('the matrix %j is sent as %j', async (matrix, sent) => {
    const e = fakeEngine();
    const bridge = new EngineBridge(e);
    bridge.setTouchTransformMatrix(matrix);
    await bridge.settled();
    expect(e.calls.at(-1)).toEqual(['setTransform', sent]);
  });

  it('destroy stops the engine and drops the listeners; a later load starts a new generation first', async () => {
    const e = fakeEngine();
    const bridge = new EngineBridge(e);
    await flush();
    const oldAiming = e.handlers.get('aiming')!;
    bridge.setFingerObserver(recordingObserver().observer);
    bridge.destroy();
    await flush();
    expect(e.unlistened.sort()).toEqual(['aiming', 'touchActive', 'trails']);
    bridge.load(message, { width: 1, height: 2 });
    await bridge.settled();
    expect(e.calls.map(([n, a]) => (n === 'setTrails' ? `${n} ${a}` : n))).toEqual([
      'start',
      'setTrails true',
      'stop',
      'start',
      'setTrails false',
      'load',
    ]);
    // The first generation's listener no longer moves the state.
    oldAiming(true);
    expect(bridge.isAimingActive()).toBe(false);
    e.handlers.get('aiming')!(true);
    expect(bridge.isAimingActive()).toBe(true);
  });

  it('a listener whose registration completes after destroy is removed at once', async () => {
    const e = fakeEngine();
    let release!: () => void;
    const late = vi.fn();
    e.events.trails = () => new Promise((resolve) => (release = () => resolve(late)));
    const bridge = new EngineBridge(e);
    bridge.destroy();
    release();
    await flush();
    expect(late).toHaveBeenCalledTimes(1);
  });

  it('an aiming observer hears the current state at once and every change', async () => {
    const e = fakeEngine();
    const bridge = new EngineBridge(e);
    await flush();
    e.handlers.get('aiming')!(true);
    const seen: boolean[] = [];
    bridge.setAimingObserver((aiming) => seen.push(aiming));
    e.handlers.get('aiming')!(false);
    const touches: boolean[] = [];
    bridge.setTouchActiveObserver((on) => touches.push(on));
    e.handlers.get('touchActive')!(true);
    expect(seen).toEqual([true, false]);
    expect(touches).toEqual([true]);
  });
});

describe('engine trails events', () => {
  it.each([
    [
      'downs, moves and ups',
      [
        [[3, 1, 10, 20]],
        [
          [3, 1, 12, 22],
          [4, 1, 50, 50],
        ],
        [],
      ],
      ['down 3', 'move 3', 'down 4', 'up 3', 'up 4'],
    ],
    ['a fractional id is truncated', [[[3.7, 1, 5, 5]]], ['down 3']],
    [
      'ids out of range and inactive entries are ignored',
      [
        [
          [10, 1, 5, 5],
          [-1, 1, 5, 5],
          [2, 0, 5, 5],
        ],
      ],
      [],
    ],
  ])('%s', async (_, payloads, expected) => {
    const e = fakeEngine();
    const bridge = new EngineBridge(e);
    await flush();
    const { seen, observer } = recordingObserver();
    bridge.setFingerObserver(observer);
    for (const fingers of payloads) e.handlers.get('trails')!({ fingers, timestampMs: 1 });
    expect(seen).toEqual(expected);
  });

  it('without an observer trails are ignored, and clearing it switches trails off', async () => {
    const e = fakeEngine();
    const bridge = new EngineBridge(e);
    await flush();
    e.handlers.get('trails')!({ fingers: [[1, 1, 1, 1]] });
    const { seen, observer } = recordingObserver();
    bridge.setFingerObserver(observer);
    bridge.setFingerObserver(null);
    e.handlers.get('trails')!({ fingers: [[1, 1, 1, 1]] });
    await bridge.settled();
    expect(seen).toEqual([]);
    expect(e.calls.filter(([n]) => n === 'setTrails')).toEqual([
      ['setTrails', true],
      ['setTrails', false],
    ]);
  });
});

// Animation frames the test runs by hand on its own clock.
function manualFrames() {
  let clock = 0;
  let next: ((now: number) => void) | null = null;
  const frames: TrailFrames = {
    request: (callback) => ((next = callback), 1),
    cancel: () => (next = null),
    now: () => clock,
    pixelRatio: () => 2,
  };
  const advance = (ms: number) => {
    clock += ms;
    const run = next;
    next = null;
    run?.(clock);
  };
  return { frames, advance, pending: () => next !== null };
}

function fakeCanvas(): TrailCanvas & { arcs: number } {
  const canvas = {
    width: 0,
    height: 0,
    style: { width: '', height: '' },
    arcs: 0,
    getContext: () => ctx,
  };
  const ctx = new Proxy(
    {},
    {
      get: (_, name) => (name === 'arc' ? () => void (canvas.arcs += 1) : () => {}),
      set: () => true,
    },
  );
  return canvas as never;
}

describe('trail painter', () => {
  it('keeps the last 18 points of a trail and skips a repeated point', () => {
    const { frames } = manualFrames();
    const painter = new TrailPainter(fakeCanvas(), 'fancy', frames);
    painter.onDown(1, { x: 0, y: 0 });
    for (let i = 1; i < 30; i++) painter.onMove(1, { x: i, y: i });
    painter.onMove(1, { x: 29, y: 29 });
    const points = painter.pointsOf(1)!;
    expect(points).toHaveLength(18);
    expect(points[0]).toEqual({ x: 12, y: 12 });
    expect(points.at(-1)).toEqual({ x: 29, y: 29 });
  });

  it('a released trail is gone 220 ms after its release, and frames stop then', () => {
    const { frames, advance, pending } = manualFrames();
    const canvas = fakeCanvas();
    const painter = new TrailPainter(canvas, 'simple', frames);
    painter.setFrame(100.4, 50);
    expect([canvas.width, canvas.height, canvas.style.width]).toEqual([201, 100, '100.4px']);
    painter.onDown(2, { x: 50, y: 50 });
    advance(16);
    expect(canvas.arcs).toBeGreaterThan(0);
    painter.onUp(2);
    advance(200);
    expect(painter.pointsOf(2)).toBeDefined();
    // 220 ms in all, give or take the rounding of the summed steps.
    advance(20.5);
    expect(painter.pointsOf(2)).toBeUndefined();
    expect(pending()).toBe(false);
  });
});
