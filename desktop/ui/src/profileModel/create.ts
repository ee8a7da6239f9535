// New mappings with the values the editor gives each type, made at the point where the user placed them and bound
// to the shortcut read in the key reader; and the macro templates that the key reader offers.

import {
  newId,
  readPoint,
  type AimingMapping,
  type CameraMembers,
  type DpadMapping,
  type EditableMapping,
  type EditableMappingType,
  type FreeLookMapping,
  type MacroCommand,
  type MacroMapping,
  type MappingBase,
  type Point,
  type Shortcut,
  type SimpleSwipeMapping,
  type TapMapping,
} from './document';
import { newMacroState } from './macro';
import { normalizeMapping } from './normalize';
import { emptyShortcut, isBound, plainShortcut, readShortcut } from './shortcut';

function base(mappingType: EditableMappingType, at: Point): MappingBase {
  return { id: newId(), mappingType, description: '', shortcuts: [], isShow: true, position: readPoint(at) };
}

const camera = (shortcut: Shortcut): CameraMembers => ({
  shortcut,
  radius: 75,
  hasBoundary: true,
  sensitivity: { x: 1, y: 1 },
  recenterMode: 'Nonstop',
  recenterDelay: 0,
});

const creators: Record<EditableMappingType, (at: Point, shortcut: Shortcut) => EditableMapping> = {
  Tap: (at, shortcut): TapMapping => ({
    ...base('Tap', at),
    mappingType: 'Tap',
    shortcut,
    mode: 'Sync',
    interval: 100,
    duration: 50,
    syncReleaseWhileLongPress: true,
  }),
  Dpad: (at, shortcut): DpadMapping => ({
    ...base('Dpad', at),
    mappingType: 'Dpad',
    up: isBound(shortcut) ? shortcut : plainShortcut('KEYCODE_W'),
    left: plainShortcut('KEYCODE_A'),
    down: plainShortcut('KEYCODE_S'),
    right: plainShortcut('KEYCODE_D'),
    angle: 45,
    radius: 25,
    offset: { x: 0, y: 0 },
    minStepSize: 50,
    maxStepSize: 80,
    frequency: 60,
    releaseDelay: 0,
    enableRadiusChange: false,
    changeRadiusShortcut: plainShortcut('KEYCODE_SHIFT_LEFT'),
    radiusOffsetValue: -10,
    holdToChangeRadius: true,
    enableHumanLikeMovement: false,
    enableJitter: true,
    jitterAmplitude: 2,
    jitterPeriodMs: 500,
    randomOffset: 3,
  }),
  Aiming: (at, shortcut): AimingMapping => ({
    ...base('Aiming', at),
    mappingType: 'Aiming',
    ...camera(shortcut),
    autoRelease: true,
    autoReleaseDelay: 500,
  }),
  FreeLook: (at, shortcut): FreeLookMapping => ({
    ...base('FreeLook', at),
    mappingType: 'FreeLook',
    ...camera(shortcut),
    enterDelay: 50,
    exitDelay: 50,
  }),
  SimpleSwipe: (at, shortcut): SimpleSwipeMapping => ({
    ...base('SimpleSwipe', at),
    mappingType: 'SimpleSwipe',
    shortcut,
    direction: 'FixedToFixed',
    mode: 'Instant',
    start: { x: 40, y: 50 },
    end: { x: 60, y: 50 },
    offset: { x: 20, y: 20 },
    duration: 100,
  }),
  Macro: (at, shortcut): MacroMapping => ({
    ...base('Macro', at),
    mappingType: 'Macro',
    shortcut,
    resetShortcut: emptyShortcut(),
    isSyncPos: true,
    states: [newMacroState('State 1')],
  }),
};

/** A new mapping of one type, normalised; a Dpad takes a bound shortcut as its up key. */
export function createMapping(type: EditableMappingType, at: Point, shortcut: Shortcut = emptyShortcut()) {
  return normalizeMapping(creators[type](at, readShortcut(shortcut)));
}

export const macroTemplates = [
  'TapAndAimOff',
  'TapAndAimOn',
  'TmpMouse',
  'LongPress',
  'OrderTap',
  'BackpackPro',
  'DrivePro',
] as const;
export type MacroTemplate = (typeof macroTemplates)[number];

const centre: Point = { x: 50, y: 50 };
const tap = (position: Point): MacroCommand => ({ commandType: 'TapCommand', position: { ...position }, duration: 50 });
const aim = (aimingType: 'On' | 'Off', position: Point = centre): MacroCommand => ({
  commandType: 'AimingModeCommand',
  aimingType,
  position: { ...position },
});
const delay = (ms: number): MacroCommand => ({ commandType: 'DelayCommand', delay: ms });
const key = (action: 'Down' | 'Up'): MacroCommand => ({
  commandType: 'ShortcutCommand',
  shortcut: emptyShortcut(),
  action,
});
const scene = (sceneName: string): MacroCommand => ({ commandType: 'SwitchSceneCommand', sceneName });

function state(stateName: string, keyDownCommands: MacroCommand[], keyUpCommands: MacroCommand[] = []) {
  return { ...newMacroState(stateName), keyDownCommands, keyUpCommands };
}

const templateStates: Record<MacroTemplate, (p: Point, sceneName: string) => MacroMapping['states']> = {
  TapAndAimOff: (p) => [state('State 1', [tap(p), aim('Off')])],
  TapAndAimOn: (p) => [state('State 1', [tap(p), delay(300), aim('On')])],
  TmpMouse: () => [state('State 1', [aim('Off')], [aim('On')])],
  LongPress: () => [state('State 1', [key('Down'), delay(1000), key('Up')])],
  OrderTap: (p) => [
    state('State 1', [tap(p)]),
    state('State 2', [tap({ x: 60, y: 50 })]),
    state('State 3', [tap({ x: 70, y: 50 })]),
  ],
  BackpackPro: (p) => [
    state('Open backpack', [tap(p), aim('Off')]),
    state('Close backpack', [tap({ x: 90, y: 10 }), delay(300), aim('On')]),
  ],
  DrivePro: (p, sceneName) => [state('State 1', [tap(p), aim('Off', p), delay(100), aim('On', p), scene(sceneName)])],
};

/** The Macro of a template, made at a point with a trigger; `sceneName` is the scene being edited. */
export function createMacroFromTemplate(template: MacroTemplate, at: Point, shortcut: Shortcut, sceneName: string) {
  const macro = creators.Macro(at, readShortcut(shortcut)) as MacroMapping;
  return normalizeMapping({ ...macro, states: templateStates[template](readPoint(at), sceneName) });
}
