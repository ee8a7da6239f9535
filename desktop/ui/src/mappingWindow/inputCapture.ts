// Takes the keyboard and the mouse of the mapping window for the running mapping: keeps the mouse in the phone
// frame with the native capture (clipped in "state1", hidden and read raw in "state2" while the engine aims), turns
// browser and native events into the router's input events, and toggles the capture with Right Alt pressed alone.

import type { UnlistenFn } from '../bridge';
import { hidUsageOfCode } from '../hid/keyboardReport';
import { keyNameOfButton, keyNameOfCode } from '../profileModel/keyNames';
import type { InputSink } from './inputEvents';
import { logFailure } from '../common/failures';

export interface FrameRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

type Listener = (event: Event) => void;
export interface Listenable {
  addEventListener(type: string, listener: Listener, options?: unknown): void;
  removeEventListener(type: string, listener: Listener, options?: unknown): void;
}

type Subscribe = (handler: (payload: unknown) => void) => Promise<UnlistenFn>;

export interface CaptureDeps {
  /** The area below the header: mouse buttons, wheel and motion. */
  target: Listenable;
  /** The window: keys and blur. */
  window: Listenable;
  sink: InputSink;
  onCapturedChange?: (captured: boolean) => void;
  /** Why the last start failed, in words the mapping window's hint tells; null once a start succeeds. */
  onCaptureProblem?: (problem: CaptureProblem | null) => void;
  /** What the native capture says holds the cursor while it runs; null while none runs or it has not said. */
  onHoldChange?: (hold: CaptureHold | null) => void;
  native: {
    start(mode: 'state1' | 'state2', clip: FrameRect | null, flushHz: number): Promise<unknown>;
    stop(): Promise<unknown>;
    onMotion: Subscribe;
    onButton: Subscribe;
    onWheel: Subscribe;
    onHold?: Subscribe;
  };
  pixelRatio?: () => number;
  now?: () => number;
  /** Hides the cursor everywhere in the window while aiming, or shows it again. */
  hideCursor?: (hidden: boolean) => void;
  debug?: boolean;
  log?: (...parts: unknown[]) => void;
  perf?: { count(name: string): void; sample(name: string, value: number): void };
}

interface KeyLike {
  code: string;
  repeat?: boolean;
  preventDefault(): void;
}
interface PointerLike {
  button?: number;
  deltaY?: number;
  clientX?: number;
  clientY?: number;
  movementX?: number;
  movementY?: number;
  preventDefault?(): void;
  getCoalescedEvents?(): PointerLike[];
}

const rightAlt = 'AltRight';
const staleSourceMs = 50;
const clampPct = (n: number) => Math.min(100, Math.max(0, n));
export const flushHzFor = (cap: number) => Math.min(500, Math.max(30, cap));

/** What keeps the native capture from holding the mouse: a key of the mapping window's "hint.problem" texts. */
export type CaptureProblem = 'noXServer' | 'noXInput2' | 'noXFixes' | 'grabRefused' | 'noWindow' | 'refused';

/**
 * What holds the cursor, as the native capture tells it: the phone frame ("clip"), the whole window (XWayland holds
 * no smaller area), a hold asked of the compositor but not yet seen ("unchecked"), or nothing.
 */
export type CaptureHold = 'clip' | 'window' | 'unchecked' | 'none';
const captureHolds: readonly string[] = ['clip', 'window', 'unchecked', 'none'];

/** The key of the header's hint: how the mouse is held, how to capture it again, or what keeps it from that. */
export function captureHintKey(captured: boolean, hold: CaptureHold | null, problem: CaptureProblem | null): string {
  if (captured) {
    if (hold === 'window') return 'hint.heldInWindow';
    if (hold === 'unchecked') return 'hint.holdUnchecked';
    if (hold === 'none') return 'hint.notHeld';
    return 'hint.toggleMouse';
  }
  return problem ? `hint.problem.${problem}` : 'hint.clickToCapture';
}

/** The problem a refused native capture start names (its code text), "refused" for any other. */
export function captureProblemOf(error: unknown): CaptureProblem {
  const text = typeof error === 'string' ? error : '';
  if (text.startsWith('native_capture_unavailable: no_display')) return 'noXServer';
  if (text.startsWith('native_capture_unavailable: xinput2_missing')) return 'noXInput2';
  if (text.startsWith('native_capture_unavailable: xfixes_missing')) return 'noXFixes';
  if (text.startsWith('native_capture_grab_refused')) return 'grabRefused';
  if (text.startsWith('native_capture_hwnd_failed')) return 'noWindow';
  return 'refused';
}

export class InputCaptureController {
  private readonly deps: CaptureDeps;
  private readonly now: () => number;
  private wanted = false;
  private captured = false;
  private aiming = false;
  private disposed = false;
  private altHeld = false;
  private altAlone = false;
  private cursor = { x: 50, y: 50 };
  private frame = { width: 0, height: 0 };
  private rect: FrameRect | null = null;
  private rateCap = 1000;
  private lastRaw = Number.NEGATIVE_INFINITY;
  private lastPointer = Number.NEGATIVE_INFINITY;
  private chain: Promise<void> = Promise.resolve();
  private nativeUnlisten: UnlistenFn[] = [];
  private readonly browser: [Listenable, string, Listener][] = [];
  private cursorHidden = false;
  private hold: CaptureHold | null = null;

  constructor(deps: CaptureDeps) {
    this.deps = deps;
    this.now = deps.now ?? (() => performance.now());
    const on = <E>(where: Listenable, type: string, handler: (event: E) => void) => {
      const listener = (event: Event) => handler(event as unknown as E);
      where.addEventListener(type, listener);
      this.browser.push([where, type, listener]);
    };
    on(deps.window, 'keydown', (e: KeyLike) => this.keyDown(e));
    on(deps.window, 'keyup', (e: KeyLike) => this.keyUp(e));
    on(deps.window, 'blur', () => this.blur());
    on(deps.target, 'mousedown', (e: PointerLike) => this.button('down', e));
    on(deps.target, 'mouseup', (e: PointerLike) => this.button('up', e));
    on(deps.target, 'wheel', (e: PointerLike) => this.wheel(e));
    on(deps.target, 'contextmenu', (e: PointerLike) => e.preventDefault?.());
    on(deps.target, 'auxclick', (e: PointerLike) => e.preventDefault?.());
    on(deps.target, 'pointerrawupdate', (e: PointerLike) => this.rawUpdate(e));
    on(deps.target, 'pointermove', (e: PointerLike) => this.pointerMove(e));
    on(deps.target, 'mousemove', (e: PointerLike) => this.mouseMove(e));
    const keep = (subscribe: Subscribe, handler: (payload: unknown) => void) =>
      subscribe((payload) => {
        if (!this.disposed) handler(payload);
      }).then(
        (unlisten) => (this.disposed ? unlisten() : this.nativeUnlisten.push(unlisten)),
        logFailure('[capture] listening to the native capture'),
      );
    keep(deps.native.onMotion, (p) => this.nativeMotion(p));
    keep(deps.native.onButton, (p) => this.nativeButton(p));
    keep(deps.native.onWheel, (p) => this.nativeWheel(p));
    if (deps.native.onHold) keep(deps.native.onHold, (p) => this.nativeHold(p));
  }

  requestCapture(): void {
    if (this.disposed) return;
    this.wanted = true;
    this.apply();
  }

  releaseCapture(): void {
    this.wanted = false;
    this.apply();
  }

  isCaptured(): boolean {
    return this.captured;
  }

  setFrameSize(width: number, height: number): void {
    this.frame = { width, height };
  }

  setFrameRect(rect: FrameRect | null): void {
    const same =
      rect === this.rect ||
      (rect !== null &&
        this.rect !== null &&
        rect.x === this.rect.x &&
        rect.y === this.rect.y &&
        rect.width === this.rect.width &&
        rect.height === this.rect.height);
    this.rect = rect ? { ...rect } : null;
    if (!same) this.reapply();
  }

  setAiming(aiming: boolean): void {
    if (aiming === this.aiming) return;
    this.aiming = aiming;
    this.updateCursorStyle();
    this.reapply();
  }

  setReportRateCap(hz: number): void {
    if (hz === this.rateCap) return;
    this.rateCap = hz;
    this.reapply();
  }

  /** Resolves once every start and stop asked for so far has run. */
  settled(): Promise<void> {
    return this.chain;
  }

  dispose(): void {
    this.disposed = true;
    this.wanted = false;
    for (const unlisten of this.nativeUnlisten.splice(0)) unlisten();
    this.apply();
    this.setCursorHidden(false);
    for (const [where, type, listener] of this.browser.splice(0)) where.removeEventListener(type, listener);
  }

  // ---- native capture --------------------------------------------------------------------------------

  private apply(): void {
    this.chain = this.chain.then(() => this.applyNow());
  }

  // A change of what the capture runs with: also while a start is still on its way (wanted, not yet captured),
  // whose answer would otherwise leave the capture on what it read before the change.
  private reapply(): void {
    if (this.captured || this.wanted) this.apply();
  }

  private async applyNow(): Promise<void> {
    const { native } = this.deps;
    if (this.wanted && !this.disposed) {
      const ratio = this.deps.pixelRatio?.() ?? 1;
      const r = this.rect;
      const clip = r ? { x: r.x * ratio, y: r.y * ratio, width: r.width * ratio, height: r.height * ratio } : null;
      try {
        await native.start(this.aiming ? 'state2' : 'state1', clip, flushHzFor(this.rateCap));
        this.deps.onCaptureProblem?.(null);
        this.setCaptured(true);
      } catch (error) {
        this.wanted = false;
        this.deps.onCaptureProblem?.(captureProblemOf(error));
        this.setCaptured(false);
        if (this.deps.debug) this.log('[capture] native capture start failed', error);
        await native.stop().catch(logFailure('[capture] stopping the native capture'));
      }
      return;
    }
    if (this.captured) {
      this.setCaptured(false);
      await native.stop().catch(logFailure('[capture] stopping the native capture'));
    }
  }

  private setCaptured(captured: boolean): void {
    if (captured === this.captured) return;
    this.captured = captured;
    if (!captured) this.setHold(null);
    this.updateCursorStyle();
    this.deps.onCapturedChange?.(captured);
  }

  private updateCursorStyle(): void {
    this.setCursorHidden(this.captured && this.aiming && !this.disposed);
  }

  private setCursorHidden(hidden: boolean): void {
    if (hidden === this.cursorHidden) return;
    this.cursorHidden = hidden;
    this.deps.hideCursor?.(hidden);
  }

  // ---- keyboard ----------------------------------------------------------------------------------------

  private keyDown(e: KeyLike): void {
    e.preventDefault();
    if (e.code === rightAlt) {
      if (!e.repeat) {
        this.altHeld = true;
        this.altAlone = true;
      }
      return;
    }
    if (this.altHeld) this.altAlone = false;
    this.key('down', e.code, e.repeat === true);
  }

  private keyUp(e: KeyLike): void {
    e.preventDefault();
    if (e.code === rightAlt) {
      const alone = this.altHeld && this.altAlone;
      this.altHeld = false;
      this.altAlone = false;
      if (alone) {
        if (this.wanted) this.releaseCapture();
        else this.requestCapture();
      }
      return;
    }
    this.key('up', e.code, false);
  }

  private key(type: 'down' | 'up', code: string, repeat: boolean): void {
    const keyName = keyNameOfCode(code)?.keyName ?? null;
    const hidUsage = hidUsageOfCode(code);
    if (this.deps.debug && !repeat) {
      if (type === 'down') this.log('[capture] ▼', code, keyName ?? '(unmapped)', hidUsage ?? '(none)');
      else this.log('[capture] ▲', code, keyName ?? '(unmapped)');
    }
    this.deps.sink.onKey({ type, code, keyName, hidUsage, repeat });
  }

  private blur(): void {
    this.altHeld = false;
    this.altAlone = false;
    this.wanted = false;
    this.apply();
    this.deps.sink.onPause();
  }

  // ---- mouse -------------------------------------------------------------------------------------------

  private button(type: 'down' | 'up', e: PointerLike): void {
    e.preventDefault?.();
    const button = e.button ?? 0;
    if (type === 'up' && !this.captured) {
      this.requestCapture();
      return;
    }
    if (!this.captured || this.aiming) return;
    this.deps.sink.onButton({ type, button, keyName: keyNameOfButton(button)?.keyName ?? null });
  }

  private wheel(e: PointerLike): void {
    e.preventDefault?.();
    const deltaY = e.deltaY ?? 0;
    if (!this.captured || this.aiming || deltaY === 0) return;
    this.deps.sink.onWheel({ deltaY });
  }

  private browserMotion(): boolean {
    return this.captured && !this.aiming;
  }

  private rawUpdate(e: PointerLike): void {
    if (!this.browserMotion()) return;
    const start = this.now();
    this.lastRaw = start;
    this.lastPointer = start;
    const batch = e.getCoalescedEvents?.() ?? [];
    const samples = batch.length > 0 ? batch : [e];
    for (const sample of samples) this.motion(sample, 'pointerraw');
    this.sample('capture.pointerraw.batchSize', samples.length);
    this.sample('capture.pointerraw.ms', this.now() - start);
  }

  private pointerMove(e: PointerLike): void {
    if (!this.browserMotion()) return;
    const start = this.now();
    if (start - this.lastRaw < staleSourceMs) return;
    this.lastPointer = start;
    this.motion(e, 'pointermove');
    this.sample('capture.pointermove.batchSize', 1);
    this.sample('capture.pointermove.ms', this.now() - start);
  }

  private mouseMove(e: PointerLike): void {
    if (!this.browserMotion()) return;
    const now = this.now();
    if (now - this.lastRaw < staleSourceMs || now - this.lastPointer < staleSourceMs) return;
    this.motion(e, 'mousemove');
  }

  private nativeMotion(payload: unknown): void {
    if (!this.captured || !this.aiming) return;
    const p = payload as { dx?: unknown; dy?: unknown; samples?: unknown } | null;
    const dx = typeof p?.dx === 'number' ? p.dx : 0;
    const dy = typeof p?.dy === 'number' ? p.dy : 0;
    this.motion({ movementX: dx, movementY: dy }, 'rawinput');
    if (this.deps.perf) {
      this.deps.perf.count('capture.rawinput.aiming');
      if (typeof p?.samples === 'number') this.deps.perf.sample('capture.rawinput.batchSamples', p.samples);
    }
  }

  private nativeButton(payload: unknown): void {
    if (!this.captured || !this.aiming) return;
    const p = payload as { type?: unknown; button?: unknown } | null;
    if ((p?.type !== 'down' && p?.type !== 'up') || typeof p.button !== 'number') return;
    this.deps.sink.onButton({ type: p.type, button: p.button, keyName: keyNameOfButton(p.button)?.keyName ?? null });
  }

  // Told by the capture's flush, which may come before the start's answer.
  private nativeHold(payload: unknown): void {
    if (!this.captured && !this.wanted) return;
    const hold = (payload as { hold?: unknown } | null)?.hold;
    if (typeof hold === 'string' && captureHolds.includes(hold)) this.setHold(hold as CaptureHold);
  }

  private setHold(hold: CaptureHold | null): void {
    if (hold === this.hold) return;
    this.hold = hold;
    this.deps.onHoldChange?.(hold);
  }

  private nativeWheel(payload: unknown): void {
    if (!this.captured || !this.aiming) return;
    const deltaY = (payload as { deltaY?: unknown } | null)?.deltaY;
    if (typeof deltaY !== 'number' || deltaY === 0) return;
    this.deps.sink.onWheel({ deltaY });
  }

  private motion(sample: PointerLike, source: 'pointerraw' | 'pointermove' | 'mousemove' | 'rawinput'): void {
    const start = this.now();
    const dx = sample.movementX ?? 0;
    const dy = sample.movementY ?? 0;
    const r = this.rect;
    if (typeof sample.clientX === 'number' && typeof sample.clientY === 'number' && r && r.width > 0 && r.height > 0) {
      this.cursor = {
        x: clampPct(((sample.clientX - r.x) / r.width) * 100),
        y: clampPct(((sample.clientY - r.y) / r.height) * 100),
      };
    } else {
      const { width, height } = this.frame;
      if (width > 0) this.cursor.x = clampPct(this.cursor.x + (dx / width) * 100);
      if (height > 0) this.cursor.y = clampPct(this.cursor.y + (dy / height) * 100);
    }
    this.deps.sink.onMotion({ dx, dy, x: this.cursor.x, y: this.cursor.y });
    const perf = this.deps.perf;
    if (perf) {
      perf.count('capture.mousemove');
      perf.count(`capture.mousemove.${source}`);
      if (source !== 'rawinput') perf.count('capture.mousemove.native.state1');
      perf.sample('capture.mousemove.absDx', Math.abs(dx));
      perf.sample('capture.mousemove.absDy', Math.abs(dy));
      perf.sample('capture.mousemove.ms', this.now() - start);
    }
  }

  private sample(name: string, value: number): void {
    this.deps.perf?.sample(name, value);
  }

  private log(...parts: unknown[]): void {
    (this.deps.log ?? ((...p: unknown[]) => console.log(...p)))(...parts);
  }
}
