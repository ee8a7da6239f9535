import { describe, expect, it, vi } from 'vitest';
import type { DeviceCalibration } from '../calibration/record';
import type { MappingConfigMessage } from '../editorLink/message';
import { normalizeGlobalSettings } from '../profileModel/globalSettings';
import { InputRouter, type RouterEngine } from './inputRouter';
import type { KeyEvent } from './inputEvents';

// An engine bridge that records every call as one line, and lets the test set the aiming and touching state.
function fakeEngine() {
  const calls: string[] = [];
  let aiming = false;
  let aimingObserver: ((a: boolean) => void) | null = null;
  let touchObserver: ((a: boolean) => void) | null = null;
  const rec =
    (name: string) =>
    (...args: unknown[]) =>
      void calls.push([name, ...args.map((a) => JSON.stringify(a))].join(' '));
  const engine: RouterEngine = {
    keyDown: rec('keyDown'),
    keyUp: rec('keyUp'),
    wheel: rec('wheel'),
    releaseSource: rec('releaseSource'),
    releaseAll: rec('releaseAll'),
    cursorTapDown: rec('tapDown'),
    cursorTapMove: rec('tapMove'),
    cursorTapUp: rec('tapUp'),
    setCursorPosition: () => {},
    setOrientation: rec('setOrientation'),
    setTouchTransformMatrix: rec('setMatrix'),
    setPenShown: rec('penShown'),
    isAimingActive: () => aiming,
    setAimingObserver: (o) => void ((aimingObserver = o), o?.(aiming)),
    setTouchActiveObserver: (o) => void (touchObserver = o),
  };
  return {
    engine,
    calls,
    aim: (on: boolean) => ((aiming = on), aimingObserver?.(on)),
    touch: (on: boolean) => touchObserver?.(on),
  };
}

// Timers on a clock the test moves.
function fakeTimers() {
  let clock = 1000;
  const timers: { at: number; callback: () => void; id: number }[] = [];
  let ids = 0;
  return {
    now: () => clock,
    setTimeout: (callback: () => void, ms: number) => {
      const id = ++ids;
      timers.push({ at: clock + ms, callback, id });
      return id;
    },
    clearTimeout: (id: unknown) => {
      const at = timers.findIndex((t) => t.id === id);
      if (at >= 0) timers.splice(at, 1);
    },
    advance(ms: number) {
      const end = clock + ms;
      for (;;) {
        timers.sort((a, b) => a.at - b.at);
        const next = timers[0];
        if (!next || next.at > end) break;
        timers.shift();
        clock = next.at;
        next.callback();
      }
      clock = end;
    },
  };
}

function setup(channels: string[], settings: Record<string, unknown> = {}) {
  const e = fakeEngine();
  const timers = fakeTimers();
  const sent: [string, number[]][] = [];
  const stream = {
    send: (kind: string, report: readonly number[]) => void sent.push([kind, [...report]]),
    close: () => {},
  };
  const cursorLink = { send: vi.fn(() => Promise.resolve()), hide: vi.fn(() => Promise.resolve()) };
  const handlers = {
    onModesChange: vi.fn(),
    onOrientationChange: vi.fn(),
    onManualRotationChange: vi.fn(),
    onAimingChange: vi.fn(),
  };
  const reportCommands = { key: vi.fn(), mouse: vi.fn(), touch: vi.fn(), pen: vi.fn() } as never;
  const router = new InputRouter({ engine: e.engine, handlers, reportCommands, cursorLink, timers, log: () => {} });
  router.setHidStream(stream);
  const message = (more: Record<string, unknown> = {}): MappingConfigMessage => ({
    config: { schemaVersion: '1.0', profileId: 'p', name: 'P', channels, scenes: [] },
    activeSceneId: null,
    displayBaseMapId: null,
    displayBaseMapDims: null,
    globalSettings: normalizeGlobalSettings({ cursorMode: 'off', ...settings, ...more }),
    hidStream: null,
  });
  router.updateConfig(message());
  e.calls.length = 0;
  sent.length = 0;
  return { router, ...e, timers, sent, cursorLink, handlers, message };
}

const key = (
  type: 'down' | 'up',
  code: string,
  keyName: string | null,
  hidUsage: number | null,
  repeat = false,
): KeyEvent => ({
  type,
  code,
  keyName,
  hidUsage,
  repeat,
});
const press = (code: string, keyName: string | null, usage: number | null) => [
  key('down', code, keyName, usage),
  key('up', code, keyName, usage),
];

describe('routes by source and mode', () => {
  it.each<[string, string[], Record<string, unknown>, string, string]>([
    ['pad alone', ['pad'], {}, 'engine', 'engine'],
    ['keyboard and mouse without pad', ['keyboard', 'mouse'], {}, 'hid', 'hid'],
    ['no channel', [], {}, 'drop', 'drop'],
    ['pad and keyboard, keyboard mapping', ['pad', 'keyboard'], {}, 'engine', 'engine'],
    [
      'pad and keyboard, keyboard passthrough',
      ['pad', 'keyboard'],
      { keyboardDefaultMode: 'passthrough' },
      'hid',
      'engine',
    ],
    [
      'all three, mouse passthrough',
      ['pad', 'keyboard', 'mouse'],
      { mouseDefaultMode: 'passthrough' },
      'engine',
      'hid',
    ],
    [
      'keyboard alone, keyboard passthrough default ignored',
      ['keyboard'],
      { keyboardDefaultMode: 'passthrough' },
      'hid',
      'drop',
    ],
    ['mouse alone', ['mouse'], {}, 'drop', 'hid'],
  ])('%s', (_, channels, settings, keyboard, mouse) => {
    const s = setup(channels, settings);
    for (const e of press('KeyW', 'KEYCODE_W', 26)) s.router.onKey(e);
    s.router.onButton({ type: 'down', button: 2, keyName: 'BUTTON_SECONDARY' });
    s.router.onButton({ type: 'up', button: 2, keyName: 'BUTTON_SECONDARY' });
    s.router.onWheel({ deltaY: 120 });
    s.router.onMotion({ dx: 3, dy: -2, x: 40, y: 60 });
    const engineLines = s.calls.filter((c) => /^(keyDown|keyUp|wheel)/.test(c));
    const expectedEngine = [
      ...(keyboard === 'engine' ? ['keyDown "KEYCODE_W" "keyboard"', 'keyUp "KEYCODE_W" "keyboard"'] : []),
      ...(mouse === 'engine'
        ? ['keyDown "BUTTON_SECONDARY" "mouse"', 'keyUp "BUTTON_SECONDARY" "mouse"', 'wheel 120']
        : []),
    ];
    expect(engineLines).toEqual(expectedEngine);
    expect(s.sent).toEqual([
      ...(keyboard === 'hid'
        ? [
            ['keyboard', [0, 0, 26, 0, 0, 0, 0, 0]],
            ['keyboard', [0, 0, 0, 0, 0, 0, 0, 0]],
          ]
        : []),
      ...(mouse === 'hid'
        ? [
            ['mouse', [2, 0, 0, 0, 0]],
            ['mouse', [0, 0, 0, 0, 0]],
            ['mouse', [0, 0, 0, 0xff, 0]],
            ['mouse', [0, 3, 0xfe, 0, 0]],
          ]
        : []),
    ]);
    expect(s.router.routeOf('keyboard')).toBe(keyboard);
    expect(s.router.routeOf('mouse')).toBe(mouse);
  });

  it('a repeated press is ignored; a key without a name or usage goes nowhere', () => {
    const s = setup(['pad']);
    s.router.onKey(key('down', 'KeyW', 'KEYCODE_W', 26, true));
    s.router.onKey(key('down', 'Insert', null, null));
    const hid = setup(['keyboard']);
    hid.router.onKey(key('down', 'Insert', null, null));
    expect(s.calls).toEqual([]);
    expect(hid.sent).toEqual([]);
  });
});

describe('mode hotkeys', () => {
  it('F11 toggles a keyboard in dual use: flush, release, new modes; its release is swallowed', () => {
    const s = setup(['pad', 'keyboard']);
    s.router.onKey(key('down', 'F11', 'KEYCODE_F11', 68));
    s.router.onKey(key('up', 'F11', 'KEYCODE_F11', 68));
    expect(s.sent).toEqual([['keyboard', [0, 0, 0, 0, 0, 0, 0, 0]]]);
    expect(s.calls).toEqual(['releaseSource "keyboard"']);
    expect(s.handlers.onModesChange).toHaveBeenLastCalledWith({ keyboard: 'passthrough', mouse: 'mapping' });
    s.router.onKey(key('down', 'KeyA', 'KEYCODE_A', 4));
    expect(s.sent.at(-1)).toEqual(['keyboard', [0, 0, 4, 0, 0, 0, 0, 0]]);
  });

  it('without dual use F11 is a key for the engine', () => {
    const s = setup(['pad']);
    for (const e of press('F11', 'KEYCODE_F11', 68)) s.router.onKey(e);
    expect(s.calls).toEqual(['keyDown "KEYCODE_F11" "keyboard"', 'keyUp "KEYCODE_F11" "keyboard"']);
  });

  it('a mouse button can be the mouse hotkey; the toggle ends a tap and moves buttons to HID', () => {
    const s = setup(['pad', 'mouse'], { mouseToggleHotkey: 'BUTTON_FORWARD' });
    s.router.onButton({ type: 'down', button: 0, keyName: 'BUTTON_PRIMARY' });
    s.router.onButton({ type: 'down', button: 4, keyName: 'BUTTON_FORWARD' });
    s.router.onButton({ type: 'up', button: 4, keyName: 'BUTTON_FORWARD' });
    s.router.onButton({ type: 'up', button: 0, keyName: 'BUTTON_PRIMARY' });
    expect(s.calls).toEqual(['tapDown {"x":50,"y":50}', 'tapUp', 'releaseSource "mouse"']);
    // The primary button went down before the toggle, so its release changes nothing at the phone.
    expect(s.sent).toEqual([['mouse', [0, 0, 0, 0, 0]]]);
  });

  it('an edit with the same dual use and default modes keeps a toggled source; another one resets it', () => {
    const s = setup(['pad', 'keyboard']);
    s.router.onKey(key('down', 'F11', 'KEYCODE_F11', 68));
    s.router.updateConfig(s.message());
    expect(s.router.currentModes().keyboard).toBe('passthrough');
    s.router.updateConfig(s.message({ keyboardDefaultMode: 'mapping', mouseDefaultMode: 'passthrough' }));
    expect(s.router.currentModes()).toEqual({ keyboard: 'mapping', mouse: 'passthrough' });
  });
});

describe('direct taps with the primary button', () => {
  it('taps at the cursor while not aiming, follows motion, ignores a second press; aiming makes it a key', () => {
    const s = setup(['pad']);
    s.router.onMotion({ dx: 0, dy: 0, x: 20, y: 30 });
    s.router.onButton({ type: 'down', button: 0, keyName: 'BUTTON_PRIMARY' });
    s.router.onButton({ type: 'down', button: 0, keyName: 'BUTTON_PRIMARY' });
    s.router.onMotion({ dx: 1, dy: 1, x: 21, y: 31 });
    s.router.onButton({ type: 'up', button: 0, keyName: 'BUTTON_PRIMARY' });
    s.aim(true);
    s.router.onButton({ type: 'down', button: 0, keyName: 'BUTTON_PRIMARY' });
    s.router.onButton({ type: 'up', button: 0, keyName: 'BUTTON_PRIMARY' });
    expect(s.calls).toEqual([
      'tapDown {"x":20,"y":30}',
      'tapMove {"x":21,"y":31}',
      'tapUp',
      'keyDown "BUTTON_PRIMARY" "mouse"',
      'keyUp "BUTTON_PRIMARY" "mouse"',
    ]);
    expect(s.handlers.onAimingChange).toHaveBeenLastCalledWith(true);
  });

  it('a pause lifts everything: zero reports, the tap, the engine', () => {
    const s = setup(['pad', 'keyboard', 'mouse']);
    s.router.onButton({ type: 'down', button: 0, keyName: 'BUTTON_PRIMARY' });
    s.router.onPause();
    expect(s.sent).toEqual([
      ['keyboard', [0, 0, 0, 0, 0, 0, 0, 0]],
      ['mouse', [0, 0, 0, 0, 0]],
    ]);
    expect(s.calls.slice(1)).toEqual(['tapUp', 'releaseAll']);
  });
});

describe('the cursor on the phone', () => {
  it('a pen hover follows motion at most once per 8 ms and leaves range 500 ms after the last move', () => {
    const s = setup(['pad'], { cursorMode: 'pen', screenOrientation: 'portrait' });
    for (let i = 0; i < 10; i++) {
      s.router.onMotion({ dx: 1, dy: 0, x: 50 + i, y: 50 });
      s.timers.advance(2);
    }
    const inRange = () => s.sent.filter(([kind, r]) => kind === 'pen' && r[0] === 2);
    // Twenty milliseconds of motion: the first sample, then at most one report per 8 ms.
    expect(inRange().length).toBeLessThanOrEqual(3);
    expect(inRange().length).toBeGreaterThanOrEqual(2);
    s.timers.advance(499);
    expect(s.sent.filter(([, r]) => r[0] === 0)).toEqual([]);
    s.timers.advance(20);
    const last = s.sent.at(-1)!;
    expect(last[0]).toBe('pen');
    expect(last[1][0]).toBe(0);
    expect(s.calls.filter((c) => c.startsWith('penShown')).at(-1)).toBe('penShown false');
  });

  it('a touch hides the pen; aiming hides it and its end shows it again', () => {
    const s = setup(['pad'], { cursorMode: 'pen', screenOrientation: 'portrait' });
    const step = () => s.timers.advance(10);
    step();
    s.router.onMotion({ dx: 0, dy: 0, x: 25, y: 50 });
    step();
    s.touch(true);
    s.router.onMotion({ dx: 0, dy: 0, x: 25, y: 50 });
    step();
    s.touch(false);
    step();
    s.aim(true);
    step();
    s.aim(false);
    step();
    const at25 = [0x00, 0x20, 0x00, 0x40];
    expect(s.sent).toEqual([2, 0, 2, 0, 2].map((flags) => ['pen', [flags, ...at25]]));
    expect(s.handlers.onAimingChange.mock.calls).toEqual([[false], [true], [false]]);
  });

  it('the app cursor is hidden when the pad cell of the rotation failed', () => {
    const s = setup(['pad'], { cursorMode: 'app' });
    s.router.onMotion({ dx: 0, dy: 0, x: 50, y: 50 });
    expect(s.cursorLink.send).toHaveBeenCalledWith(16384, 16384, false);
    s.router.setCalibration(
      calibration({ calibrationStatusByRotation: { '90': { ok: false, code: 'residual_too_high' } } }),
    );
    expect(s.router.applyRotation(90, 1080, 2400)).toBe('applied');
    expect(s.cursorLink.hide).toHaveBeenCalledTimes(1);
    s.router.onMotion({ dx: 0, dy: 0, x: 55, y: 50 });
    expect(s.cursorLink.send).toHaveBeenCalledTimes(1);
  });
});

const calibration = (parts: Partial<DeviceCalibration> = {}) =>
  ({
    orientationByRotation: { '0': 'portrait', '90': 'landscapeLeft', '270': 'landscapeRight' },
    calibrationStatusByRotation: {},
    penOrientationByRotation: {},
    penCalibrationStatusByRotation: {},
    penAffineByRotation: {},
    affineInvByRotation: {},
    calibratedDimsPxByRotation: { '0': [1080, 2400], '90': [2400, 1080], '270': [2400, 1080] },
    requiredRotations: [0, 90, 270],
    ...parts,
  }) as DeviceCalibration;

describe('orientation and rotation', () => {
  it.each<[string, DeviceCalibration | null, number, [number, number], string, string | null]>([
    ['90 without a calibration', null, 90, [1080, 2400], 'applied', 'landscapeLeft'],
    ['45 without a calibration', null, 45, [1080, 2400], 'ignored', null],
    ['270 with a matching calibration', calibration(), 270, [1080, 2400], 'applied', 'landscapeRight'],
    [
      '90 whose size does not match',
      calibration({ orientationByRotation: { '90': 'portrait' } }),
      90,
      [720, 1600],
      'stale',
      'landscapeLeft',
    ],
    ['45 with a calibration and another size', calibration(), 45, [720, 1600], 'ignored', null],
  ])('%s', (_, record, rotation, [w, h], outcome, orientation) => {
    const s = setup(['pad'], { screenOrientation: 'portrait' });
    s.router.setCalibration(record);
    expect(s.router.applyRotation(rotation, w, h)).toBe(outcome);
    const set = s.calls.filter((c) => c.startsWith('setOrientation'));
    expect(set).toEqual(orientation ? [`setOrientation "${orientation}"`] : []);
    if (orientation) expect(s.calls).toContain('releaseAll');
  });

  it('a stale rotation keeps pad and pen usable', () => {
    const s = setup(['pad'], { cursorMode: 'app' });
    s.router.setCalibration(calibration({ calibrationStatusByRotation: { '90': { ok: false, code: 'x' } } }));
    expect(s.router.applyRotation(90, 720, 1600)).toBe('stale');
    s.router.onMotion({ dx: 0, dy: 0, x: 50, y: 50 });
    expect(s.cursorLink.send).toHaveBeenCalled();
  });

  it('the rotation hotkey moves through the manual rotations and reports the new one', () => {
    const s = setup(['pad']);
    s.router.setCalibration(calibration());
    s.router.setManualRotations([0, 270], 90);
    for (const e of press('F10', 'KEYCODE_F10', 67)) s.router.onKey(e);
    for (const e of press('F10', 'KEYCODE_F10', 67)) s.router.onKey(e);
    expect(s.handlers.onManualRotationChange.mock.calls).toEqual([[0], [270]]);
    expect(s.calls.filter((c) => c.startsWith('setOrientation'))).toEqual([
      'setOrientation "portrait"',
      'setOrientation "landscapeRight"',
    ]);
  });

  it('without a calibration the rotation hotkey steps the orientation; a settings change applies without release', () => {
    const s = setup(['pad'], { screenOrientation: 'portrait' });
    s.router.onKey(key('down', 'F10', 'KEYCODE_F10', 67));
    expect(s.calls).toEqual(['setOrientation "landscapeRight"', 'setMatrix null', 'releaseAll']);
    s.calls.length = 0;
    s.router.updateConfig(s.message({ screenOrientation: 'landscapeLeft' }));
    expect(s.calls).toEqual(['setOrientation "landscapeLeft"', 'setMatrix null']);
    expect(s.handlers.onOrientationChange).toHaveBeenLastCalledWith('landscapeLeft');
  });
});
