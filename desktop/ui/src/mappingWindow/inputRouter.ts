// Decides for every input of the mapping window where it goes: to the runtime engine as a key name, straight to the
// phone as a HID report, or nowhere, by the source's route (its channels and, for a source in dual use, its mode).
// It acts on the mode and rotation hotkeys; the cursor on the phone (phoneCursor.ts) and the orientations handed to
// the engine (routerOrientation.ts) are pieces of their own that it drives.

import { toHidUnits, type Point, type ScreenOrientation } from '../calibration/geometry';
import { channelsOf, type MappingConfigMessage } from '../editorLink/message';
import type { HidStreamHandle } from '../hid/hidStream';
import { KeyboardReportBuilder } from '../hid/keyboardReport';
import { MouseReportBuilder } from '../hid/mouseReport';
import { createReportWriters, type ReportCommands, type ReportWriters } from '../hid/reportWriters';
import { channelFlags, type ChannelFlags } from '../profileModel/channels';
import { normalizeGlobalSettings, type GlobalSettings, type InputMode } from '../profileModel/globalSettings';
import type { InputSource } from './engineBridge';
import { hotkeyOf } from './hotkeys';
import type { ButtonEvent, InputSink, KeyEvent, MotionEvent, WheelEvent } from './inputEvents';
import { PhoneCursor, type CursorKind, type CursorLink, type CursorTimers } from './phoneCursor';
import { RouterOrientation, type RotationOutcome } from './routerOrientation';

export type { CursorKind } from './phoneCursor';
export type { RotationOutcome } from './routerOrientation';
export type InputRoute = 'engine' | 'hid' | 'drop';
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

export type RouterTimers = CursorTimers;

export interface RouterDeps {
  engine: RouterEngine;
  handlers?: RouterHandlers;
  reportCommands: ReportCommands;
  cursorLink: CursorLink;
  timers?: RouterTimers;
  perf?: { count(name: string): void; sample(name: string, ms: number): void };
  log?: (...parts: unknown[]) => void;
}

const primary = 'BUTTON_PRIMARY';

const browserTimers: RouterTimers = {
  now: () => performance.now(),
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

const flip = (mode: InputMode): InputMode => (mode === 'mapping' ? 'passthrough' : 'mapping');

export class InputRouter implements InputSink {
  private readonly engine: RouterEngine;
  private readonly handlers: RouterHandlers;
  private readonly timers: RouterTimers;
  private readonly perf: RouterDeps['perf'];
  private readonly writers: ReportWriters;
  private readonly keys = new KeyboardReportBuilder();
  private readonly mouse = new MouseReportBuilder();
  private readonly orientation: RouterOrientation;
  private readonly phoneCursor: PhoneCursor;

  private flags: ChannelFlags = channelFlags([]);
  private channels: string[] = [];
  private settings: GlobalSettings = normalizeGlobalSettings({});
  private modes: Modes = { keyboard: 'mapping', mouse: 'mapping' };
  private modeTuple: string | null = null;
  private stream: HidStreamHandle | null = null;
  private cursor: Point = { x: 50, y: 50 };
  private tapping = false;

  constructor(deps: RouterDeps) {
    this.engine = deps.engine;
    this.handlers = deps.handlers ?? {};
    this.timers = deps.timers ?? browserTimers;
    this.perf = deps.perf;
    const log = deps.log ?? ((...parts) => console.log(...parts));
    this.writers = createReportWriters({
      stream: () => this.stream,
      channels: () => this.channels,
      commands: deps.reportCommands,
    });
    this.orientation = new RouterOrientation({
      engine: this.engine,
      onOrientationChange: (orientation) => this.handlers.onOrientationChange?.(orientation),
      onManualRotationChange: (rotation) => this.handlers.onManualRotationChange?.(rotation),
      afterApply: () => this.phoneCursor.refresh(),
      afterNarrowing: () => {
        if (!this.shouldShowCursor()) this.phoneCursor.hide();
      },
      log,
    });
    this.phoneCursor = new PhoneCursor({
      timers: this.timers,
      engine: this.engine,
      writePen: (report) => this.writers.pen(report),
      cursorLink: deps.cursorLink,
      kind: () => this.cursorKind(),
      wanted: () => this.shouldShowCursor(),
      units: (kind) => this.cursorUnits(kind),
    });
    this.engine.setAimingObserver((aiming) => {
      if (aiming) this.phoneCursor.hide();
      else this.phoneCursor.refresh();
      this.handlers.onAimingChange?.(aiming);
    });
    this.engine.setTouchActiveObserver((active) => this.phoneCursor.touchActive(active));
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
      this.phoneCursor.refresh();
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
    this.phoneCursor.hide();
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
    const tuple = JSON.stringify([
      this.flags.keyboardDualUse,
      this.flags.mouseDualUse,
      s.keyboardDefaultMode,
      s.mouseDefaultMode,
    ]);
    if (tuple !== this.modeTuple) {
      this.modeTuple = tuple;
      this.modes = { keyboard: s.keyboardDefaultMode, mouse: s.mouseDefaultMode };
      this.handlers.onModesChange?.(this.currentModes());
    }
    this.orientation.followSettings(s.screenOrientation);
    const shown = this.phoneCursor.shown;
    if (shown !== null && shown !== this.cursorKind()) this.phoneCursor.hide();
    this.phoneCursor.refresh();
  }

  flushDevices(): void {
    this.writers.flushKeyboard(this.keys);
    this.writers.flushMouse(this.mouse);
  }

  setCalibration(record: unknown): void {
    this.orientation.setCalibration(record);
  }

  setManualRotations(rotations: readonly number[] | null | undefined, current?: number | null): void {
    this.orientation.setManualRotations(rotations, current);
  }

  applyRotation(surfaceRotation: number, wPx: number, hPx: number): RotationOutcome {
    return this.orientation.applyRotation(surfaceRotation, wPx, hPx);
  }

  dispose(): void {
    this.onPause();
    this.engine.setAimingObserver(null);
    this.engine.setTouchActiveObserver(null);
  }

  // ---- hotkeys and modes ------------------------------------------------------------------------------

  // A toggle or rotation hotkey acts on its press and swallows its release; true when the key was one.
  private takeHotkey(keyName: string | null, down: boolean): boolean {
    const hotkey = hotkeyOf(keyName, this.settings, this.flags);
    if (hotkey === null) return false;
    if (down) {
      if (hotkey === 'rotate') this.orientation.rotate();
      else this.toggleMode(hotkey);
    }
    return true;
  }

  private toggleMode(source: InputSource): void {
    this.modes = { ...this.modes, [source]: flip(this.modes[source]) };
    if (source === 'keyboard') this.writers.flushKeyboard(this.keys);
    else {
      this.writers.flushMouse(this.mouse);
      this.endTap();
    }
    this.engine.releaseSource(source);
    if (source === 'mouse') this.phoneCursor.refresh();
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

  // ---- the cursor on the phone --------------------------------------------------------------------------

  private cursorKind(): CursorKind | null {
    if (!this.flags.padEnabled) return null;
    const mode = this.settings.cursorMode;
    return mode === 'pen' ? 'pen' : mode === 'app' ? 'app' : null;
  }

  private shouldShowCursor(): boolean {
    const kind = this.cursorKind();
    if (!kind || this.engine.isAimingActive()) return false;
    if (!(kind === 'app' ? this.orientation.padUsable : this.orientation.penUsable)) return false;
    return this.routeOf('mouse') === 'engine';
  }

  // The cursor's point in HID units as the phone's digitiser takes it.
  private cursorUnits(kind: CursorKind): [number, number] {
    const { x, y } = this.cursor;
    const [px, py] = kind === 'app' ? [x, y] : this.orientation.penPoint(x, y);
    return [toHidUnits(px), toHidUnits(py)];
  }
}
