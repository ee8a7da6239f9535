// Picking a point on the canvas for one position field of a mapping: what the field is, where it starts, and
// applying the picked point to the mapping.

import { isMappingType, readPoint, type MacroListKey, type Mapping, type Point } from '../../profileModel/document';
import { commandPoint, migrateMacroStates } from '../../profileModel/macro';
import { moveMacroCommand, moveMapping } from '../../profileModel/move';
import { normalizeMapping } from '../../profileModel/normalize';

export type PickTarget =
  | { kind: 'mappingPosition'; mappingId: string }
  | { kind: 'simpleSwipeField'; mappingId: string; field: 'start' | 'end' }
  | { kind: 'macroCommand'; mappingId: string; stateIndex: number; listKey: MacroListKey; commandIndex: number };

export function sameTarget(a: PickTarget | null, b: PickTarget | null): boolean {
  if (!a || !b) return a === b;
  if (a.kind !== b.kind || a.mappingId !== b.mappingId) return false;
  if (a.kind === 'simpleSwipeField') return a.field === (b as typeof a).field;
  if (a.kind === 'macroCommand') {
    const c = b as typeof a;
    return a.stateIndex === c.stateIndex && a.listKey === c.listKey && a.commandIndex === c.commandIndex;
  }
  return true;
}

/** The point the field holds now, shown before the first preview. */
export function pickStartPoint(mapping: Mapping, target: PickTarget): Point {
  const record = mapping as Record<string, unknown>;
  if (target.kind === 'simpleSwipeField') return readPoint(record[target.field]);
  if (target.kind === 'macroCommand' && isMappingType(mapping, 'Macro')) {
    const command = migrateMacroStates(mapping).states[target.stateIndex]?.[target.listKey]?.[target.commandIndex];
    const at = command ? commandPoint(command) : null;
    if (at) return at;
  }
  return readPoint(mapping.position);
}

/** The mapping with the picked point applied to the target's field, normalised. */
export function applyPick(mapping: Mapping, target: PickTarget, point: Point): Mapping {
  switch (target.kind) {
    case 'mappingPosition':
      return moveMapping(mapping, point);
    case 'simpleSwipeField':
      return normalizeMapping({ ...mapping, [target.field]: readPoint(point) });
    case 'macroCommand':
      return isMappingType(mapping, 'Macro') ? moveMacroCommand(mapping, target, point) : mapping;
  }
}
