// The rules a mapping must pass before the profile can be saved or run. The first failing rule is the answer: a
// reason key (a text of the editor's "mapping.invalid" group), its parameters and the slot the editor marks.

import { isMappingType, type DpadMapping, type MacroMapping, type Mapping, type Shortcut } from './document';
import { macroCommands, migrateMacroStates } from './macro';
import { hasNoRelease, isBound, isStickKey, readShortcut, shortcutsEqual } from './shortcut';

export type ReasonKey =
  | 'keyNotSet'
  | 'keyNotValid'
  | 'keyNotValidForMode'
  | 'dpadKeyNotSet'
  | 'dpadDirInvalid'
  | 'macroNeedsResetKey'
  | 'macroResetEqualsTrigger'
  | 'macroShortcutConflict';

export type DpadDirection = 'up' | 'down' | 'left' | 'right';
export type ValidationSlot = 'primary' | 'changeRadius' | 'reset' | DpadDirection;

export interface ValidationIssue {
  reasonKey: ReasonKey;
  /** `key` is a key name, `mode` a Tap mode, `dir` a direction; the editor shows each through its own text. */
  params: Record<string, string>;
  slot: ValidationSlot | null;
}

const issue = (reasonKey: ReasonKey, slot: ValidationSlot | null, params: Record<string, string> = {}) => ({
  reasonKey,
  params,
  slot,
});

function triggerIssue(shortcut: Shortcut, slot: ValidationSlot, unusable: (s: Shortcut) => boolean) {
  if (!isBound(shortcut)) return issue('keyNotSet', slot);
  if (unusable(shortcut)) return issue('keyNotValid', slot, { key: shortcut.keyName });
  return null;
}

const dpadOrder: readonly DpadDirection[] = ['up', 'down', 'left', 'right'];
const gamepadCross: Record<DpadDirection, string> = {
  up: 'PAD_UP',
  down: 'PAD_DOWN',
  left: 'PAD_LEFT',
  right: 'PAD_RIGHT',
};

function validateDpad(dpad: DpadMapping): ValidationIssue | null {
  const keys = {} as Record<DpadDirection, Shortcut>;
  for (const dir of dpadOrder) keys[dir] = readShortcut(dpad[dir]);
  for (const dir of dpadOrder) if (!isBound(keys[dir])) return issue('dpadKeyNotSet', dir);
  if (dpad.enableRadiusChange === true) {
    const found = triggerIssue(readShortcut(dpad.changeRadiusShortcut), 'changeRadius', hasNoRelease);
    if (found) return found;
  }
  // The gamepad's own cross is always usable.
  if (dpadOrder.every((dir) => keys[dir].keyName === gamepadCross[dir] && keys[dir].modifier === '')) return null;
  for (const dir of dpadOrder) if (hasNoRelease(keys[dir])) return issue('dpadDirInvalid', dir, { dir });
  return null;
}

function validateMacro(given: MacroMapping): ValidationIssue | null {
  const macro = migrateMacroStates(given);
  const trigger = readShortcut(macro.shortcut);
  const reset = readShortcut(macro.resetShortcut);
  if (!isBound(trigger)) return issue('keyNotSet', 'primary');
  const releaseLoop = macro.states.some((state) => state.loopType === 'Release');
  if (releaseLoop && (!isBound(reset) || hasNoRelease(reset))) return issue('macroNeedsResetKey', 'reset');
  if (isBound(reset) && shortcutsEqual(reset, trigger)) return issue('macroResetEqualsTrigger', 'reset');
  for (const [command] of macroCommands(macro)) {
    if (command.commandType !== 'ShortcutCommand') continue;
    const fired = (command as Record<string, unknown>).shortcut;
    for (const own of [trigger, reset])
      if (isBound(own) && shortcutsEqual(fired, own)) return issue('macroShortcutConflict', null, { key: own.keyName });
  }
  if (isStickKey(trigger)) return issue('keyNotValid', 'primary', { key: trigger.keyName });
  return null;
}

export function validateMapping(mapping: Mapping): ValidationIssue | null {
  if (isMappingType(mapping, 'Tap')) {
    const shortcut = readShortcut(mapping.shortcut);
    if (!isBound(shortcut)) return issue('keyNotSet', 'primary');
    if (mapping.mode === 'Single' || mapping.mode === 'SingleOnDown')
      return isStickKey(shortcut) ? issue('keyNotValid', 'primary', { key: shortcut.keyName }) : null;
    const mode = typeof mapping.mode === 'string' ? mapping.mode : 'Sync';
    return hasNoRelease(shortcut) ? issue('keyNotValidForMode', 'primary', { key: shortcut.keyName, mode }) : null;
  }
  if (isMappingType(mapping, 'Aiming') || isMappingType(mapping, 'FreeLook') || isMappingType(mapping, 'SimpleSwipe'))
    return triggerIssue(readShortcut(mapping.shortcut), 'primary', hasNoRelease);
  if (isMappingType(mapping, 'Macro')) return validateMacro(mapping);
  if (isMappingType(mapping, 'Dpad')) return validateDpad(mapping);
  return null;
}
