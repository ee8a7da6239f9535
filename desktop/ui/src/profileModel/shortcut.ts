// Shortcuts of a configuration: the empty one, reading one that an older or broken document wrote, equality, and
// the key sets that the validation rules know.

import { isRecord, type Shortcut, type TriggerType } from './document';

export const emptyShortcut = (): Shortcut => ({
  keyName: '',
  modifier: '',
  isSimultaneous: false,
  triggerType: 'Sync',
});

/** A plain shortcut on one key: no modifier, "Sync". */
export const plainShortcut = (keyName: string): Shortcut => ({ ...emptyShortcut(), keyName });

const triggerTypes: readonly string[] = ['Sync', 'Short', 'Long'];

/** The shortcut with every member present; a value that is no shortcut reads as the empty one. */
export function readShortcut(value: unknown): Shortcut {
  if (!isRecord(value)) return emptyShortcut();
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  return {
    keyName: text(value.keyName),
    modifier: text(value.modifier),
    isSimultaneous: value.isSimultaneous === true,
    triggerType: triggerTypes.includes(value.triggerType as string) ? (value.triggerType as TriggerType) : 'Sync',
  };
}

export const isBound = (value: unknown): boolean => readShortcut(value).keyName !== '';

export function shortcutsEqual(a: unknown, b: unknown): boolean {
  const x = readShortcut(a);
  const y = readShortcut(b);
  return (
    x.keyName === y.keyName &&
    x.modifier === y.modifier &&
    x.isSimultaneous === y.isSimultaneous &&
    x.triggerType === y.triggerType
  );
}

const keysWithoutRelease = new Set([
  'BUTTON_SCROLL_UP',
  'BUTTON_SCROLL_DOWN',
  'PAD_LEFT_STICK',
  'PAD_RIGHT_STICK',
  'PAD_DOWN_LEFT',
  'PAD_DOWN_RIGHT',
  'PAD_UP_LEFT',
  'PAD_UP_RIGHT',
]);
const stickKeys = new Set(['PAD_LEFT_STICK', 'PAD_RIGHT_STICK']);

/** Inputs that only ever report a press, so nothing can be held on them. */
export const hasNoRelease = (shortcut: unknown): boolean => keysWithoutRelease.has(readShortcut(shortcut).keyName);
export const isStickKey = (shortcut: unknown): boolean => stickKeys.has(readShortcut(shortcut).keyName);
