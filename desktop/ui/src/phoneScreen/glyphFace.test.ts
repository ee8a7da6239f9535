import { describe, expect, it } from 'vitest';
import { createI18n } from '../boot/i18n';
import { createMapping } from '../profileModel/create';
import type { EditableMappingType, Mapping, Shortcut } from '../profileModel/document';
import { normalizeMapping } from '../profileModel/normalize';
import { plainShortcut } from '../profileModel/shortcut';
import { glyphMouseMark, glyphText, ringDash, ringStyle } from './glyphFace';

const key = plainShortcut;
const ctrl = (keyName: string): Shortcut => ({ ...key(keyName), modifier: 'KEYCODE_CTRL_LEFT' });
const make = (type: EditableMappingType, shortcut = key(''), change: object = {}) =>
  normalizeMapping({ ...createMapping(type, { x: 50, y: 50 }, shortcut), ...change } as Mapping);
const canvasText = (mapping: Mapping) => glyphText(mapping, { fallback: '?' });

describe('glyph text', () => {
  it.each<[string, Mapping, string]>([
    ['a Dpad on WASD', make('Dpad'), 'WASD'],
    ['a Dpad with the radius key Left Shift', make('Dpad', key(''), { enableRadiusChange: true }), 'WASD\nSht'],
    [
      'a Dpad on the arrows, in the order up, left, down, right',
      make('Dpad', key('KEYCODE_DPAD_UP'), {
        left: key('KEYCODE_DPAD_LEFT'),
        down: key('KEYCODE_DPAD_DOWN'),
        right: key('KEYCODE_DPAD_RIGHT'),
      }),
      '↑←↓→',
    ],
    [
      'a Dpad on Ctrl combinations',
      make('Dpad', ctrl('KEYCODE_W'), { left: ctrl('KEYCODE_A'), down: ctrl('KEYCODE_S'), right: ctrl('KEYCODE_D') }),
      'Dpad',
    ],
    ['a Dpad with a direction missing', make('Dpad', key(''), { left: key('') }), 'Dpad'],
    [
      'a Dpad whose radius key is missing',
      make('Dpad', key(''), { enableRadiusChange: true, changeRadiusShortcut: key('') }),
      'Dpad',
    ],
    ['an unbound Tap', make('Tap'), '?'],
    ['a Tap on Shift+W', make('Tap', { ...key('KEYCODE_W'), modifier: 'KEYCODE_SHIFT_LEFT' }), 'Sht+W'],
    [
      'a Macro with a trigger and a reset key',
      make('Macro', key('KEYCODE_Q'), { resetShortcut: key('KEYCODE_R') }),
      'Q',
    ],
    ['an unbound Macro', make('Macro'), '?'],
    [
      'a type with several shortcuts',
      {
        id: 'x',
        mappingType: 'Moba',
        shortcuts: [key('KEYCODE_Q'), key('KEYCODE_E')],
        position: { x: 1, y: 1 },
      } as unknown as Mapping,
      'Moba',
    ],
  ])('%s shows %j', (_, mapping, text) => expect(canvasText(mapping)).toBe(text));

  it('names the type through the caller and labels mouse keys through the texts', () => {
    const i18n = createI18n();
    const dpad = make('Dpad', key(''), { left: key('') });
    expect(glyphText(dpad, { fallback: 'Unbound', typeName: (t) => `<${t}>` })).toBe('<Dpad>');
    expect(
      glyphText(make('Tap', { ...key('BUTTON_SCROLL_UP'), modifier: 'KEYCODE_ALT_LEFT' }), { fallback: '?', i18n }),
    ).toBe('Alt+Wheel↑');
  });
});

describe('mouse drawing', () => {
  it.each<[string, Mapping, string | null]>([
    ['a Tap on the left button', make('Tap', key('BUTTON_PRIMARY')), 'LMB'],
    [
      'a Tap on the left button with a modifier',
      make('Tap', { ...key('BUTTON_PRIMARY'), modifier: 'KEYCODE_SHIFT_LEFT' }),
      null,
    ],
    ['an Aiming mapping on the wheel', make('Aiming', key('BUTTON_SCROLL_DOWN')), 'WhDn'],
    [
      'a Macro on the forward button with a reset key',
      make('Macro', key('BUTTON_FORWARD'), { resetShortcut: key('KEYCODE_R') }),
      'FMB',
    ],
    ['a Tap on a keyboard key', make('Tap', key('KEYCODE_E')), null],
    ['a Dpad whose up is a button', make('Dpad', key('BUTTON_PRIMARY')), null],
  ])('%s: %s', (_, mapping, mark) => expect(glyphMouseMark(mapping)).toBe(mark));
});

describe('ring style', () => {
  it.each<[string, Mapping, string, number[] | null]>([
    ['a Tap in mode Long', make('Tap', key('KEYCODE_E'), { mode: 'Long' }), 'long', [11, 7]],
    ['a Tap in mode Interval', make('Tap', key('KEYCODE_E'), { mode: 'Interval' }), 'interval', [1.5, 3.5]],
    ['a Tap in mode SingleOnDown', make('Tap', key('KEYCODE_E'), { mode: 'SingleOnDown' }), 'single', [6, 4]],
    [
      'a Tap in mode Sync with a long trigger',
      make('Tap', { ...key('KEYCODE_E'), triggerType: 'Long' }),
      'solid',
      null,
    ],
    [
      'an Aiming mapping on a short press',
      make('Aiming', { ...key('KEYCODE_E'), triggerType: 'Short' }),
      'single',
      [6, 4],
    ],
    [
      'a Dpad whose up key is a long press',
      make('Dpad', { ...key('KEYCODE_W'), triggerType: 'Long' }),
      'long',
      [11, 7],
    ],
    ['a Macro', make('Macro', key('KEYCODE_Q')), 'solid', null],
  ])('%s is %s', (_, mapping, style, dash) => {
    expect(ringStyle(mapping)).toBe(style);
    expect(ringDash(ringStyle(mapping), 1)).toEqual(dash);
  });

  it('scales the dashes', () => expect(ringDash('single', 2)).toEqual([12, 8]));
});
