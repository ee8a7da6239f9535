// The vocabulary of inputs that a configuration binds: the key names the runtime engine understands, made from the
// browser's physical key codes, mouse button numbers and wheel turns, and the short labels the editor shows for them.

import type { i18n as I18n } from 'i18next';
import { ownErrorText } from '../common/errorText';

export type InputChannel = 'keyboard' | 'mouse';

export interface KeyName {
  keyName: string;
  label: string;
  channel: InputChannel;
}

export interface Shortcut {
  keyName: string;
  modifier?: string | null;
  isSimultaneous?: boolean;
}

const letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';
const digits = '0123456789';

// Keys whose label keyLabel gives by the name's own tail (KEYCODE_W shows W, KEYCODE_NUMPAD_5 shows NUMPAD_5).
const rangeKeys: [string, string, string][] = [
  ...[...letters].map((l): [string, string, string] => [`Key${l}`, `KEYCODE_${l}`, l]),
  ...[...digits].map((d): [string, string, string] => [`Digit${d}`, `KEYCODE_${d}`, d]),
  ...[...digits].map((d): [string, string, string] => [`Numpad${d}`, `KEYCODE_NUMPAD_${d}`, `Num${d}`]),
  ...Array.from({ length: 12 }, (_, i): [string, string, string] => [`F${i + 1}`, `KEYCODE_F${i + 1}`, `F${i + 1}`]),
];

// Keys with a label of their own.
const namedKeys: [string, string, string][] = [
  ['Space', 'KEYCODE_SPACE', 'Space'],
  ['Enter', 'KEYCODE_ENTER', 'Enter'],
  ['NumpadEnter', 'KEYCODE_NUMPAD_ENTER', 'Enter'],
  ['Tab', 'KEYCODE_TAB', 'Tab'],
  ['Backspace', 'KEYCODE_DEL', 'Bksp'],
  ['Delete', 'KEYCODE_FORWARD_DEL', 'Del'],
  ['Escape', 'KEYCODE_ESCAPE', 'Esc'],
  ['CapsLock', 'KEYCODE_CAPS_LOCK', 'Caps'],
  ['Minus', 'KEYCODE_MINUS', '-'],
  ['Equal', 'KEYCODE_EQUALS', '='],
  ['BracketLeft', 'KEYCODE_LEFT_BRACKET', '['],
  ['BracketRight', 'KEYCODE_RIGHT_BRACKET', ']'],
  ['Backslash', 'KEYCODE_BACKSLASH', '\\'],
  ['Semicolon', 'KEYCODE_SEMICOLON', ';'],
  ['Quote', 'KEYCODE_APOSTROPHE', "'"],
  ['Comma', 'KEYCODE_COMMA', ','],
  ['Period', 'KEYCODE_PERIOD', '.'],
  ['Slash', 'KEYCODE_SLASH', '/'],
  ['Backquote', 'KEYCODE_GRAVE', '`'],
  ['ArrowUp', 'KEYCODE_DPAD_UP', '↑'],
  ['ArrowDown', 'KEYCODE_DPAD_DOWN', '↓'],
  ['ArrowLeft', 'KEYCODE_DPAD_LEFT', '←'],
  ['ArrowRight', 'KEYCODE_DPAD_RIGHT', '→'],
  ['ShiftLeft', 'KEYCODE_SHIFT_LEFT', 'Sht'],
  ['ShiftRight', 'KEYCODE_SHIFT_RIGHT', 'Sht'],
  ['ControlLeft', 'KEYCODE_CTRL_LEFT', 'Ctr'],
  ['ControlRight', 'KEYCODE_CTRL_RIGHT', 'Ctr'],
  ['AltLeft', 'KEYCODE_ALT_LEFT', 'Alt'],
  ['AltRight', 'KEYCODE_ALT_RIGHT', 'Alt'],
  ['MetaLeft', 'KEYCODE_META_LEFT', 'Win'],
  ['MetaRight', 'KEYCODE_META_RIGHT', 'Win'],
];

// Browser button number → key name and label; the wheel by the sign of deltaY.
const buttons: [string, string][] = [
  ['BUTTON_PRIMARY', 'LMB'],
  ['BUTTON_TERTIARY', 'MMB'],
  ['BUTTON_SECONDARY', 'RMB'],
  ['BUTTON_BACK', 'BMB'],
  ['BUTTON_FORWARD', 'FMB'],
];
const wheelUp: [string, string] = ['BUTTON_SCROLL_UP', 'WhUp'];
const wheelDown: [string, string] = ['BUTTON_SCROLL_DOWN', 'WhDn'];

/** Names a configuration may hold from a gamepad; nothing in the editor captures them. */
export const gamepadKeyNames = [
  'PAD_UP',
  'PAD_DOWN',
  'PAD_LEFT',
  'PAD_RIGHT',
  'PAD_UP_LEFT',
  'PAD_UP_RIGHT',
  'PAD_DOWN_LEFT',
  'PAD_DOWN_RIGHT',
  'PAD_LEFT_STICK',
  'PAD_RIGHT_STICK',
] as const;

const byCode = new Map([...rangeKeys, ...namedKeys].map(([code, keyName, label]) => [code, { keyName, label }]));
const namedLabels = new Map<string, string>();
for (const [, keyName, label] of namedKeys) if (!namedLabels.has(keyName)) namedLabels.set(keyName, label);
const mouseLabels = new Map([...buttons, wheelUp, wheelDown]);
const knownNames = new Set<string>([
  ...[...rangeKeys, ...namedKeys].map(([, keyName]) => keyName),
  ...mouseLabels.keys(),
  ...gamepadKeyNames,
]);

export function keyNameOfCode(code: string): KeyName | null {
  const key = byCode.get(code);
  return key ? { ...key, channel: 'keyboard' } : null;
}

export function keyNameOfButton(button: number): KeyName | null {
  const entry = Number.isInteger(button) ? buttons[button] : undefined;
  return entry ? { keyName: entry[0], label: entry[1], channel: 'mouse' } : null;
}

export function keyNameOfWheel(deltaY: number): KeyName | null {
  const entry = deltaY < 0 ? wheelUp : deltaY > 0 ? wheelDown : null;
  return entry ? { keyName: entry[0], label: entry[1], channel: 'mouse' } : null;
}

export const channelOfKeyName = (keyName: string): InputChannel =>
  keyName.startsWith('BUTTON_') ? 'mouse' : 'keyboard';

export const isKnownKeyName = (keyName: string): boolean => knownNames.has(keyName);

// The mouse and wheel labels are texts of the "common" namespace once the text framework is ready.
function mouseLabel(label: string, i18n?: I18n | null): string {
  if (!i18n?.isInitialized) return label;
  return ownErrorText(i18n, 'common', label, 'keys') ?? label;
}

export function keyLabel(keyName: string | null | undefined, i18n?: I18n | null): string {
  if (!keyName) return '—';
  const named = namedLabels.get(keyName);
  if (named !== undefined) return named;
  const mouse = mouseLabels.get(keyName);
  if (mouse !== undefined) return mouseLabel(mouse, i18n);
  if (keyName.startsWith('KEYCODE_')) return keyName.slice('KEYCODE_'.length);
  return keyName;
}

/** Sht+W for a modifier held first, W&Sht when both are pressed together. */
export function shortcutLabel(shortcut: Shortcut, i18n?: I18n | null): string {
  const key = keyLabel(shortcut.keyName, i18n);
  if (!shortcut.modifier) return key;
  const modifier = keyLabel(shortcut.modifier, i18n);
  return shortcut.isSimultaneous === true ? `${key}&${modifier}` : `${modifier}+${key}`;
}
