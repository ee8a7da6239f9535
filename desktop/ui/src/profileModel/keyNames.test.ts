import { describe, expect, it } from 'vitest';
import { createI18n } from '../boot/i18n';
import {
  channelOfKeyName,
  isKnownKeyName,
  keyLabel,
  keyNameOfButton,
  keyNameOfCode,
  keyNameOfWheel,
  shortcutLabel,
} from './keyNames';

describe('key names of physical keys', () => {
  it.each([
    ['KeyA', 'KEYCODE_A', 'A'],
    ['KeyZ', 'KEYCODE_Z', 'Z'],
    ['Digit0', 'KEYCODE_0', '0'],
    ['Digit9', 'KEYCODE_9', '9'],
    ['Numpad0', 'KEYCODE_NUMPAD_0', 'Num0'],
    ['Numpad5', 'KEYCODE_NUMPAD_5', 'Num5'],
    ['F1', 'KEYCODE_F1', 'F1'],
    ['F12', 'KEYCODE_F12', 'F12'],
    ['NumpadEnter', 'KEYCODE_NUMPAD_ENTER', 'Enter'],
    ['Backspace', 'KEYCODE_DEL', 'Bksp'],
    ['Delete', 'KEYCODE_FORWARD_DEL', 'Del'],
    ['Equal', 'KEYCODE_EQUALS', '='],
    ['Backslash', 'KEYCODE_BACKSLASH', '\\'],
    ['Quote', 'KEYCODE_APOSTROPHE', "'"],
    ['Backquote', 'KEYCODE_GRAVE', '`'],
    ['ArrowLeft', 'KEYCODE_DPAD_LEFT', '←'],
    ['ShiftRight', 'KEYCODE_SHIFT_RIGHT', 'Sht'],
    ['ControlLeft', 'KEYCODE_CTRL_LEFT', 'Ctr'],
    ['MetaRight', 'KEYCODE_META_RIGHT', 'Win'],
  ])('%s is %s, shown as %s', (code, keyName, label) =>
    expect(keyNameOfCode(code)).toEqual({ keyName, label, channel: 'keyboard' }),
  );

  it.each(['Insert', 'Home', 'End', 'PageUp', 'PageDown', 'NumpadAdd', 'NumLock', 'F13', 'keya', ''])(
    '%j has no key name',
    (code) => expect(keyNameOfCode(code)).toBeNull(),
  );
});

describe('key names of mouse buttons and the wheel', () => {
  it.each([
    [0, 'BUTTON_PRIMARY', 'LMB'],
    [1, 'BUTTON_TERTIARY', 'MMB'],
    [2, 'BUTTON_SECONDARY', 'RMB'],
    [3, 'BUTTON_BACK', 'BMB'],
    [4, 'BUTTON_FORWARD', 'FMB'],
  ])('button %i is %s (%s)', (button, keyName, label) =>
    expect(keyNameOfButton(button)).toEqual({ keyName, label, channel: 'mouse' }),
  );

  it.each([5, 7, -1, 1.5])('button %d has none', (button) => expect(keyNameOfButton(button)).toBeNull());

  it.each([
    [-3, 'BUTTON_SCROLL_UP'],
    [-0.01, 'BUTTON_SCROLL_UP'],
    [120, 'BUTTON_SCROLL_DOWN'],
    [0, null],
    [Number.NaN, null],
  ])('a wheel deltaY of %d gives %s', (deltaY, keyName) =>
    expect(keyNameOfWheel(deltaY)?.keyName ?? null).toBe(keyName),
  );
});

describe('labels', () => {
  const i18n = createI18n();

  it.each([
    ['', '—'],
    [null, '—'],
    ['KEYCODE_W', 'W'],
    ['KEYCODE_F11', 'F11'],
    ['KEYCODE_NUMPAD_5', 'NUMPAD_5'],
    ['KEYCODE_DEL', 'Bksp'],
    ['KEYCODE_NUMPAD_ENTER', 'Enter'],
    ['KEYCODE_BACKSLASH', '\\'],
    ['KEYCODE_INSERT', 'INSERT'],
    ['PAD_UP', 'PAD_UP'],
    ['BUTTON_PRIMARY', 'LMB'],
    ['BUTTON_SCROLL_UP', 'Wheel↑'],
    ['BUTTON_SCROLL_DOWN', 'Wheel↓'],
  ])('%j is shown as %j once the texts are ready', (name, label) => expect(keyLabel(name, i18n)).toBe(label));

  it('mouse labels are raw before the texts are ready', () => {
    expect(keyLabel('BUTTON_SCROLL_UP')).toBe('WhUp');
    expect(keyLabel('BUTTON_SCROLL_UP', { isInitialized: false } as never)).toBe('WhUp');
  });

  it.each([
    [{ keyName: 'KEYCODE_W' }, 'W'],
    [{ keyName: 'KEYCODE_W', modifier: 'KEYCODE_SHIFT_LEFT', isSimultaneous: false }, 'Sht+W'],
    [{ keyName: 'KEYCODE_W', modifier: 'KEYCODE_SHIFT_LEFT', isSimultaneous: true }, 'W&Sht'],
    [{ keyName: 'BUTTON_SECONDARY', modifier: 'KEYCODE_ALT_LEFT' }, 'Alt+RMB'],
    [{ keyName: '', modifier: null }, '—'],
  ])('shortcut %j is shown as %s', (shortcut, label) => expect(shortcutLabel(shortcut, i18n)).toBe(label));
});

describe('channels and known names', () => {
  it.each([
    ['BUTTON_PRIMARY', 'mouse'],
    ['BUTTON_SCROLL_DOWN', 'mouse'],
    ['KEYCODE_A', 'keyboard'],
    ['PAD_LEFT_STICK', 'keyboard'],
  ])('%s travels on the %s channel', (name, channel) => expect(channelOfKeyName(name)).toBe(channel));

  it.each([
    ['KEYCODE_GRAVE', true],
    ['BUTTON_FORWARD', true],
    ['PAD_DOWN_RIGHT', true],
    ['KEYCODE_INSERT', false],
    ['BUTTON_7', false],
  ])('%s is known: %s', (name, known) => expect(isKnownKeyName(name)).toBe(known));
});
