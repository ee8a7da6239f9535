import { describe, expect, it } from 'vitest';
import { createMapping } from './create';
import type { MacroMapping, Point, SimpleSwipeMapping } from './document';
import { moveMacroCommand, moveMapping } from './move';
import { normalizeMapping } from './normalize';
import { plainShortcut } from './shortcut';

const key = plainShortcut('KEYCODE_E');
const tapAt = (x: number, y: number) => ({ commandType: 'TapCommand', position: { x, y }, duration: 50 });
const aimAt = (aimingType: string, x: number, y: number) => ({
  commandType: 'AimingModeCommand',
  aimingType,
  position: { x, y },
});
const marker = (position: unknown, type?: unknown) => ({ commandType: 'VirtualMouseCommand', type, position });

describe('moving mappings', () => {
  it.each([
    ['a Tap', { x: 10, y: 20 }, { x: 10, y: 20 }],
    ['a Tap past the edges', { x: -5, y: 130 }, { x: 0, y: 100 }],
  ])('moves %s', (_, to, position) => {
    expect(moveMapping(createMapping('Tap', { x: 50, y: 50 }, key), to).position).toEqual(position);
  });

  it.each<[string, Point, Point, Point, Point]>([
    ['FixedToFixed', { x: 50, y: 60 }, { x: 50, y: 60 }, { x: 70, y: 60 }, { x: 50, y: 60 }],
    ['FixedToFixed', { x: 90, y: 50 }, { x: 90, y: 50 }, { x: 100, y: 50 }, { x: 90, y: 50 }],
    ['FixedToMouse', { x: 50, y: 60 }, { x: 50, y: 60 }, { x: 60, y: 50 }, { x: 50, y: 60 }],
    ['MouseToFixed', { x: 50, y: 60 }, { x: 40, y: 50 }, { x: 50, y: 60 }, { x: 50, y: 60 }],
    ['MouseOffset', { x: 50, y: 60 }, { x: 40, y: 50 }, { x: 60, y: 50 }, { x: 50, y: 60 }],
  ])('moves a %s swipe to %j', (direction, to, start, end, position) => {
    const swipe = { ...createMapping('SimpleSwipe', { x: 0, y: 0 }, key), direction } as SimpleSwipeMapping;
    expect(moveMapping(swipe, to)).toMatchObject({ start, end, position });
  });

  const macroWith = (isSyncPos: boolean, commands: object[]) => {
    const macro = createMapping('Macro', { x: 20, y: 20 }, key) as MacroMapping;
    return normalizeMapping({
      ...macro,
      isSyncPos,
      states: [{ ...macro.states[0], keyDownCommands: commands }],
    } as MacroMapping);
  };

  it('moves the points of a synced Macro by the same amount, each kept on the screen', () => {
    const macro = macroWith(true, [
      tapAt(50, 50),
      tapAt(95, 10),
      aimAt('Off', 30, 30),
      marker({ x: 40, y: 40 }),
      marker(null, 'On'),
      { commandType: 'DelayCommand', delay: 5 },
    ]);
    const moved = moveMapping(macro, { x: 60, y: 50 });
    expect(moved.states[0].keyDownCommands).toEqual([
      tapAt(60, 50),
      tapAt(100, 10),
      aimAt('Off', 40, 30),
      marker({ x: 50, y: 40 }),
      marker({ x: 60, y: 50 }, 'On'),
      { commandType: 'DelayCommand', delay: 5 },
    ]);
    expect(moved.position).toEqual({ x: 60, y: 50 });
  });

  it('moves only the position of a Macro that is not synced', () => {
    const macro = macroWith(false, [tapAt(50, 50), marker({ x: 40, y: 40 }, 'Off')]);
    const moved = moveMapping(macro, { x: 70, y: 70 });
    expect(moved.states[0].keyDownCommands).toEqual(macro.states[0].keyDownCommands);
    expect(moved.position).toEqual({ x: 70, y: 70 });
  });

  it('migrates a legacy Macro before moving it', () => {
    const legacy = {
      ...macroWith(true, []),
      states: undefined,
      keyDownCommands: [tapAt(20, 20)],
    } as unknown as MacroMapping;
    expect(moveMapping(legacy, { x: 30, y: 25 }).states[0].keyDownCommands).toEqual([tapAt(30, 25)]);
  });
});

describe('moving a macro command', () => {
  const macro = (isSyncPos: boolean) => {
    const base = createMapping('Macro', { x: 20, y: 20 }, key) as MacroMapping;
    const state = {
      ...base.states[0],
      keyDownCommands: [tapAt(20, 20), tapAt(30, 30)],
      keyUpCommands: [aimAt('Off', 1, 1), marker(5), { commandType: 'DelayCommand', delay: 9 }],
    };
    return { ...base, isSyncPos, states: [state] } as MacroMapping;
  };
  const down = (commandIndex: number) => ({ stateIndex: 0, listKey: 'keyDownCommands' as const, commandIndex });
  const up = (commandIndex: number) => ({ stateIndex: 0, listKey: 'keyUpCommands' as const, commandIndex });

  it.each([
    [
      'the first tap of a synced Macro carries the position',
      true,
      down(0),
      'keyDownCommands',
      0,
      tapAt(80, 90),
      { x: 80, y: 90 },
    ],
    [
      'the first tap of an unsynced Macro leaves the position',
      false,
      down(0),
      'keyDownCommands',
      0,
      tapAt(80, 90),
      { x: 20, y: 20 },
    ],
    ['a later tap leaves the position', true, down(1), 'keyDownCommands', 1, tapAt(80, 90), { x: 20, y: 20 }],
    ['an aiming switch', true, up(0), 'keyUpCommands', 0, aimAt('Off', 80, 90), { x: 20, y: 20 }],
    ['a mouse marker', true, up(1), 'keyUpCommands', 1, marker({ x: 80, y: 90 }), { x: 20, y: 20 }],
    [
      'a delay does not move',
      true,
      up(2),
      'keyUpCommands',
      2,
      { commandType: 'DelayCommand', delay: 9 },
      { x: 20, y: 20 },
    ],
  ] as const)('%s', (_, isSyncPos, ref, list, index, command, position) => {
    const moved = moveMacroCommand(macro(isSyncPos), ref, { x: 80, y: 90 });
    expect(moved.states[0][list][index]).toEqual(command);
    expect(moved.position).toEqual(position);
  });

  it('clamps the point and ignores a reference to nothing', () => {
    expect(moveMacroCommand(macro(true), down(1), { x: 120, y: -3 }).states[0].keyDownCommands[1]).toEqual(
      tapAt(100, 0),
    );
    const unchanged = macro(true);
    expect(
      moveMacroCommand(unchanged, { stateIndex: 4, listKey: 'loopCommands', commandIndex: 0 }, { x: 1, y: 1 }).states,
    ).toEqual(unchanged.states);
  });
});
