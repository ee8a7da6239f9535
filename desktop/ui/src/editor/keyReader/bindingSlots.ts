// The places of a mapping that the key reader binds a shortcut to: the trigger, the Dpad's keys, the Macro's reset
// key and each key command of a Macro. A slot names the place; these functions read it and write it.

import {
  isMappingType,
  macroListKeys,
  type MacroListKey,
  type Mapping,
  type Shortcut,
} from '../../profileModel/document';
import type { CommandRef } from '../../profileModel/macro';
import { normalizeMapping } from '../../profileModel/normalize';
import { emptyShortcut, readShortcut } from '../../profileModel/shortcut';

export type DpadDirection = 'up' | 'down' | 'left' | 'right';
export type MacroCommandSlot = `macro-${number}-${MacroListKey}-${number}`;
export type BindingSlot = 'primary' | DpadDirection | 'changeRadius' | 'reset' | MacroCommandSlot;

export const macroCommandSlot = (ref: CommandRef): MacroCommandSlot =>
  `macro-${ref.stateIndex}-${ref.listKey}-${ref.commandIndex}`;

export function parseMacroCommandSlot(slot: string): CommandRef | null {
  const match = /^macro-(\d+)-([A-Za-z]+)-(\d+)$/.exec(slot);
  if (!match || !(macroListKeys as readonly string[]).includes(match[2])) return null;
  return { stateIndex: Number(match[1]), listKey: match[2] as MacroListKey, commandIndex: Number(match[3]) };
}

const directions: readonly string[] = ['up', 'down', 'left', 'right'];
const isDirection = (slot: string): slot is DpadDirection => directions.includes(slot);

// The types whose trigger is their `shortcut` member.
const hasTrigger = (mapping: Mapping) =>
  ['Tap', 'Aiming', 'FreeLook', 'SimpleSwipe', 'Macro'].includes(mapping.mappingType);

/**
 * The shortcut the reader starts from: the current one for the trigger, the Dpad's directions and its radius key
 * (empty when unset); the empty shortcut for the reset key and macro commands, which are bound afresh.
 */
export function initialShortcutFor(mapping: Mapping, slot: BindingSlot): Shortcut {
  const members = mapping as Record<string, unknown>;
  if (slot === 'primary' && hasTrigger(mapping)) return readShortcut(members.shortcut);
  if (isMappingType(mapping, 'Dpad')) {
    if (isDirection(slot)) return readShortcut(mapping[slot]);
    if (slot === 'changeRadius') return readShortcut(mapping.changeRadiusShortcut);
  }
  return emptyShortcut();
}

/** The mapping with the shortcut in the slot, normalised; a slot the mapping does not have changes nothing. */
export function applyBinding(mapping: Mapping, slot: BindingSlot, shortcut: Shortcut): Mapping {
  const given = readShortcut(shortcut);
  const current = normalizeMapping(mapping);
  if (slot === 'primary') return hasTrigger(current) ? normalizeMapping({ ...current, shortcut: given }) : current;
  if (isMappingType(current, 'Dpad')) {
    if (isDirection(slot)) return normalizeMapping({ ...current, [slot]: given });
    if (slot === 'changeRadius') return normalizeMapping({ ...current, changeRadiusShortcut: given });
    return current;
  }
  if (!isMappingType(current, 'Macro')) return current;
  if (slot === 'reset') return normalizeMapping({ ...current, resetShortcut: given });
  const ref = parseMacroCommandSlot(slot);
  const command = ref ? current.states[ref.stateIndex]?.[ref.listKey][ref.commandIndex] : undefined;
  if (!ref || command?.commandType !== 'ShortcutCommand') return current;
  const states = current.states.map((state, index) =>
    index !== ref.stateIndex
      ? state
      : {
          ...state,
          [ref.listKey]: state[ref.listKey].map((c, at) => (at === ref.commandIndex ? { ...c, shortcut: given } : c)),
        },
  );
  return normalizeMapping({ ...current, states });
}
