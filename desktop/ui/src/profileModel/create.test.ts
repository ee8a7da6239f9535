import { describe, expect, it } from 'vitest';
import { createMacroFromTemplate, createMapping } from './create';
import type { MacroMapping, Point } from './document';
import { plainShortcut } from './shortcut';

const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const space = plainShortcut('KEYCODE_SPACE');

describe('creating mappings', () => {
  it('makes a Tap with the editor defaults at the point with the read key', () => {
    const tap = createMapping('Tap', { x: 30, y: 70 }, space);
    expect(tap).toEqual({
      id: expect.stringMatching(uuid),
      mappingType: 'Tap',
      description: '',
      shortcuts: [space],
      isShow: true,
      position: { x: 30, y: 70 },
      shortcut: space,
      mode: 'Sync',
      interval: 100,
      duration: 50,
      syncReleaseWhileLongPress: true,
    });
  });

  it('gives every mapping its own id', () => {
    expect(createMapping('Tap', { x: 1, y: 1 }).id).not.toBe(createMapping('Tap', { x: 1, y: 1 }).id);
  });

  it.each([
    ['a bound key replaces up', 'KEYCODE_DPAD_UP', 'KEYCODE_DPAD_UP'],
    ['without a key up stays W', '', 'KEYCODE_W'],
  ])('makes a Dpad on WASD: %s', (_, keyName, up) => {
    const dpad = createMapping('Dpad', { x: 20, y: 60 }, plainShortcut(keyName));
    const keys = [up, 'KEYCODE_A', 'KEYCODE_S', 'KEYCODE_D'].map(plainShortcut);
    expect(dpad).toMatchObject({ up: keys[0], left: keys[1], down: keys[2], right: keys[3], shortcuts: keys });
    expect(dpad).toMatchObject({ angle: 45, radius: 25, offset: { x: 0, y: 0 }, minStepSize: 50, maxStepSize: 80 });
    expect(dpad).toMatchObject({
      enableRadiusChange: false,
      changeRadiusShortcut: plainShortcut('KEYCODE_SHIFT_LEFT'),
    });
    expect(dpad).toMatchObject({ radiusOffsetValue: -10, jitterAmplitude: 2, jitterPeriodMs: 500, randomOffset: 3 });
  });

  it.each([
    ['Aiming', { autoRelease: true, autoReleaseDelay: 500 }],
    ['FreeLook', { enterDelay: 50, exitDelay: 50 }],
  ] as const)('makes %s with the shared camera members', (type, own) => {
    const mapping = createMapping(type, { x: 50, y: 50 }, plainShortcut('BUTTON_SECONDARY'));
    expect(mapping).toMatchObject({
      radius: 75,
      hasBoundary: true,
      sensitivity: { x: 1, y: 1 },
      recenterMode: 'Nonstop',
      recenterDelay: 0,
      ...own,
    });
  });

  it('makes a SimpleSwipe whose position is its start', () => {
    const swipe = createMapping('SimpleSwipe', { x: 10, y: 10 }, space);
    expect(swipe).toMatchObject({
      direction: 'FixedToFixed',
      mode: 'Instant',
      duration: 100,
      position: { x: 40, y: 50 },
    });
  });

  it('makes a Macro with one empty state and no reset key', () => {
    const macro = createMapping('Macro', { x: 5, y: 6 }, space) as MacroMapping;
    expect(macro.isSyncPos).toBe(true);
    expect(macro.shortcuts).toEqual([space]);
    expect(macro.resetShortcut.keyName).toBe('');
    expect(macro.states).toEqual([
      {
        stateName: 'State 1',
        keyDownCommands: [],
        loopCommands: [],
        keyUpCommands: [],
        loopType: 'Hold',
        loopInterval: 100,
      },
    ]);
  });
});

describe('macro templates', () => {
  const p: Point = { x: 30, y: 40 };
  const t = (position: Point) => ({ commandType: 'TapCommand', position, duration: 50 });
  const aim = (aimingType: string, position: Point = { x: 50, y: 50 }) => ({
    commandType: 'AimingModeCommand',
    aimingType,
    position,
  });
  const d = (delay: number) => ({ commandType: 'DelayCommand', delay });
  const key = (action: string) => ({ commandType: 'ShortcutCommand', shortcut: plainShortcut(''), action });

  it.each([
    ['TapAndAimOff', [['State 1', [t(p), aim('Off')], []]]],
    ['TapAndAimOn', [['State 1', [t(p), d(300), aim('On')], []]]],
    ['TmpMouse', [['State 1', [aim('Off')], [aim('On')]]]],
    ['LongPress', [['State 1', [key('Down'), d(1000), key('Up')], []]]],
    [
      'OrderTap',
      [
        ['State 1', [t(p)], []],
        ['State 2', [t({ x: 60, y: 50 })], []],
        ['State 3', [t({ x: 70, y: 50 })], []],
      ],
    ],
    [
      'BackpackPro',
      [
        ['Open backpack', [t(p), aim('Off')], []],
        ['Close backpack', [t({ x: 90, y: 10 }), d(300), aim('On')], []],
      ],
    ],
    [
      'DrivePro',
      [
        [
          'State 1',
          [t(p), aim('Off', p), d(100), aim('On', p), { commandType: 'SwitchSceneCommand', sceneName: 'Car' }],
          [],
        ],
      ],
    ],
  ] as const)('%s holds its states', (template, states) => {
    const macro = createMacroFromTemplate(template, p, space, 'Car');
    expect(macro.states).toEqual(
      states.map(([stateName, keyDownCommands, keyUpCommands]) => ({
        stateName,
        keyDownCommands,
        loopCommands: [],
        keyUpCommands,
        loopType: 'Hold',
        loopInterval: 100,
      })),
    );
  });

  it('places a template Macro at its point and binds its trigger', () => {
    const macro = createMacroFromTemplate('TmpMouse', p, space, 'Car');
    expect(macro).toMatchObject({
      mappingType: 'Macro',
      position: p,
      shortcut: space,
      shortcuts: [space],
      isSyncPos: true,
    });
  });
});
