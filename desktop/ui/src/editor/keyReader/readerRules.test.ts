import { describe, expect, it } from 'vitest';
import type { EditableMappingType } from '../../mapping/document';
import { emptyShortcut, plainShortcut } from '../../mapping/shortcut';
import { canConfirm, choosePreset, chooseType, pickerTypes, type ReaderChoice } from './readerRules';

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
