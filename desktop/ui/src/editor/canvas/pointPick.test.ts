import { describe, expect, it } from 'vitest';
import { createMapping } from '../../profileModel/create';
import type { MacroMapping, Mapping, SimpleSwipeMapping } from '../../profileModel/document';
import { normalizeMapping } from '../../profileModel/normalize';
import { plainShortcut } from '../../profileModel/shortcut';
import { applyPick, pickStartPoint, sameTarget, type PickTarget } from './pointPick';

const swipe = createMapping('SimpleSwipe', { x: 0, y: 0 }, plainShortcut('KEYCODE_E')) as SimpleSwipeMapping;
const macro = normalizeMapping({
  ...createMapping('Macro', { x: 0, y: 0 }, plainShortcut('KEYCODE_Q')),
  states: [
    {
      stateName: 'State 1',
      keyDownCommands: [{ commandType: 'TapCommand', position: { x: 20, y: 30 }, duration: 50 }],
      loopCommands: [],
      keyUpCommands: [],
      loopType: 'Hold',
      loopInterval: 100,
    },
  ],
} as MacroMapping);
const tapRef = { stateIndex: 0, listKey: 'keyDownCommands' as const, commandIndex: 0 };

describe('point pick', () => {
  const position: PickTarget = { kind: 'mappingPosition', mappingId: 'a' };
  const start: PickTarget = { kind: 'simpleSwipeField', mappingId: 'a', field: 'start' };
  const command: PickTarget = { kind: 'macroCommand', mappingId: 'a', ...tapRef };

  it.each<[PickTarget | null, PickTarget | null, boolean]>([
    [position, { ...position }, true],
    [position, { ...position, mappingId: 'b' }, false],
    [start, { ...start, field: 'end' }, false],
    [start, { ...start }, true],
    [command, { ...command, commandIndex: 1 }, false],
    [command, { ...command, listKey: 'loopCommands' }, false],
    [command, { ...command }, true],
    [position, start, false],
    [null, null, true],
    [position, null, false],
  ])('%j and %j are the same: %s', (a, b, same) => expect(sameTarget(a, b)).toBe(same));

  it.each<[string, Mapping, PickTarget, { x: number; y: number }]>([
    ['a mapping position', swipe, { kind: 'mappingPosition', mappingId: swipe.id }, { x: 40, y: 50 }],
    ['a swipe end', swipe, { kind: 'simpleSwipeField', mappingId: swipe.id, field: 'end' }, { x: 60, y: 50 }],
    ['a macro tap', macro, { kind: 'macroCommand', mappingId: macro.id, ...tapRef }, { x: 20, y: 30 }],
    [
      'a macro command that is not there',
      macro,
      { kind: 'macroCommand', mappingId: macro.id, ...tapRef, commandIndex: 4 },
      { x: 20, y: 30 },
    ],
  ])('starts %s at its current point', (_, mapping, target, point) =>
    expect(pickStartPoint(mapping, target)).toEqual(point),
  );

  it('moves a FixedToFixed swipe by its position, carrying the end along', () => {
    const picked = applyPick(swipe, { kind: 'mappingPosition', mappingId: swipe.id }, { x: 50, y: 60 });
    expect(picked).toMatchObject({ start: { x: 50, y: 60 }, end: { x: 70, y: 60 }, position: { x: 50, y: 60 } });
  });

  it('sets one swipe field and normalises the position', () => {
    const picked = applyPick(
      swipe,
      { kind: 'simpleSwipeField', mappingId: swipe.id, field: 'start' },
      { x: 10, y: 120 },
    );
    expect(picked).toMatchObject({ start: { x: 10, y: 100 }, end: { x: 60, y: 50 }, position: { x: 10, y: 100 } });
  });

  it('places a macro tap, which carries the synced position', () => {
    const picked = applyPick(
      macro,
      { kind: 'macroCommand', mappingId: macro.id, ...tapRef },
      { x: 70, y: 80 },
    ) as MacroMapping;
    expect(picked.states[0].keyDownCommands[0]).toMatchObject({ position: { x: 70, y: 80 } });
    expect(picked.position).toEqual({ x: 70, y: 80 });
  });
});
