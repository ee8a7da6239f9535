import { describe, expect, it } from 'vitest';
import { createMapping } from './create';
import type { DpadMapping, MacroMapping, Mapping, Shortcut } from './document';
import { newMacroCommand } from './macro';
import { plainShortcut } from './shortcut';
import { validateMapping } from './validate';

const key = plainShortcut;
const none = key('');
const at = { x: 50, y: 50 };

const tap = (shortcut: Shortcut, mode = 'Sync') => ({ ...createMapping('Tap', at, shortcut), mode }) as Mapping;
const dpad = (keys: Partial<DpadMapping>) => ({ ...createMapping('Dpad', at), ...keys }) as Mapping;
const macro = (shortcut: Shortcut, change: (m: MacroMapping) => Partial<MacroMapping> = () => ({})) => {
  const m = createMapping('Macro', at, shortcut) as MacroMapping;
  return { ...m, ...change(m) } as Mapping;
};
const firing = (shortcut: Shortcut) => ({ ...newMacroCommand('ShortcutCommand'), shortcut });
const withState = (m: MacroMapping, state: Partial<MacroMapping['states'][number]>) => ({
  states: [{ ...m.states[0], ...state }],
});

describe('validating mappings', () => {
  it.each<[string, Mapping, string | null, string | null, Record<string, string>?]>([
    ['Tap without a key', tap(none), 'keyNotSet', 'primary'],
    [
      'Tap Sync on the wheel',
      tap(key('BUTTON_SCROLL_UP')),
      'keyNotValidForMode',
      'primary',
      { key: 'BUTTON_SCROLL_UP', mode: 'Sync' },
    ],
    [
      'Tap Long on a stick',
      tap(key('PAD_LEFT_STICK'), 'Long'),
      'keyNotValidForMode',
      'primary',
      { key: 'PAD_LEFT_STICK', mode: 'Long' },
    ],
    ['Tap Single on the wheel', tap(key('BUTTON_SCROLL_UP'), 'Single'), null, null],
    ['Tap SingleOnDown on a diagonal', tap(key('PAD_UP_LEFT'), 'SingleOnDown'), null, null],
    [
      'Tap Single on a stick',
      tap(key('PAD_RIGHT_STICK'), 'Single'),
      'keyNotValid',
      'primary',
      { key: 'PAD_RIGHT_STICK' },
    ],
    ['Tap Sync on Space', tap(key('KEYCODE_SPACE')), null, null],
    ['Aiming without a key', createMapping('Aiming', at), 'keyNotSet', 'primary'],
    [
      'Aiming on the wheel',
      createMapping('Aiming', at, key('BUTTON_SCROLL_DOWN')),
      'keyNotValid',
      'primary',
      { key: 'BUTTON_SCROLL_DOWN' },
    ],
    [
      'FreeLook on a diagonal',
      createMapping('FreeLook', at, key('PAD_DOWN_RIGHT')),
      'keyNotValid',
      'primary',
      { key: 'PAD_DOWN_RIGHT' },
    ],
    ['SimpleSwipe without a key', createMapping('SimpleSwipe', at), 'keyNotSet', 'primary'],
    ['SimpleSwipe on the right button', createMapping('SimpleSwipe', at, key('BUTTON_SECONDARY')), null, null],
    ['Dpad on WASD', dpad({}), null, null],
    ['Dpad without up', dpad({ up: none }), 'dpadKeyNotSet', 'up'],
    ['Dpad without left and down: down first', dpad({ left: none, down: none }), 'dpadKeyNotSet', 'down'],
    ['Dpad without right', dpad({ right: none }), 'dpadKeyNotSet', 'right'],
    [
      'Dpad radius change without its key',
      dpad({ enableRadiusChange: true, changeRadiusShortcut: none }),
      'keyNotSet',
      'changeRadius',
    ],
    [
      'Dpad radius change on the wheel',
      dpad({ enableRadiusChange: true, changeRadiusShortcut: key('BUTTON_SCROLL_UP') }),
      'keyNotValid',
      'changeRadius',
      { key: 'BUTTON_SCROLL_UP' },
    ],
    ['Dpad radius key unbound while radius change is off', dpad({ changeRadiusShortcut: none }), null, null],
    [
      'Dpad on the gamepad cross',
      dpad({ up: key('PAD_UP'), down: key('PAD_DOWN'), left: key('PAD_LEFT'), right: key('PAD_RIGHT') }),
      null,
      null,
    ],
    ['Dpad with a diagonal on left', dpad({ left: key('PAD_UP_LEFT') }), 'dpadDirInvalid', 'left', { dir: 'left' }],
    [
      'Dpad with the wheel on up and right',
      dpad({ up: key('BUTTON_SCROLL_UP'), right: key('BUTTON_SCROLL_DOWN') }),
      'dpadDirInvalid',
      'up',
      { dir: 'up' },
    ],
    ['Macro without a trigger', macro(none), 'keyNotSet', 'primary'],
    [
      'Macro with a Release loop and no reset key',
      macro(key('KEYCODE_Q'), (m) => withState(m, { loopType: 'Release' })),
      'macroNeedsResetKey',
      'reset',
    ],
    [
      'Macro with a Release loop and the wheel as reset key',
      macro(key('KEYCODE_Q'), (m) => ({
        ...withState(m, { loopType: 'Release' }),
        resetShortcut: key('BUTTON_SCROLL_UP'),
      })),
      'macroNeedsResetKey',
      'reset',
    ],
    [
      'Macro with a Release loop and a reset key',
      macro(key('KEYCODE_Q'), (m) => ({ ...withState(m, { loopType: 'Release' }), resetShortcut: key('KEYCODE_E') })),
      null,
      null,
    ],
    [
      'Macro whose reset key is its trigger',
      macro(key('KEYCODE_Q'), () => ({ resetShortcut: key('KEYCODE_Q') })),
      'macroResetEqualsTrigger',
      'reset',
    ],
    [
      'Macro whose reset key differs from the trigger by its modifier',
      macro(key('KEYCODE_Q'), () => ({ resetShortcut: { ...key('KEYCODE_Q'), modifier: 'KEYCODE_CTRL_LEFT' } })),
      null,
      null,
    ],
    [
      'Macro firing its own trigger',
      macro(key('KEYCODE_Q'), (m) => withState(m, { loopCommands: [firing(key('KEYCODE_Q'))] })),
      'macroShortcutConflict',
      null,
      { key: 'KEYCODE_Q' },
    ],
    [
      'Macro firing its reset key on key up',
      macro(key('KEYCODE_Q'), (m) => ({
        resetShortcut: key('KEYCODE_R'),
        ...withState(m, { keyUpCommands: [firing(key('KEYCODE_R'))] }),
      })),
      'macroShortcutConflict',
      null,
      { key: 'KEYCODE_R' },
    ],
    [
      'Macro firing another key',
      macro(key('KEYCODE_Q'), (m) => withState(m, { keyDownCommands: [firing(key('KEYCODE_F'))] })),
      null,
      null,
    ],
    ['Macro on a stick', macro(key('PAD_LEFT_STICK')), 'keyNotValid', 'primary', { key: 'PAD_LEFT_STICK' }],
    ['Macro on the wheel', macro(key('BUTTON_SCROLL_UP')), null, null],
    ['a type this editor does not edit', { id: 'x', mappingType: 'Recoil' } as unknown as Mapping, null, null],
  ])('%s', (_, mapping, reasonKey, slot, params = {}) => {
    expect(validateMapping(mapping)).toEqual(reasonKey === null ? null : { reasonKey, slot, params });
  });

  it('checks a legacy Macro, whose commands sit at the top level, like a migrated one', () => {
    const legacy = {
      ...createMapping('Macro', at, key('KEYCODE_Q')),
      states: [],
      keyDownCommands: [firing(key('KEYCODE_Q'))],
    };
    expect(validateMapping(legacy as Mapping)?.reasonKey).toBe('macroShortcutConflict');
  });

  it.each([
    ['a null trigger', null],
    ['a text as trigger', 'KEYCODE_Q'],
    ['a trigger without a key name', { modifier: 'KEYCODE_SHIFT_LEFT' }],
  ])('takes %s of a broken document as unbound', (_, shortcut) => {
    const broken = { ...createMapping('Tap', at), shortcut } as unknown as Mapping;
    expect(validateMapping(broken)?.reasonKey).toBe('keyNotSet');
  });
});
