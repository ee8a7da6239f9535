// The mapping window page's one client of the runtime engine. Commands whose order matters (start, load,
// orientation, transform, trails, cursor position, pen state, stop) go through one serial queue; keys, wheel turns,
// releases and taps go out at once, so a slow load never delays a key. The engine's events reach the observers.

import type { UnlistenFn } from '../bridge';
import type { Point } from '../calibration/geometry';

export type InputSource = 'keyboard' | 'mouse';

export interface FingerObserver {
  onDown(id: number, point: Point): void;
  onMove(id: number, point: Point): void;
  onUp(id: number): void;
}

export interface TrailsPayload {
  fingers: unknown[];
  timestampMs?: number;
}

export interface EngineLoadPayload {
  config: unknown;
  activeSceneId: unknown;
  deviceWidth: number;
  deviceHeight: number;
  globalSettings: unknown;
}

/** The engine commands the bridge calls, each resolving with the command's result. */
export interface EngineCommands {
  start(): Promise<unknown>;
  stop(): Promise<unknown>;
  load(payload: EngineLoadPayload): Promise<unknown>;
  key(keyName: string, source: InputSource, down: boolean): Promise<unknown>;
  wheel(deltaY: number): Promise<unknown>;
  cursorPos(x: number, y: number): Promise<unknown>;
  cursorTap(kind: 'down' | 'move' | 'up', x: number, y: number): Promise<unknown>;
  release(scope: InputSource | 'all'): Promise<unknown>;
  setOrientation(orientation: string): Promise<unknown>;
  setTransform(matrix: number[] | null): Promise<unknown>;
  setTrails(enabled: boolean): Promise<unknown>;
  penShown(shown: boolean, x?: number, y?: number): Promise<unknown>;
}

type Subscribe<T> = (handler: (payload: T) => void) => Promise<UnlistenFn>;

export interface EngineEvents {
  aiming: Subscribe<unknown>;
  touchActive: Subscribe<unknown>;
  trails: Subscribe<unknown>;
}

export interface EngineBridgeDeps {
  commands: EngineCommands;
  events: EngineEvents;
  log?: (message: string, error: unknown) => void;
}

/** The message members a load reads. */
export interface LoadMessage {
  config: unknown;
  activeSceneId: unknown;
  globalSettings: unknown;
}

const maxFingers = 10;

// The fingers of a trails event: id truncated, inactive entries and ids outside 0..9 left out.
function fingersOf(payload: unknown): Map<number, Point> {
  const out = new Map<number, Point>();
  const list = (payload as TrailsPayload | null)?.fingers;
  if (!Array.isArray(list)) return out;
  for (const entry of list) {
    if (!Array.isArray(entry) || entry.length < 4) continue;
    const [rawId, active, x, y] = entry as unknown[];
    if (typeof rawId !== 'number' || typeof active !== 'number' || typeof x !== 'number' || typeof y !== 'number')
      continue;
    const id = Math.trunc(rawId);
    if (!(active > 0) || !(id >= 0 && id < maxFingers)) continue;
    out.set(id, { x, y });
  }
  return out;
}

const isMatrix = (value: unknown): value is number[] =>
  Array.isArray(value) && value.length === 6 && value.every((n) => typeof n === 'number');

export class EngineBridge {
  private readonly commands: EngineCommands;
  private readonly events: EngineEvents;
  private readonly log: (message: string, error: unknown) => void;
  private destroyed = false;
  private aiming = false;
  private aimingObserver: ((aiming: boolean) => void) | null = null;
  private touchActiveObserver: ((active: boolean) => void) | null = null;
  private fingerObserver: FingerObserver | null = null;
  private generation = 0;
  private queue: Promise<void> = Promise.resolve();
  private unlisteners: UnlistenFn[] = [];
  private lastFingers = new Map<number, Point>();

  constructor(deps: EngineBridgeDeps) {
    this.commands = deps.commands;
    this.events = deps.events;
    this.log = deps.log ?? ((message, error) => console.error(message, error));
    this.startEngine();
  }

  /** Resolves once every command queued so far has run. */
  settled(): Promise<void> {
    return this.queue;
  }

  load(message: LoadMessage, dims: { width: number; height: number }): void {
    if (this.destroyed) {
      this.startEngine();
      const trails = this.fingerObserver !== null;
      this.enqueue(() => this.commands.setTrails(trails));
    }
    this.enqueue(() =>
      this.commands.load({
        config: message.config,
        activeSceneId: message.activeSceneId,
        deviceWidth: dims.width,
        deviceHeight: dims.height,
        globalSettings: message.globalSettings,
      }),
    );
  }

  setOrientation(orientation: string): void {
    this.enqueue(() => this.commands.setOrientation(orientation));
  }

  setCursorPosition(point: Point): void {
    this.enqueue(() => this.commands.cursorPos(point.x, point.y));
  }

  setTouchTransformMatrix(matrix: unknown): void {
    const copy = isMatrix(matrix) ? [...matrix] : null;
    this.enqueue(() => this.commands.setTransform(copy));
  }

  setFingerObserver(observer: FingerObserver | null): void {
    this.fingerObserver = observer;
    this.lastFingers = new Map();
    const enabled = observer !== null;
    this.enqueue(() => this.commands.setTrails(enabled));
  }

  setPenShown(shown: boolean, x?: number, y?: number): void {
    this.enqueue(() => (shown ? this.commands.penShown(true, x, y) : this.commands.penShown(false)));
  }

  keyDown(keyName: string, source: InputSource): void {
    this.now(this.commands.key(keyName, source, true));
  }

  keyUp(keyName: string, source: InputSource): void {
    this.now(this.commands.key(keyName, source, false));
  }

  wheel(deltaY: number): void {
    this.now(this.commands.wheel(deltaY));
  }

  releaseSource(source: InputSource): void {
    this.now(this.commands.release(source));
  }

  releaseAll(): void {
    this.now(this.commands.release('all'));
  }

  cursorTapDown(point: Point): void {
    this.now(this.commands.cursorTap('down', point.x, point.y));
  }

  cursorTapMove(point: Point): void {
    this.now(this.commands.cursorTap('move', point.x, point.y));
  }

  // The lift needs no position: the engine lifts the finger where it is.
  cursorTapUp(): void {
    this.now(this.commands.cursorTap('up', 0, 0));
  }

  // Mouse motion reaches the engine natively from the capture; these stay for callers that offer it.
  motion(): void {}
  setTouchTransform(): void {}

  isAimingActive(): boolean {
    return this.aiming;
  }

  setAimingObserver(observer: ((aiming: boolean) => void) | null): void {
    this.aimingObserver = observer;
    observer?.(this.aiming);
  }

  setTouchActiveObserver(observer: ((active: boolean) => void) | null): void {
    this.touchActiveObserver = observer;
  }

  destroy(): void {
    this.destroyed = true;
    for (const unlisten of this.unlisteners.splice(0)) unlisten();
    this.fingerObserver = null;
    this.lastFingers = new Map();
    this.enqueue(() => this.commands.stop());
  }

  private startEngine(): void {
    this.destroyed = false;
    this.aiming = false;
    this.lastFingers = new Map();
    this.generation += 1;
    const generation = this.generation;
    this.enqueue(() => this.commands.start());
    const keep = (subscribe: Subscribe<unknown>, handler: (payload: unknown) => void) => {
      subscribe((payload) => {
        if (generation === this.generation && !this.destroyed) handler(payload);
      }).then(
        (unlisten) => {
          if (this.destroyed || generation !== this.generation) unlisten();
          else this.unlisteners.push(unlisten);
        },
        (error) => this.log('[runtime-engine] listening failed', error),
      );
    };
    keep(this.events.aiming, (payload) => {
      this.aiming = payload === true;
      this.aimingObserver?.(this.aiming);
    });
    keep(this.events.touchActive, (payload) => this.touchActiveObserver?.(payload === true));
    keep(this.events.trails, (payload) => this.onTrails(payload));
  }

  private onTrails(payload: unknown): void {
    const observer = this.fingerObserver;
    if (!observer) return;
    const next = fingersOf(payload);
    for (const [id, point] of next) {
      if (this.lastFingers.has(id)) observer.onMove(id, point);
      else observer.onDown(id, point);
    }
    for (const id of this.lastFingers.keys()) if (!next.has(id)) observer.onUp(id);
    this.lastFingers = next;
  }

  private enqueue(call: () => Promise<unknown>): void {
    this.queue = this.queue.then(() =>
      Promise.resolve()
        .then(call)
        .then(
          () => {},
          (error) => this.log('[runtime-engine] command failed', error),
        ),
    );
  }

  private now(call: Promise<unknown>): void {
    // Input the engine did not take (not started yet, or stopped) leaves nothing to undo, and comes at input rate.
    call.catch(() => {});
  }
}
