// Moving a mapping, or one command point of a Macro, to a point on the screen: the members that travel with the
// position move by the same amount, each kept on the screen.

import { isMappingType, isOn, readPoint, type MacroMapping, type Mapping, type Point } from './document';
import {
  commandPoint,
  firstTapCommand,
  mapCommands,
  migrateMacroStates,
  replaceCommand,
  sameCommandRef,
  withCommandPoint,
  type CommandRef,
} from './macro';
import { normalizeMapping } from './normalize';

const shifted = (point: Point, dx: number, dy: number): Point => readPoint({ x: point.x + dx, y: point.y + dy });

export function moveMapping<T extends Mapping>(mapping: T, to: Point): T {
  const point = readPoint(to);
  const from = readPoint(mapping.position);
  const [dx, dy] = [point.x - from.x, point.y - from.y];
  let moved: Mapping = { ...mapping, position: point };
  if (isMappingType(mapping, 'SimpleSwipe')) {
    if (mapping.direction === 'FixedToFixed')
      moved = { ...moved, start: point, end: shifted(readPoint(mapping.end, { x: 60, y: 50 }), dx, dy) };
    else if (mapping.direction === 'FixedToMouse') moved = { ...moved, start: point };
    else if (mapping.direction === 'MouseToFixed') moved = { ...moved, end: point };
  } else if (isMappingType(mapping, 'Macro')) {
    const macro = { ...migrateMacroStates(mapping), position: point };
    moved = !isOn(macro.isSyncPos)
      ? macro
      : mapCommands(macro, (command) => {
          const at = commandPoint(command);
          return at ? withCommandPoint(command, shifted(at, dx, dy)) : command;
        });
  }
  return normalizeMapping(moved as T);
}

/** Places one tap, aiming switch or mouse marker of a Macro; a synced Macro's first tap carries its position. */
export function moveMacroCommand(given: MacroMapping, ref: CommandRef, to: Point): MacroMapping {
  const macro = migrateMacroStates(given);
  const command = macro.states[ref.stateIndex]?.[ref.listKey]?.[ref.commandIndex];
  if (!command || !commandPoint(command)) return normalizeMapping(macro);
  const point = readPoint(to);
  const first = firstTapCommand(macro);
  const moved = replaceCommand(macro, ref, withCommandPoint(command, point));
  const carriesPosition = isOn(moved.isSyncPos) && first !== null && sameCommandRef(first.ref, ref);
  return normalizeMapping(carriesPosition ? { ...moved, position: point } : moved);
}
