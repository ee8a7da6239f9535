import { describe, expect, it, vi } from 'vitest';
import {
  captureHintKey,
  captureProblemOf,
  InputCaptureController,
  type CaptureHold,
  type CaptureProblem,
  type Listenable,
} from './inputCapture';
import type { InputSink } from './inputEvents';

// An event target that keeps its listeners and fires plain event objects at them.
function fakeTarget() {
  const listeners = new Map<string, Set<(e: Event) => void>>();
  const target: Listenable & {
    fire(type: string, e?: Record<string, unknown>): { prevented: boolean };
    count(): number;
  } = {
    addEventListener: (type, l) => void (listeners.get(type) ?? listeners.set(type, new Set()).get(type)!).add(l),
    removeEventListener: (type, l) => void listeners.get(type)?.delete(l),
    fire(type, e = {}) {
      const event = {
        prevented: false,
        preventDefault() {
          this.prevented = true;
        },
        ...e,
      };
      for (const l of listeners.get(type) ?? []) l(event as never);
      return event;
    },
    count: () => [...listeners.values()].reduce((n, s) => n + s.size, 0),
  };
  return target;
}

function setup(options: { failStart?: boolean | string; slowStart?: boolean } = {}) {
  const win = fakeTarget();
  const area = fakeTarget();
  const seen: string[] = [];
  const sink: InputSink = {
    onKey: (e) => void seen.push(`key ${e.type} ${e.code} ${e.keyName} ${e.hidUsage}`),
    onButton: (e) => void seen.push(`button ${e.type} ${e.button} ${e.keyName}`),
    onMotion: (e) => void seen.push(`motion ${e.dx} ${e.dy} ${e.x.toFixed(1)} ${e.y.toFixed(1)}`),
    onWheel: (e) => void seen.push(`wheel ${e.deltaY}`),
    onPause: () => void seen.push('pause'),
  };
  const nativeHandlers = new Map<string, (p: unknown) => void>();
  const unlistened: string[] = [];
  const subscribe = (name: string) => (h: (p: unknown) => void) => {
    nativeHandlers.set(name, h);
    return Promise.resolve(() => void unlistened.push(name));
  };
  const starts: unknown[][] = [];
  const answers: (() => void)[] = []; // the pending answers of slow starts
  const stops = vi.fn(() => Promise.resolve());
  let clock = 0;
  const hidden: boolean[] = [];
  const captured: boolean[] = [];
  const problems: (CaptureProblem | null)[] = [];
  const holds: (CaptureHold | null)[] = [];
  const controller = new InputCaptureController({
    target: area,
    window: win,
    sink,
    onCapturedChange: (c) => captured.push(c),
    onCaptureProblem: (p) => void problems.push(p),
    onHoldChange: (h) => void holds.push(h),
    native: {
      start: (...args) => {
        starts.push(args);
        if (options.failStart) return Promise.reject(options.failStart === true ? new Error('no') : options.failStart);
        return options.slowStart ? new Promise<void>((resolve) => void answers.push(resolve)) : Promise.resolve();
      },
      stop: stops,
      onMotion: subscribe('motion'),
      onButton: subscribe('button'),
      onWheel: subscribe('wheel'),
      onHold: subscribe('hold'),
    },
    pixelRatio: () => 2,
    now: () => clock,
    hideCursor: (h) => void hidden.push(h),
  });
  const native = (name: string, payload: unknown) => nativeHandlers.get(name)!(payload);
  const tick = (ms: number) => (clock += ms);
  return {
    controller,
    win,
    area,
    seen,
    starts,
    answers,
    stops,
    native,
    tick,
    hidden,
    captured,
    unlistened,
    problems,
    holds,
  };
}

const keyEvent = (code: string, repeat = false) => ({ code, repeat });

describe('what holds the mouse', () => {
  it('the hint follows what the capture says holds the mouse while it runs, and forgets it when it stops', async () => {
    const s = setup();
    s.native('hold', { hold: 'unchecked' });
    expect(s.holds).toEqual([]); // no capture wanted: not ours
    s.controller.requestCapture();
    s.native('hold', { hold: 'unchecked' }); // the flush may tell before the start answers
    await s.controller.settled();
    s.native('hold', { hold: 'unchecked' });
    s.native('hold', { hold: 'window' });
    s.native('hold', { hold: 'sideways' });
    s.controller.releaseCapture();
    await s.controller.settled();
    expect(s.holds).toEqual(['unchecked', 'window', null]);
  });

  it.each([
    [true, 'clip', null, 'hint.toggleMouse'],
    [true, null, null, 'hint.toggleMouse'],
    [true, 'window', null, 'hint.heldInWindow'],
    [true, 'unchecked', null, 'hint.holdUnchecked'],
    [true, 'none', null, 'hint.notHeld'],
    [false, null, 'grabRefused', 'hint.problem.grabRefused'],
    [false, 'window', null, 'hint.clickToCapture'],
  ] as const)('captured %s, held by %s, problem %s: %s', (captured, hold, problem, key) => {
    expect(captureHintKey(captured, hold, problem)).toBe(key);
  });
});

describe('native capture starts and stops', () => {
  it.each([
    [125, 125],
    [250, 250],
    [500, 500],
    [800, 500],
    [1000, 500],
    [10, 30],
  ])('a report-rate cap of %i starts the flush at %i Hz', async (cap, hz) => {
    const s = setup();
    s.controller.setReportRateCap(cap);
    s.controller.setFrameRect({ x: 10, y: 40, width: 300, height: 500 });
    s.controller.requestCapture();
    await s.controller.settled();
    expect(s.starts).toEqual([['state1', { x: 20, y: 80, width: 600, height: 1000 }, hz]]);
    expect(s.controller.isCaptured()).toBe(true);
  });

  it('a frame rectangle, an aim or a rate that arrives while the first start is on its way is applied after its answer', async () => {
    const options = { slowStart: true };
    const s = setup(options);
    s.controller.requestCapture();
    await vi.waitFor(() => expect(s.answers.length).toBe(1));
    expect(s.starts).toEqual([['state1', null, 500]]);
    s.controller.setFrameRect({ x: 10, y: 40, width: 300, height: 500 });
    s.controller.setAiming(true);
    options.slowStart = false; // the starts that follow answer at once
    s.answers.shift()!();
    await s.controller.settled();
    expect(s.starts[1]).toEqual(['state2', { x: 20, y: 80, width: 600, height: 1000 }, 500]);
    expect(s.starts.at(-1)).toEqual(['state2', { x: 20, y: 80, width: 600, height: 1000 }, 500]);
    expect(s.controller.isCaptured()).toBe(true);
  });

  it('aiming switches a running capture to state2 and back, hiding the cursor meanwhile', async () => {
    const s = setup();
    s.controller.setAiming(true);
    await s.controller.settled();
    expect(s.starts).toEqual([]);
    s.controller.requestCapture();
    await s.controller.settled();
    s.controller.setAiming(false);
    s.controller.setReportRateCap(250);
    // Each start takes the state as it is when its turn comes.
    await s.controller.settled();
    expect(s.starts.map(([mode, , hz]) => `${mode} ${hz}`)).toEqual(['state2 500', 'state1 250', 'state1 250']);
    expect(s.hidden).toEqual([true, false]);
  });

  it('a failed start leaves the window uncaptured and stops the half-started capture', async () => {
    const s = setup({ failStart: true });
    s.controller.requestCapture();
    await s.controller.settled();
    expect(s.controller.isCaptured()).toBe(false);
    expect(s.stops).toHaveBeenCalledTimes(1);
    expect(s.captured).toEqual([]);
  });

  it.each([
    [
      'native_capture_unavailable: no_display: no X display (DISPLAY is unset or the X server does not answer)',
      'noXServer',
    ],
    ['native_capture_unavailable: xinput2_missing: the X server has no XInput 2.2', 'noXInput2'],
    ['native_capture_unavailable: xfixes_missing: the X server has no XFixes 5 pointer barriers', 'noXFixes'],
    ['native_capture_grab_refused: another program holds the pointer', 'grabRefused'],
    ['native_capture_hwnd_failed: no X window of the class *launch-mapping-0123.html', 'noWindow'],
    ['native_capture_clip_failed: the pointer grab failed', 'refused'],
    [new Error('bridge_disconnected'), 'refused'],
  ])('a start refused with %s tells the hint %s, and a later start that succeeds clears it', async (error, problem) => {
    const options: { failStart?: boolean | string | Error } = { failStart: error as string };
    const s = setup(options as { failStart: string });
    s.controller.requestCapture();
    await s.controller.settled();
    expect(captureProblemOf(error)).toBe(problem);
    expect(s.problems).toEqual([problem]);
    options.failStart = false;
    s.controller.requestCapture();
    await s.controller.settled();
    expect(s.problems).toEqual([problem, null]);
    expect(s.controller.isCaptured()).toBe(true);
  });

  it('blur stops the capture and pauses; dispose stops it and removes every listener', async () => {
    const s = setup();
    s.controller.requestCapture();
    await s.controller.settled();
    s.win.fire('blur');
    await s.controller.settled();
    expect(s.captured).toEqual([true, false]);
    expect(s.seen).toEqual(['pause']);
    s.controller.requestCapture();
    await s.controller.settled();
    s.controller.dispose();
    await s.controller.settled();
    expect(s.stops).toHaveBeenCalledTimes(2);
    expect(s.win.count() + s.area.count()).toBe(0);
    expect(s.unlistened.sort()).toEqual(['button', 'hold', 'motion', 'wheel']);
    s.controller.requestCapture();
    await s.controller.settled();
    expect(s.starts).toHaveLength(2);
  });
});

describe('Right Alt', () => {
  it('alone toggles the capture, never reaches the sink; held with W it does not toggle', async () => {
    const s = setup();
    s.controller.requestCapture();
    await s.controller.settled();
    const down = s.win.fire('keydown', keyEvent('AltRight'));
    s.win.fire('keyup', keyEvent('AltRight'));
    await s.controller.settled();
    expect(down.prevented).toBe(true);
    expect(s.controller.isCaptured()).toBe(false);
    s.win.fire('keydown', keyEvent('AltRight'));
    s.win.fire('keyup', keyEvent('AltRight'));
    await s.controller.settled();
    expect(s.controller.isCaptured()).toBe(true);
    s.win.fire('keydown', keyEvent('AltRight'));
    s.win.fire('keydown', keyEvent('KeyW'));
    s.win.fire('keyup', keyEvent('KeyW'));
    s.win.fire('keyup', keyEvent('AltRight'));
    await s.controller.settled();
    expect(s.controller.isCaptured()).toBe(true);
    expect(s.seen).toEqual(['key down KeyW KEYCODE_W 26', 'key up KeyW KEYCODE_W 26']);
  });

  it('every key has its default prevented and carries its name and usage (or null)', () => {
    const s = setup();
    const e = s.win.fire('keydown', keyEvent('Insert'));
    s.win.fire('keydown', keyEvent('Digit0', true));
    expect(e.prevented).toBe(true);
    expect(s.seen).toEqual(['key down Insert null null', 'key down Digit0 KEYCODE_0 39']);
  });
});

describe('mouse sources', () => {
  async function captured() {
    const s = setup();
    s.controller.setFrameSize(200, 400);
    s.controller.setFrameRect({ x: 100, y: 0, width: 200, height: 400 });
    s.controller.requestCapture();
    await s.controller.settled();
    return s;
  }

  it('a button release while not captured captures and sends nothing', async () => {
    const s = setup();
    s.area.fire('mousedown', { button: 0 });
    s.area.fire('mouseup', { button: 0 });
    await s.controller.settled();
    expect(s.controller.isCaptured()).toBe(true);
    expect(s.seen).toEqual([]);
    s.area.fire('mousedown', { button: 2 });
    s.area.fire('wheel', { deltaY: 0 });
    s.area.fire('wheel', { deltaY: -3 });
    expect(s.seen).toEqual(['button down 2 BUTTON_SECONDARY', 'wheel -3']);
  });

  it.each([
    ['a pointer move 30 ms after a raw update is ignored', 30, 'pointermove', false],
    ['a pointer move 60 ms after a raw update is used', 60, 'pointermove', true],
    ['a mouse move 30 ms after a raw update is ignored', 30, 'mousemove', false],
    ['a mouse move 60 ms after a raw update is used', 60, 'mousemove', true],
  ])('%s', async (_, gap, type, used) => {
    const s = await captured();
    s.tick(1000);
    s.area.fire('pointerrawupdate', { clientX: 200, clientY: 100, movementX: 1, movementY: 1 });
    s.tick(gap);
    s.area.fire(type, { clientX: 300, clientY: 400, movementX: 2, movementY: 2 });
    expect(s.seen).toEqual(['motion 1 1 50.0 25.0', ...(used ? ['motion 2 2 100.0 100.0'] : [])]);
  });

  it('a mouse move is ignored while a pointer move came within 50 ms; coalesced raw updates go one by one', async () => {
    const s = await captured();
    s.tick(1000);
    s.area.fire('pointermove', { clientX: 150, clientY: 0, movementX: 1, movementY: 0 });
    s.tick(10);
    s.area.fire('mousemove', { clientX: 160, clientY: 0, movementX: 1, movementY: 0 });
    s.area.fire('pointerrawupdate', {
      getCoalescedEvents: () => [
        { clientX: 0, clientY: 500, movementX: -4, movementY: 1 },
        { clientX: 120, clientY: 200, movementX: 2, movementY: 1 },
      ],
    });
    expect(s.seen).toEqual(['motion 1 0 25.0 0.0', 'motion -4 1 0.0 100.0', 'motion 2 1 10.0 50.0']);
  });

  it('while aiming only native events count: motion moves the cursor by the frame, a zero wheel is dropped', async () => {
    const s = await captured();
    s.controller.setAiming(true);
    await s.controller.settled();
    s.area.fire('pointerrawupdate', { clientX: 10, clientY: 10, movementX: 5, movementY: 5 });
    s.area.fire('mousedown', { button: 0 });
    s.area.fire('wheel', { deltaY: 3 });
    s.native('motion', { dx: 20, dy: -40, samples: 3 });
    s.native('button', { type: 'down', button: 0 });
    s.native('wheel', { deltaY: 0 });
    s.native('wheel', { deltaY: 120 });
    expect(s.seen).toEqual(['motion 20 -40 60.0 40.0', 'button down 0 BUTTON_PRIMARY', 'wheel 120']);
    s.controller.setAiming(false);
    s.native('motion', { dx: 1, dy: 1 });
    expect(s.seen).toHaveLength(3);
  });
});
