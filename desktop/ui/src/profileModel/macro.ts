// The parts of a Macro that several edits share: the migration of the one-list macros of older documents into
// states, the walk over every command, and the mouse-position marker, a command this editor keeps but does not edit.

import {
  finiteOr,
  isRecord,
  macroListKeys,
  readPoint,
  type EditableCommandType,
  type MacroCommand,
  type MacroListKey,
  type MacroMapping,
  type MacroState,
  type Point,
} from './document';
import { emptyShortcut } from './shortcut';

export function newMacroState(stateName: string): MacroState {
  return { stateName, keyDownCommands: [], loopCommands: [], keyUpCommands: [], loopType: 'Hold', loopInterval: 100 };
}

/** The name of a state added in the editor: its number counted from 1. */
export const nextStateName = (macro: MacroMapping): string => `State ${macro.states.length + 1}`;

/**
 * A command added in the editor. A tap starts where the macro stands (`at`), so adding one to a macro whose position
 * follows its first tap moves nothing.
 */
export function newMacroCommand(commandType: EditableCommandType, at: Point = { x: 0, y: 0 }): MacroCommand {
  switch (commandType) {
    case 'TapCommand':
      return { commandType, position: { x: at.x, y: at.y }, duration: 50 };
    case 'ShortcutCommand':
      return { commandType, shortcut: emptyShortcut(), action: 'DownAndUp' };
    case 'AimingModeCommand':
      return { commandType, aimingType: 'On', position: { x: 50, y: 50 } };
    case 'DelayCommand':
      return { commandType, delay: 30 };
    case 'SwitchSceneCommand':
      return { commandType, sceneName: '' };
    case 'ResetCommand':
      return { commandType };
  }
}

const commandList = (value: unknown): MacroCommand[] =>
  Array.isArray(value) ? (value.filter((c) => isRecord(c) && typeof c.commandType === 'string') as MacroCommand[]) : [];

function readState(value: Record<string, unknown>): MacroState {
  return {
    ...value,
    stateName: typeof value.stateName === 'string' ? value.stateName : '',
    keyDownCommands: commandList(value.keyDownCommands),
    loopCommands: commandList(value.loopCommands),
    keyUpCommands: commandList(value.keyUpCommands),
    loopType: value.loopType === 'Release' ? 'Release' : 'Hold',
    loopInterval: finiteOr(value.loopInterval, 100),
  } as MacroState;
}

/**
 * A macro of an older document holds its commands at the top level; it becomes one state "State 1" holding them.
 * Every state comes out with its three lists present.
 */
export function migrateMacroStates(macro: MacroMapping): MacroMapping {
  const given = (Array.isArray(macro.states) ? (macro.states as unknown[]) : []).filter(isRecord);
  if (given.length > 0) return { ...macro, states: given.map(readState) };
  const legacy = macro as MacroMapping & { keyDownCommands?: unknown; keyUpCommands?: unknown };
  const { keyDownCommands, keyUpCommands, ...rest } = legacy;
  const state = newMacroState('State 1');
  state.keyDownCommands = commandList(keyDownCommands);
  state.keyUpCommands = commandList(keyUpCommands);
  return { ...rest, states: [state] };
}

export interface CommandRef {
  stateIndex: number;
  listKey: MacroListKey;
  commandIndex: number;
}

/** Every command with its place: states in order, in each the key-down, loop and key-up lists. */
export function* macroCommands(macro: MacroMapping): Generator<[MacroCommand, CommandRef]> {
  for (const [stateIndex, state] of macro.states.entries())
    for (const listKey of macroListKeys)
      for (const [commandIndex, command] of state[listKey].entries())
        yield [command, { stateIndex, listKey, commandIndex }];
}

export function firstTapCommand(macro: MacroMapping): { command: MacroCommand; ref: CommandRef } | null {
  for (const [command, ref] of macroCommands(macro)) if (command.commandType === 'TapCommand') return { command, ref };
  return null;
}

export const sameCommandRef = (a: CommandRef, b: CommandRef): boolean =>
  a.stateIndex === b.stateIndex && a.listKey === b.listKey && a.commandIndex === b.commandIndex;

/** A virtual-mouse command that turns the mouse on marks where the mouse pointer appears. */
export function isMousePositionMarker(command: MacroCommand): boolean {
  if (command.commandType !== 'VirtualMouseCommand') return false;
  const type = (command as Record<string, unknown>).type;
  return type === undefined || type === null || type === 'On';
}

export function markerPosition(command: MacroCommand): Point {
  const position = (command as Record<string, unknown>).position;
  const inRange = (c: unknown) => typeof c === 'number' && c >= 0 && c <= 100;
  return isRecord(position) && inRange(position.x) && inRange(position.y)
    ? { x: position.x as number, y: position.y as number }
    : { x: 50, y: 50 };
}

/** The point a command places on the screen (a tap, an aiming switch, a mouse marker), or none. */
export function commandPoint(command: MacroCommand): Point | null {
  if (command.commandType === 'TapCommand' || command.commandType === 'AimingModeCommand')
    return readPoint((command as Record<string, unknown>).position);
  if (isMousePositionMarker(command)) return markerPosition(command);
  return null;
}

/** The same command placed at another point; commands that place nothing are returned as they are. */
export function withCommandPoint(command: MacroCommand, point: Point): MacroCommand {
  return commandPoint(command) ? { ...command, position: readPoint(point) } : command;
}

/** The macro with one command replaced. */
export function replaceCommand(macro: MacroMapping, ref: CommandRef, command: MacroCommand): MacroMapping {
  const states = macro.states.map((state, i) =>
    i !== ref.stateIndex
      ? state
      : { ...state, [ref.listKey]: state[ref.listKey].map((c, j) => (j === ref.commandIndex ? command : c)) },
  );
  return { ...macro, states };
}

/** Every command passed through one change. */
export function mapCommands(macro: MacroMapping, change: (command: MacroCommand) => MacroCommand): MacroMapping {
  const states = macro.states.map((state) => {
    const next = { ...state };
    for (const listKey of macroListKeys) next[listKey] = state[listKey].map(change);
    return next;
  });
  return { ...macro, states };
}
