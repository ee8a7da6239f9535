// The rules that keep a mapping's derived members consistent: every creation and edit passes through
// normalizeMapping before it enters the document, and so does every mapping of a document read from the cloud.

import {
  finiteOr,
  isMappingType,
  isOn,
  readPoint,
  type AimingMapping,
  type DpadMapping,
  type FreeLookMapping,
  type MacroMapping,
  type Mapping,
  type Shortcut,
  type SimpleSwipeMapping,
  type TapMapping,
} from './document';
import { commandPoint, firstTapCommand, migrateMacroStates } from './macro';
import { isBound, readShortcut } from './shortcut';

/** The shortcuts up to the first unbound one: a reset key counts only with a bound trigger. */
const leadingBound = (...shortcuts: Shortcut[]): Shortcut[] => {
  const out: Shortcut[] = [];
  for (const shortcut of shortcuts) {
    if (!isBound(shortcut)) break;
    out.push(shortcut);
  }
  return out;
};

function normalizeMacro(given: MacroMapping): MacroMapping {
  const macro = migrateMacroStates(given);
  const shortcut = readShortcut(macro.shortcut);
  const resetShortcut = readShortcut(macro.resetShortcut);
  const first = isOn(macro.isSyncPos) ? firstTapCommand(macro) : null;
  const position = first ? (commandPoint(first.command) ?? macro.position) : macro.position;
  return { ...macro, shortcut, resetShortcut, position, shortcuts: leadingBound(shortcut, resetShortcut) };
}

function normalizeSwipe(swipe: SimpleSwipeMapping): SimpleSwipeMapping {
  const shortcut = readShortcut(swipe.shortcut);
  const duration = finiteOr(swipe.duration, 100);
  const start = readPoint(swipe.start, { x: 40, y: 50 });
  const end = readPoint(swipe.end, { x: 60, y: 50 });
  const position =
    swipe.direction === 'FixedToFixed' || swipe.direction === 'FixedToMouse'
      ? start
      : swipe.direction === 'MouseToFixed'
        ? end
        : swipe.position;
  return {
    ...swipe,
    shortcut,
    start,
    end,
    duration: Math.max(50, duration),
    position,
    shortcuts: leadingBound(shortcut),
  };
}

function normalizeDpad(dpad: DpadMapping): DpadMapping {
  const [up, left, down, right, changeRadiusShortcut] = [
    dpad.up,
    dpad.left,
    dpad.down,
    dpad.right,
    dpad.changeRadiusShortcut,
  ].map(readShortcut);
  const directions = [up, left, down, right];
  const radiusChange = isOn(dpad.enableRadiusChange);
  const complete = directions.every(isBound) && (!radiusChange || isBound(changeRadiusShortcut));
  const shortcuts = !complete ? [] : radiusChange ? [...directions, changeRadiusShortcut] : directions;
  return { ...dpad, up, left, down, right, changeRadiusShortcut, shortcuts };
}

const hasOneTrigger = (m: Mapping): m is TapMapping | AimingMapping | FreeLookMapping =>
  isMappingType(m, 'Tap') || isMappingType(m, 'Aiming') || isMappingType(m, 'FreeLook');

/** The mapping with its derived members recomputed; types this editor does not edit are kept as they are. */
export function normalizeMapping<T extends Mapping>(mapping: T): T {
  const positioned = { ...mapping, position: readPoint(mapping.position) };
  let out: Mapping;
  if (isMappingType(positioned, 'Macro')) out = normalizeMacro(positioned);
  else if (isMappingType(positioned, 'SimpleSwipe')) out = normalizeSwipe(positioned);
  else if (isMappingType(positioned, 'Dpad')) out = normalizeDpad(positioned);
  else if (hasOneTrigger(positioned)) {
    const shortcut = readShortcut(positioned.shortcut);
    out = { ...positioned, shortcut, shortcuts: leadingBound(shortcut) };
  } else return mapping;
  return out as T;
}
