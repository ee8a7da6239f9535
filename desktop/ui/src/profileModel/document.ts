// The configuration document of a profile as the editor writes it: scenes with their base maps and guide images,
// and the mappings (virtual controls) placed on the phone's screen. Positions are percent of the screen.

import type { Point } from '../calibration/geometry';
import type { GlobalSettings } from './globalSettings';
import { isRecord } from '../common/records';

export type { Point };

export type TriggerType = 'Sync' | 'Short' | 'Long';

export interface Shortcut {
  /** Empty while unbound. */
  keyName: string;
  modifier: string;
  /** Modifier and key pressed together rather than the modifier first. */
  isSimultaneous: boolean;
  triggerType: TriggerType;
}

/** The types that can be created and edited; a scene may carry other types, which are kept as they are. */
export const editableMappingTypes = ['Tap', 'Dpad', 'Aiming', 'FreeLook', 'SimpleSwipe', 'Macro'] as const;
export type EditableMappingType = (typeof editableMappingTypes)[number];

export interface MappingBase {
  id: string;
  mappingType: string;
  description: string;
  /** Derived by normalizeMapping from the type's own keys. */
  shortcuts: Shortcut[];
  isShow: boolean;
  position: Point;
}

export type TapMode = 'Sync' | 'Interval' | 'SingleOnDown' | 'Single' | 'Long';

export interface TapMapping extends MappingBase {
  mappingType: 'Tap';
  shortcut: Shortcut;
  mode: TapMode;
  interval: number;
  duration: number;
  syncReleaseWhileLongPress: boolean;
}

export interface DpadMapping extends MappingBase {
  mappingType: 'Dpad';
  up: Shortcut;
  left: Shortcut;
  down: Shortcut;
  right: Shortcut;
  angle: number;
  radius: number;
  offset: Point;
  minStepSize: number;
  maxStepSize: number;
  frequency: number;
  releaseDelay: number;
  enableRadiusChange: boolean;
  changeRadiusShortcut: Shortcut;
  radiusOffsetValue: number;
  holdToChangeRadius: boolean;
  enableHumanLikeMovement: boolean;
  enableJitter: boolean;
  jitterAmplitude: number;
  jitterPeriodMs: number;
  randomOffset: number;
}

export type RecenterMode = 'Default' | 'Nonstop' | 'Stop';

export interface CameraMembers {
  shortcut: Shortcut;
  radius: number;
  hasBoundary: boolean;
  sensitivity: Point;
  recenterMode: RecenterMode;
  recenterDelay: number;
}

export interface AimingMapping extends MappingBase, CameraMembers {
  mappingType: 'Aiming';
  autoRelease: boolean;
  autoReleaseDelay: number;
}

export interface FreeLookMapping extends MappingBase, CameraMembers {
  mappingType: 'FreeLook';
  enterDelay: number;
  exitDelay: number;
}

export type SwipeDirection = 'FixedToFixed' | 'FixedToMouse' | 'MouseToFixed' | 'MouseOffset';
export type SwipeMode = 'Instant' | 'SwipeThenHold' | 'HoldThenSwipe';

export interface SimpleSwipeMapping extends MappingBase {
  mappingType: 'SimpleSwipe';
  shortcut: Shortcut;
  direction: SwipeDirection;
  mode: SwipeMode;
  start: Point;
  end: Point;
  offset: Point;
  duration: number;
}

export type MacroListKey = 'keyDownCommands' | 'loopCommands' | 'keyUpCommands';
export const macroListKeys: readonly MacroListKey[] = ['keyDownCommands', 'loopCommands', 'keyUpCommands'];

export interface TapCommand {
  commandType: 'TapCommand';
  position: Point;
  duration: number;
}
export interface ShortcutCommand {
  commandType: 'ShortcutCommand';
  shortcut: Shortcut;
  action: 'Down' | 'Up' | 'DownAndUp';
}
export interface AimingModeCommand {
  commandType: 'AimingModeCommand';
  aimingType: 'On' | 'Off';
  position: Point;
}
export interface DelayCommand {
  commandType: 'DelayCommand';
  delay: number;
}
export interface SwitchSceneCommand {
  commandType: 'SwitchSceneCommand';
  sceneName: string;
}
export interface ResetCommand {
  commandType: 'ResetCommand';
}
/** A command this editor does not edit (for example a mouse-position marker); kept unchanged. */
export interface OtherCommand {
  commandType: string;
  [member: string]: unknown;
}
export type EditableCommand =
  TapCommand | ShortcutCommand | AimingModeCommand | DelayCommand | SwitchSceneCommand | ResetCommand;
export type MacroCommand = EditableCommand | OtherCommand;
export type EditableCommandType = EditableCommand['commandType'];

export interface MacroState {
  stateName: string;
  keyDownCommands: MacroCommand[];
  loopCommands: MacroCommand[];
  keyUpCommands: MacroCommand[];
  loopType: 'Hold' | 'Release';
  loopInterval: number;
}

export interface MacroMapping extends MappingBase {
  mappingType: 'Macro';
  shortcut: Shortcut;
  /** The interrupt key. */
  resetShortcut: Shortcut;
  /** The position follows the first tap command. */
  isSyncPos: boolean;
  states: MacroState[];
}

export type EditableMapping =
  TapMapping | DpadMapping | AimingMapping | FreeLookMapping | SimpleSwipeMapping | MacroMapping;

/** A mapping of one of the other types a document may name; drawn and kept, never edited. */
export interface OtherMapping extends MappingBase {
  [member: string]: unknown;
}

export type Mapping = EditableMapping | OtherMapping;

export interface GuideImage {
  id: string;
  sourceBaseMapId: string;
  generatedFromBaseMapId: string;
  guideAssetId: string;
  width: number;
  height: number;
  generatedAt: string;
  contentHash: string;
}

export interface Scene {
  id: string;
  name: string;
  baseMapIds: string[];
  defaultBaseMapId: string | null;
  mappings: Mapping[];
  guideImages?: GuideImage[];
  [member: string]: unknown;
}

export interface ConfigDocument {
  schemaVersion: string;
  profileId: string;
  name: string;
  channels: string[];
  globalSettings?: GlobalSettings & Record<string, unknown>;
  scenes: Scene[];
  [member: string]: unknown;
}

type MappingOf<T extends EditableMappingType> = Extract<EditableMapping, { mappingType: T }>;

export function isMappingType<T extends EditableMappingType>(mapping: Mapping, type: T): mapping is MappingOf<T> {
  return mapping.mappingType === type;
}

export { isRecord };

/** Ids of scenes, mappings and guides: random UUID v4 texts. */
export const newId = (): string => crypto.randomUUID();

export const clampPercent = (value: number): number => Math.min(100, Math.max(0, value));

export const finiteOr = (value: unknown, fallback: number): number =>
  typeof value === 'number' && Number.isFinite(value) ? value : fallback;

/** A point clamped to the screen; a coordinate that is not a finite number takes the fallback's. */
export function readPoint(value: unknown, fallback: Point = { x: 50, y: 50 }): Point {
  const given = isRecord(value) ? value : {};
  const coordinate = (c: unknown, otherwise: number) => clampPercent(finiteOr(c, otherwise));
  return { x: coordinate(given.x, fallback.x), y: coordinate(given.y, fallback.y) };
}

/** A displacement in percent, such as a swipe's offset from the mouse: not clamped, either sign; missing axes are 0. */
export function readOffset(value: unknown): Point {
  const given = isRecord(value) ? value : {};
  return { x: finiteOr(given.x, 0), y: finiteOr(given.y, 0) };
}

/**
 * A switch of a mapping as the runtime engine applies it: only true is on, so a document that lacks the member
 * (older documents do) shows it off, the way it runs.
 */
export const isOn = (value: unknown): boolean => value === true;

/** A scene's guides; a missing or non-list value counts as none. */
export const sceneGuides = (scene: Scene): GuideImage[] =>
  Array.isArray(scene.guideImages) ? (scene.guideImages.filter(isRecord) as GuideImage[]) : [];
