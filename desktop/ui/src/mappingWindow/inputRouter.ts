// Decides for every input of the mapping window where it goes: to the runtime engine as a key name, straight to the
// phone as a HID report, or nowhere, by the source's route (its channels and, for a source in dual use, its mode).
// It also owns the mode and rotation hotkeys, the cursor shown on the phone (a pen hover or the companion app's
// cursor, at most one report per 8 ms) and the orientation and calibration matrices handed to the engine.

import {
  applyAffine,
  mapPercentByOrientation,
  nextOrientation,
  orientationOfRotation,
  toHidUnits,
  type Point,
  type ScreenOrientation,
} from '../calibration/geometry';
import {
  dimsMatchFor,
  isDeviceCalibration,
  isPadCalibratedFor,
  isPenCalibratedFor,
  padAffineFor,
  padOrientationFor,
  penAffineFor,
  penOrientationFor,
  type DeviceCalibration,
} from '../calibration/record';
import { channelsOf, type MappingConfigMessage } from '../editorLink/message';
import type { HidStreamHandle } from '../hid/hidStream';
import { KeyboardReportBuilder } from '../hid/keyboardReport';
import { MouseReportBuilder } from '../hid/mouseReport';
import { buildPenHoverReport } from '../hid/reports';
import { createReportWriters, type ReportCommands, type ReportWriters } from '../hid/reportWriters';
import { channelFlags, type ChannelFlags } from '../mapping/channels';
import { normalizeGlobalSettings, type GlobalSettings, type InputMode } from '../mapping/globalSettings';
import type { InputSource } from './engineBridge';
import type { ButtonEvent, InputSink, KeyEvent, MotionEvent, WheelEvent } from './inputEvents';

export type InputRoute = 'engine' | 'hid' | 'drop';
export type CursorKind = 'pen' | 'app';
export type RotationOutcome = 'applied' | 'stale' | 'ignored';
export interface Modes {
  keyboard: InputMode;
  mouse: InputMode;
}

/** The engine bridge operations the router uses. */
export interface RouterEngine {
  keyDown(keyName: string, source: InputSource): void;
  keyUp(keyName: string, source: InputSource): void;
  wheel(deltaY: number): void;
  releaseSource(source: InputSource): void;
  releaseAll(): void;
  cursorTapDown(point: Point): void;
  cursorTapMove(point: Point): void;
  cursorTapUp(): void;
  setCursorPosition(point: Point): void;
  setOrientation(orientation: string): void;
  setTouchTransformMatrix(matrix: unknown): void;
  setPenShown(shown: boolean, x?: number, y?: number): void;
  isAimingActive(): boolean;
  setAimingObserver(observer: ((aiming: boolean) => void) | null): void;
  setTouchActiveObserver(observer: ((active: boolean) => void) | null): void;
}

export interface RouterHandlers {
  onModesChange?(modes: Modes): void;
  onOrientationChange?(orientation: ScreenOrientation): void;
  onManualRotationChange?(rotation: number): void;
  onAimingChange?(aiming: boolean): void;
}

export interface RouterTimers {
  now(): number;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface RouterDeps {
  engine: RouterEngine;
  handlers?: RouterHandlers;
  reportCommands: ReportCommands;
  cursorLink: { send(x: number, y: number, tapFlash: boolean): Promise<unknown>; hide(): Promise<unknown> };
  timers?: RouterTimers;
  perf?: { count(name: string): void; sample(name: string, ms: number): void };
  log?: (...parts: unknown[]) => void;
}

const cursorReportGapMs = 8;
const penIdleMs = 500;
const primary = 'BUTTON_PRIMARY';

const browserTimers: RouterTimers = {
  now: () => performance.now(),
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

const sameMatrix = (a: readonly number[] | null, b: readonly number[] | null) =>
  a === b || (a !== null && b !== null && a.length === b.length && a.every((n, i) => n === b[i]));
const rounded = (m: readonly number[]) => m.map((n) => Math.round(n * 10000) / 10000);
const flip = (mode: InputMode): InputMode => (mode === 'mapping' ? 'passthrough' : 'mapping');

export class InputRouter implements InputSink {
  private readonly engine: RouterEngine;
  private readonly handlers: RouterHandlers;
  private readonly cursorLink: RouterDeps['cursorLink'];
  private readonly timers: RouterTimers;
  private readonly perf: RouterDeps['perf'];
  private readonly log: (...parts: unknown[]) => void;
  private readonly writers: ReportWriters;
  private readonly keys = new KeyboardReportBuilder();
  private readonly mouse = new MouseReportBuilder();

  private flags: ChannelFlags = channelFlags([]);
  private channels: string[] = [];
  private settings: GlobalSettings = normalizeGlobalSettings({});
  private modes: Modes = { keyboard: 'mapping', mouse: 'mapping' };
  private modeTuple: string | null = null;
  private stream: HidStreamHandle | null = null;
  private cursor: Point = { x: 50, y: 50 };

  private padOrientation: ScreenOrientation = 'landscapeRight';
  private penOrientation: ScreenOrientation = 'landscapeRight';
  private padMatrix: number[] | null = null;
  private penMatrix: number[] | null = null;
  private padUsable = true;
  private penUsable = true;
  private calibration: DeviceCalibration | null = null;
  private manualRotations: number[] | null = null;
  private manualRotation = 0;
  private orientationInitialised = false;
  private settingsOrientation: string | null = null;

  private shownKind: CursorKind | null = null;
  private shownX = -1;
  private shownY = -1;
  private lastCursorReport = Number.NEGATIVE_INFINITY;
  private pendingCursor: unknown = null;
  private penIdle: unknown = null;
  private touching = false;
  private tapping = false;

  constructor(deps: RouterDeps) {
    this.engine = deps.engine;
    this.handlers = deps.handlers ?? {};
    this.cursorLink = deps.cursorLink;
    this.timers = deps.timers ?? browserTimers;
    this.perf = deps.perf;
    this.log = deps.log ?? ((...parts) => console.log(...parts));
    this.writers = createReportWriters({
      stream: () => this.stream,
      channels: () => this.channels,
      commands: deps.reportCommands,
    });
    this.engine.setAimingObserver((aiming) => {
      if (aiming) this.hideCursor();
      else this.refreshCursor();
      this.handlers.onAimingChange?.(aiming);
    });
    this.engine.setTouchActiveObserver((active) => {
      this.touching = active;
      if (active) {
        if (this.shownKind === 'pen') this.hideCursor();
      } else this.refreshCursor();
    });
  }

  // ---- routes ----------------------------------------------------------------------------------------

  routeOf(source: InputSource): InputRoute {
    const f = this.flags;
    const dual = source === 'keyboard' ? f.keyboardDualUse : f.mouseDualUse;
    if (dual) return this.modes[source] === 'mapping' ? 'engine' : 'hid';
    if (f.padEnabled) return 'engine';
    const own = source === 'keyboard' ? f.keyboardEnabled : f.mouseEnabled;
    return own ? 'hid' : 'drop';
  }

  currentModes(): Modes {
    return { ...this.modes };
  }

  // ---- input from the capture ------------------------------------------------------------------------

  onKey(event: KeyEvent): void {
    if (event.type === 'down' && event.repeat) return;
    const down = event.type === 'down';
    if (this.takeHotkey(event.keyName, down)) return;
    const route = this.routeOf('keyboard');
    if (route === 'engine') {
      if (event.keyName === null) return;
      if (down) this.engine.keyDown(event.keyName, 'keyboard');
      else this.engine.keyUp(event.keyName, 'keyboard');
    } else if (route === 'hid') {
      if (event.hidUsage === null) return;
      const report = down ? this.keys.keyDown(event.hidUsage) : this.keys.keyUp(event.hidUsage);
      if (report) this.writers.keyboard(report);
    }
  }

  onButton(event: ButtonEvent): void {
    const down = event.type === 'down';
    if (this.takeHotkey(event.keyName, down)) return;
    const route = this.routeOf('mouse');
    if (route === 'engine') {
      if (event.keyName === primary) return this.primaryButton(down);
      if (event.keyName === null) return;
      if (down) this.engine.keyDown(event.keyName, 'mouse');
      else this.engine.keyUp(event.keyName, 'mouse');
    } else if (route === 'hid') {
      const report = down ? this.mouse.buttonDown(event.button) : this.mouse.buttonUp(event.button);
      if (report) this.writers.mouse(report);
    }
  }

  onMotion(event: MotionEvent): void {
    const start = this.perf ? this.timers.now() : 0;
    this.cursor = { x: event.x, y: event.y };
    this.engine.setCursorPosition(this.cursor);
    const route = this.routeOf('mouse');
    if (route === 'engine') {
      this.refreshCursor();
      if (this.tapping) this.engine.cursorTapMove(this.cursor);
    } else if (route === 'hid') {
      this.writers.mouse(this.mouse.move(event.dx, event.dy));
    }
    if (this.perf) {
      this.perf.count(`session.motion.${route}`);
      this.perf.sample('session.motion.ms', this.timers.now() - start);
    }
  }

  onWheel(event: WheelEvent): void {
    const route = this.routeOf('mouse');
    if (route === 'engine') this.engine.wheel(event.deltaY);
    else if (route === 'hid') {
      const report = this.mouse.wheel(event.deltaY);
      if (report) this.writers.mouse(report);
    }
  }

  onPause(): void {
    this.flushDevices();
    this.endTap();
    this.hideCursor();
    this.engine.releaseAll();
  }

  // ---- from the page ---------------------------------------------------------------------------------

  setHidStream(handle: HidStreamHandle | null): void {
    this.stream = handle;
  }

  updateConfig(message: MappingConfigMessage): void {
    this.tapping = false;
    this.channels = channelsOf(message.config);
    this.flags = channelFlags(this.channels);
    this.settings = normalizeGlobalSettings(message.globalSettings);
    const s = this.settings;
    const tuple = JSON.stringify([this.flags.keyboardDualUse, this.flags.mouseDualUse, s.keyboardDefaultMode, s.mouseDefaultMode]);
    if (tuple !== this.modeTuple) {
      this.modeTuple = tuple;
      this.modes = { keyboard: s.keyboardDefaultMode, mouse: s.mouseDefaultMode };
      this.handlers.onModesChange?.(this.currentModes());
    }
    if (!this.orientationInitialised || s.screenOrientation !== this.settingsOrientation) {
      this.orientationInitialised = true;
      this.settingsOrientation = s.screenOrientation;
      this.storeOrientations(s.screenOrientation, s.screenOrientation, null, null);
    }
    if (this.shownKind !== null && this.shownKind !== this.cursorKind()) this.hideCursor();
    this.refreshCursor();
  }

  flushDevices(): void {
    this.writers.flushKeyboard(this.keys);
    this.writers.flushMouse(this.mouse);
  }

  setCalibration(record: unknown): void {
    this.calibration = isDeviceCalibration(record) ? record : null;
    if (!this.calibration) {
      this.padUsable = true;
      this.penUsable = true;
    }
  }

  setManualRotations(rotations: readonly number[] | null | undefined, current?: number | null): void {
    this.manualRotations = rotations && rotations.length > 0 ? [...rotations] : null;
    if (typeof current === 'number') this.manualRotation = current;
    else if (this.manualRotations && !this.manualRotations.includes(this.manualRotation))
      this.manualRotation = this.manualRotations[0];
  }

  applyRotation(surfaceRotation: number, wPx: number, hPx: number): RotationOutcome {
    const fallback = orientationOfRotation(surfaceRotation);
    const cal = this.calibration;
    if (!cal) {
      if (!fallback) {
        this.log('[TovixCal] session ROT ignored', { surfaceRotation, reason: 'unknown_rotation_no_calibration' });
        return 'ignored';
      }
      this.padUsable = true;
      this.penUsable = true;
      this.log('[TovixCal] session ROT fallback', { surfaceRotation, orientation: fallback });
      this.applyOrientations(fallback, fallback, null, null);
      return 'applied';
    }
    const dimsOk = dimsMatchFor(cal, surfaceRotation, wPx, hPx);
    const padOk = dimsOk && isPadCalibratedFor(cal, surfaceRotation);
    const penOk = dimsOk && isPenCalibratedFor(cal, surfaceRotation);
    const pad = (padOk ? padOrientationFor(cal, surfaceRotation) : null) ?? fallback;
    if (!pad) {
      const reason = dimsOk ? 'pad_calibration_cell_failed' : 'unknown_rotation_stale';
      this.log('[TovixCal] session ROT ignored', { surfaceRotation, wPx, hPx, reason });
      return 'ignored';
    }
    const pen = (penOk ? penOrientationFor(cal, surfaceRotation) : null) ?? pad;
    const penMatrix = penOk ? penAffineFor(cal, surfaceRotation) : null;
    const padMatrix = padOk ? padAffineFor(cal, surfaceRotation) : null;
    this.padUsable = padOk || !dimsOk;
    this.penUsable = penOk || !dimsOk;
    if (this.differs(pad, pen, penMatrix, padMatrix)) this.applyOrientations(pad, pen, penMatrix, padMatrix);
    else if (!this.padUsable || !this.penUsable) {
      if (!this.padUsable) this.engine.releaseAll();
      if (!this.shouldShowCursor()) this.hideCursor();
    }
    this.log('[TovixCal] session ROT apply', {
      surfaceRotation, wPx, hPx, dimsOk, padOk, penOk,
      padMatrix: padMatrix ? 'fitted' : 'none',
      penMatrix: penMatrix ? 'fitted' : 'none',
    });
    if (penMatrix) this.log('[PenAffine] ROT apply', surfaceRotation, rounded(penMatrix));
    if (padMatrix) this.log('[PadAffine] ROT apply', surfaceRotation, rounded(padMatrix));
    return dimsOk ? 'applied' : 'stale';
  }

  dispose(): void {
    this.onPause();
    this.engine.setAimingObserver(null);
    this.engine.setTouchActiveObserver(null);
  }

  // ---- hotkeys and modes ------------------------------------------------------------------------------

  // A toggle or rotation hotkey acts on its press and swallows its release; true when the key was one.
  private takeHotkey(keyName: string | null, down: boolean): boolean {
    if (keyName === null) return false;
    const s = this.settings;
    const source: InputSource | null =
      keyName === s.keyboardToggleHotkey && this.flags.keyboardDualUse
        ? 'keyboard'
        : keyName === s.mouseToggleHotkey && this.flags.mouseDualUse
          ? 'mouse'
          : null;
    if (source) {
      if (down) this.toggleMode(source);
      return true;
    }
    if (s.rotateHotkey && keyName === s.rotateHotkey) {
      if (down) this.rotate();
      return true;
    }
    return false;
  }

  private toggleMode(source: InputSource): void {
    this.modes = { ...this.modes, [source]: flip(this.modes[source]) };
    if (source === 'keyboard') this.writers.flushKeyboard(this.keys);
    else {
      this.writers.flushMouse(this.mouse);
      this.endTap();
    }
    this.engine.releaseSource(source);
    if (source === 'mouse') this.refreshCursor();
    this.handlers.onModesChange?.(this.currentModes());
  }

  private primaryButton(down: boolean): void {
    if (down) {
      if (this.tapping) return;
      if (!this.engine.isAimingActive()) {
        this.tapping = true;
        this.engine.cursorTapDown(this.cursor);
      } else this.engine.keyDown(primary, 'mouse');
      return;
    }
    if (this.tapping) {
      this.tapping = false;
      this.engine.cursorTapUp();
    } else this.engine.keyUp(primary, 'mouse');
  }

  private endTap(): void {
    if (!this.tapping) return;
    this.tapping = false;
    this.engine.cursorTapUp();
  }

  // ---- orientation -------------------------------------------------------------------------------------

  private rotate(): void {
    const cal = this.calibration;
    const list = this.manualRotations;
    if (!cal || !list) {
      const next = nextOrientation(this.padOrientation);
      this.applyOrientations(next, next, null, null);
      return;
    }
    const at = list.indexOf(this.manualRotation);
    const rotation = at < 0 ? list[0] : list[(at + 1) % list.length];
    this.manualRotation = rotation;
    const pad = padOrientationFor(cal, rotation);
    if (pad) {
      this.padUsable = isPadCalibratedFor(cal, rotation);
      this.penUsable = isPenCalibratedFor(cal, rotation);
      const penMatrix = this.penUsable ? penAffineFor(cal, rotation) : null;
      const padMatrix = this.padUsable ? padAffineFor(cal, rotation) : null;
      const pen = this.penUsable ? (penOrientationFor(cal, rotation) ?? pad) : pad;
      this.applyOrientations(pad, pen, penMatrix, padMatrix);
      if (penMatrix) this.log('[PenAffine] F10 rotate', rotation, rounded(penMatrix));
      if (padMatrix) this.log('[PadAffine] F10 rotate', rotation, rounded(padMatrix));
    }
    this.handlers.onManualRotationChange?.(rotation);
  }

  private differs(pad: string, pen: string, penMatrix: number[] | null, padMatrix: number[] | null): boolean {
    return (
      pad !== this.padOrientation ||
      pen !== this.penOrientation ||
      !sameMatrix(penMatrix, this.penMatrix) ||
      !sameMatrix(padMatrix, this.padMatrix)
    );
  }

  // Stores the four values and tells the engine and the page; no release.
  private storeOrientations(
    pad: ScreenOrientation,
    pen: ScreenOrientation,
    penMatrix: number[] | null,
    padMatrix: number[] | null,
  ): void {
    this.padOrientation = pad;
    this.penOrientation = pen;
    this.penMatrix = penMatrix ? [...penMatrix] : null;
    this.padMatrix = padMatrix ? [...padMatrix] : null;
    this.engine.setOrientation(pad);
    this.engine.setTouchTransformMatrix(this.padMatrix);
    this.handlers.onOrientationChange?.(pad);
  }

  private applyOrientations(
    pad: ScreenOrientation,
    pen: ScreenOrientation,
    penMatrix: number[] | null,
    padMatrix: number[] | null,
  ): void {
    const changed = this.differs(pad, pen, penMatrix, padMatrix);
    this.storeOrientations(pad, pen, penMatrix, padMatrix);
    if (changed) this.engine.releaseAll();
    this.refreshCursor();
  }

  // ---- the cursor on the phone --------------------------------------------------------------------------

  private cursorKind(): CursorKind | null {
    if (!this.flags.padEnabled) return null;
    const mode = this.settings.cursorMode;
    return mode === 'pen' ? 'pen' : mode === 'app' ? 'app' : null;
  }

  private shouldShowCursor(): boolean {
    const kind = this.cursorKind();
    if (!kind || this.engine.isAimingActive()) return false;
    if (!(kind === 'app' ? this.padUsable : this.penUsable)) return false;
    return this.routeOf('mouse') === 'engine';
  }

  private refreshCursor(): void {
    if (this.shouldShowCursor()) this.showCursor();
    else this.hideCursor();
  }

  // The cursor's point in HID units as the phone's digitiser takes it.
  private cursorUnits(kind: CursorKind): [number, number] {
    const { x, y } = this.cursor;
    const [px, py] =
      kind === 'app'
        ? [x, y]
        : this.penMatrix
          ? applyAffine(this.penMatrix, x, y)
          : mapPercentByOrientation(this.penOrientation, x, y);
    return [toHidUnits(px), toHidUnits(py)];
  }

  private showCursor(): void {
    const kind = this.cursorKind();
    if (!kind || (kind === 'pen' && this.touching)) return;
    const [x, y] = this.cursorUnits(kind);
    if (this.shownKind === kind && this.shownX === x && this.shownY === y) return;
    const now = this.timers.now();
    const since = now - this.lastCursorReport;
    if (since < cursorReportGapMs) {
      if (this.pendingCursor === null)
        this.pendingCursor = this.timers.setTimeout(() => {
          this.pendingCursor = null;
          if (this.shouldShowCursor()) this.showCursor();
        }, cursorReportGapMs - since);
      return;
    }
    this.shownKind = kind;
    this.shownX = x;
    this.shownY = y;
    this.lastCursorReport = now;
    if (kind === 'pen') {
      this.writers.pen(buildPenHoverReport(true, x, y));
      this.engine.setPenShown(true, x, y);
      this.clearTimer('penIdle');
      if (!this.engine.isAimingActive())
        this.penIdle = this.timers.setTimeout(() => {
          this.penIdle = null;
          if (this.shownKind === 'pen' && !this.touching) this.hideCursor();
        }, penIdleMs);
    } else {
      this.cursorLink.send(x, y, false).catch(() => {});
    }
  }

  private hideCursor(): void {
    this.clearTimer('pendingCursor');
    this.clearTimer('penIdle');
    const kind = this.shownKind;
    if (kind === null) return;
    this.shownKind = null;
    this.shownX = -1;
    this.shownY = -1;
    if (kind === 'pen') {
      const [x, y] = this.cursorUnits('pen');
      this.writers.pen(buildPenHoverReport(false, x, y));
      this.engine.setPenShown(false);
    } else {
      this.cursorLink.hide().catch(() => {});
    }
  }

  private clearTimer(which: 'pendingCursor' | 'penIdle'): void {
    const handle = this[which];
    if (handle !== null) this.timers.clearTimeout(handle);
    this[which] = null;
  }
}
