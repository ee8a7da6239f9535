// The points of a selected Macro that the user can drag on the canvas: its taps, and where the mouse is freed
// (aiming switched off, or a mouse-position marker).

import { readPoint, type MacroListKey, type MacroMapping, type Point } from '../../profileModel/document';
import {
  commandPoint,
  isMousePositionMarker,
  macroCommands,
  migrateMacroStates,
  type CommandRef,
} from '../../profileModel/macro';

export interface MacroHandle {
  ref: CommandRef;
  kind: 'tap' | 'mouse';
  label: string;
  point: Point;
  colour: string;
  dashed: boolean;
  /** How many handles before this one sit on the same point; each shifts it by 9 × s px right and down. */
  stackIndex: number;
  /**
   * The point is the macro's own, where its glyph is drawn (a tap just added starts there): the handle is drawn
   * beside the glyph, so its label does not run into the glyph's.
   */
  onGlyph: boolean;
  stateName: string;
}

const listTags: Record<MacroListKey, string> = { keyDownCommands: 'K↓', loopCommands: 'LP', keyUpCommands: 'K↑' };
const listColours: Record<MacroListKey, string> = {
  keyDownCommands: 'var(--ok)',
  loopCommands: '#fbbf24',
  keyUpCommands: '#60a5fa',
};
const mouseColour = '#cbd5e1';

export function macroHandles(given: MacroMapping): MacroHandle[] {
  const macro = migrateMacroStates(given);
  const handles: MacroHandle[] = [];
  const atPoint = new Map<string, number>();
  const tapNumbers = new Map<string, number>();
  const spotOf = (point: Point) => `${point.x.toFixed(1)},${point.y.toFixed(1)}`;
  const glyphSpot = spotOf(readPoint(macro.position));
  for (const [command, ref] of macroCommands(macro)) {
    const point = commandPoint(command);
    if (!point) continue;
    const prefix = macro.states.length > 1 ? `S${ref.stateIndex + 1} ` : '';
    let kind: MacroHandle['kind'];
    let label: string;
    if (command.commandType === 'TapCommand') {
      const listId = `${ref.stateIndex}/${ref.listKey}`;
      const number = (tapNumbers.get(listId) ?? 0) + 1;
      tapNumbers.set(listId, number);
      [kind, label] = ['tap', `${prefix}${listTags[ref.listKey]} ${number}`];
    } else if (
      (command.commandType === 'AimingModeCommand' && (command as { aimingType?: unknown }).aimingType === 'Off') ||
      isMousePositionMarker(command)
    ) {
      [kind, label] = ['mouse', prefix.trim()];
    } else continue;
    const spot = spotOf(point);
    const stackIndex = atPoint.get(spot) ?? 0;
    atPoint.set(spot, stackIndex + 1);
    handles.push({
      ref,
      kind,
      label,
      point,
      colour: kind === 'mouse' ? mouseColour : listColours[ref.listKey],
      dashed: kind === 'tap' && ref.listKey === 'loopCommands',
      stackIndex,
      onGlyph: spot === glyphSpot,
      stateName: macro.states[ref.stateIndex].stateName,
    });
  }
  return handles;
}

/** The values of a handle's tooltip, "{{state}} · {{list}} · #{{index}} · {{x}}%, {{y}}%"; `list` is a list key. */
export const handleTooltipValues = (handle: MacroHandle) => ({
  state: handle.stateName,
  list: handle.ref.listKey,
  index: handle.ref.commandIndex + 1,
  x: handle.point.x.toFixed(2),
  y: handle.point.y.toFixed(2),
});
