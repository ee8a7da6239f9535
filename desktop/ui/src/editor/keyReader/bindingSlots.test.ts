import { describe, expect, it } from 'vitest';
import { createMapping } from '../../profileModel/create';
import type { DpadMapping, MacroMapping, Mapping, Shortcut } from '../../profileModel/document';
import { normalizeMapping } from '../../profileModel/normalize';
import { emptyShortcut, plainShortcut } from '../../profileModel/shortcut';
import {
  applyBinding,
  initialShortcutFor,
  macroCommandSlot,
  parseMacroCommandSlot,
  type BindingSlot,
} from './bindingSlots';

const at = { x: 50, y: 50 };
const e = plainShortcut('KEYCODE_E');
const combo: Shortcut = {
  keyName: 'KEYCODE_R',
  modifier: 'KEYCODE_CTRL_LEFT',
  isSimultaneous: true,
  triggerType: 'Long',
};

const tap = createMapping('Tap', at, e);
const dpad = normalizeMapping({ ...createMapping('Dpad', at), enableRadiusChange: true } as DpadMapping);
const keyCommand = (keyName: string) => ({
  commandType: 'ShortcutCommand',
  shortcut: plainShortcut(keyName),
  action: 'Down',
});
const trigger = createMapping('Macro', at, plainShortcut('KEYCODE_M')) as MacroMapping;
const macro = normalizeMapping({
  ...trigger,
  resetShortcut: plainShortcut('KEYCODE_X'),
  states: [
    { ...trigger.states[0], keyDownCommands: [keyCommand('KEYCODE_1')] },
    {
      ...trigger.states[0],
      stateName: 'State 2',
      keyUpCommands: [{ commandType: 'DelayCommand', delay: 30 }, keyCommand('KEYCODE_2')],
    },
  ],
});

describe('the shortcut a slot starts from', () => {
  it.each<[string, Mapping, BindingSlot, Shortcut]>([
    ['a Tap trigger', tap, 'primary', e],
    ['an unbound trigger', createMapping('Aiming', at), 'primary', emptyShortcut()],
    ['a Dpad direction', dpad, 'left', plainShortcut('KEYCODE_A')],
    ['the Dpad radius key', dpad, 'changeRadius', plainShortcut('KEYCODE_SHIFT_LEFT')],
    ['a Dpad has no trigger', dpad, 'primary', emptyShortcut()],
    ['the Macro trigger', macro, 'primary', plainShortcut('KEYCODE_M')],
    // The reset key and key commands are bound afresh, whatever they hold.
    ['the Macro reset key', macro, 'reset', emptyShortcut()],
    ['a macro key command', macro, 'macro-0-keyDownCommands-0', emptyShortcut()],
  ])('%s', (_, mapping, slot, shortcut) => expect(initialShortcutFor(mapping, slot)).toEqual(shortcut));
});

describe('binding a shortcut to a slot', () => {
  it('sets the trigger of each type that has one, with its derived shortcuts', () => {
    for (const type of ['Tap', 'Aiming', 'FreeLook', 'SimpleSwipe', 'Macro'] as const) {
      const bound = applyBinding(createMapping(type, at), 'primary', combo) as Mapping & { shortcut: Shortcut };
      expect(bound.shortcut, type).toEqual(combo);
      expect(bound.shortcuts, type).toEqual([combo]);
    }
  });

  it.each([
    ['up', 'up'],
    ['down', 'down'],
    ['left', 'left'],
    ['right', 'right'],
    ['changeRadius', 'changeRadiusShortcut'],
  ] as const)('sets the Dpad slot %s', (slot, member) => {
    const bound = applyBinding(dpad, slot, combo) as DpadMapping;
    expect(bound[member]).toEqual(combo);
    expect(bound.shortcuts).toContainEqual(combo);
  });

  it('unbinding a Dpad direction empties its derived shortcuts', () => {
    expect((applyBinding(dpad, 'up', emptyShortcut()) as DpadMapping).shortcuts).toEqual([]);
  });

  it('sets the Macro reset key', () => {
    const bound = applyBinding(macro, 'reset', combo) as MacroMapping;
    expect(bound.resetShortcut).toEqual(combo);
    expect(bound.shortcuts).toEqual([plainShortcut('KEYCODE_M'), combo]);
    expect(macro.shortcuts).toEqual([plainShortcut('KEYCODE_M'), plainShortcut('KEYCODE_X')]);
  });

  it('sets the shortcut of exactly the addressed key command', () => {
    const bound = applyBinding(macro, 'macro-1-keyUpCommands-1', combo) as MacroMapping;
    expect(bound.states[1].keyUpCommands).toEqual([
      { commandType: 'DelayCommand', delay: 30 },
      { ...keyCommand('KEYCODE_2'), shortcut: combo },
    ]);
    expect(bound.states[0]).toEqual(macro.states[0]);
  });

  it.each<[string, Mapping, BindingSlot]>([
    ['a slot of another type', tap, 'up'],
    ['a Dpad trigger', dpad, 'primary'],
    ['a reset key on a Tap', tap, 'reset'],
    ['a command that is no key command', macro, 'macro-1-keyUpCommands-0'],
    ['a command past the end', macro, 'macro-0-keyDownCommands-3'],
    ['a state past the end', macro, 'macro-4-keyDownCommands-0'],
    ['an unknown list', macro, 'macro-0-otherCommands-0' as BindingSlot],
  ])('changes nothing for %s', (_, mapping, slot) => {
    expect(applyBinding(mapping, slot, combo)).toEqual(mapping);
  });

  it('addresses the commands of a legacy macro after its migration into a state', () => {
    const legacy = { ...macro, states: [], keyDownCommands: [keyCommand('KEYCODE_1')] } as unknown as MacroMapping;
    const bound = applyBinding(legacy, 'macro-0-keyDownCommands-0', combo) as MacroMapping;
    expect(bound.states[0].keyDownCommands).toEqual([{ ...keyCommand('KEYCODE_1'), shortcut: combo }]);
  });

  it('names a macro command slot so that it reads back', () => {
    const ref = { stateIndex: 2, listKey: 'loopCommands' as const, commandIndex: 11 };
    expect(macroCommandSlot(ref)).toBe('macro-2-loopCommands-11');
    expect(parseMacroCommandSlot(macroCommandSlot(ref))).toEqual(ref);
    expect(parseMacroCommandSlot('macro--1-loopCommands-0')).toBeNull();
  });
});
