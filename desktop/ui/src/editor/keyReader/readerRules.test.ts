import { describe, expect, it } from 'vitest';
import type { DpadMapping, EditableMappingType, MacroMapping, TapMapping } from '../../profileModel/document';
import { emptyShortcut, plainShortcut } from '../../profileModel/shortcut';
import { canConfirm, choosePreset, chooseType, createFromReader, pickerTypes, type ReaderChoice } from './readerRules';

describe('the type picker', () => {
  it('offers the implemented types in the order of their categories', () => {
    expect(pickerTypes).toEqual(['Tap', 'SimpleSwipe', 'Dpad', 'Aiming', 'FreeLook', 'Macro']);
  });

  it('a preset makes a Macro; a type drops the preset', () => {
    expect(choosePreset('OrderTap')).toEqual({ type: 'Macro', preset: 'OrderTap' });
    expect(chooseType('Macro')).toEqual({ type: 'Macro', preset: null });
  });
});

describe('when the key reader may confirm', () => {
  const unbound = emptyShortcut();
  const bound = plainShortcut('KEYCODE_W');
  const type = (t: EditableMappingType): ReaderChoice => chooseType(t);
  it.each<[string, 'new' | 'bind', ReaderChoice, boolean, boolean]>([
    ['a new Dpad without a key keeps W, A, S, D', 'new', type('Dpad'), false, true],
    ['a new Tap needs a key', 'new', type('Tap'), false, false],
    ['a new Macro needs a key', 'new', type('Macro'), false, false],
    ['a preset needs a key', 'new', choosePreset('TmpMouse'), false, false],
    ['binding needs a key, whatever type was left chosen', 'bind', type('Dpad'), false, false],
    ['a bound key confirms a new Tap', 'new', type('Tap'), true, true],
    ['a bound key confirms a preset', 'new', choosePreset('DrivePro'), true, true],
    ['a bound key confirms a binding', 'bind', type('Tap'), true, true],
  ])('%s', (_, mode, choice, withKey, enabled) => {
    expect(canConfirm(mode, choice, withKey ? bound : unbound)).toBe(enabled);
  });
});

describe('what an "Add key" confirmation creates', () => {
  const at = { x: 30, y: 60 };
  const keys = (dpad: DpadMapping) => [dpad.up, dpad.left, dpad.down, dpad.right].map((s) => s.keyName);

  it('a Dpad without a key on W, A, S, D, with a key on it as up', () => {
    const plain = createFromReader({ ...chooseType('Dpad'), shortcut: emptyShortcut() }, at, 'S') as DpadMapping;
    expect(keys(plain)).toEqual(['KEYCODE_W', 'KEYCODE_A', 'KEYCODE_S', 'KEYCODE_D']);
    expect(plain.shortcuts).toHaveLength(4);
    const arrows = createFromReader({ ...chooseType('Dpad'), shortcut: plainShortcut('KEYCODE_DPAD_UP') }, at, 'S');
    expect(keys(arrows as DpadMapping)).toEqual(['KEYCODE_DPAD_UP', 'KEYCODE_A', 'KEYCODE_S', 'KEYCODE_D']);
  });

  it('the chosen type at the point, bound to the key', () => {
    const tap = createFromReader({ ...chooseType('Tap'), shortcut: plainShortcut('KEYCODE_E') }, at, 'S') as TapMapping;
    expect(tap).toMatchObject({ mappingType: 'Tap', position: at, shortcut: plainShortcut('KEYCODE_E') });
  });

  it("a preset's Macro, switching to the scene being edited", () => {
    const macro = createFromReader(
      { ...choosePreset('DrivePro'), shortcut: plainShortcut('KEYCODE_F') },
      at,
      'Vehicle',
    ) as MacroMapping;
    expect(macro.mappingType).toBe('Macro');
    expect(macro.shortcut.keyName).toBe('KEYCODE_F');
    expect(macro.states[0].keyDownCommands.at(-1)).toEqual({ commandType: 'SwitchSceneCommand', sceneName: 'Vehicle' });
  });
});
