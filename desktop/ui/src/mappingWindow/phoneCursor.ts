// The cursor shown on the phone while the mouse drives the pad: a hovering pen (hidden again after half a second
// without motion, and while a finger touches) or the companion app's cursor. At most one report goes every 8 ms;
// a position that comes sooner waits for the gap and is sent then if the cursor should still show.

import { buildPenHoverReport } from '../hid/reports';

export type CursorKind = 'pen' | 'app';

export interface CursorTimers {
  now(): number;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface CursorLink {
  send(x: number, y: number, tapFlash: boolean): Promise<unknown>;
  hide(): Promise<unknown>;
}

export interface PhoneCursorDeps {
  timers: CursorTimers;
  engine: { setPenShown(shown: boolean, x?: number, y?: number): void; isAimingActive(): boolean };
  writePen(report: number[]): void;
  cursorLink: CursorLink;
  /** The kind the profile asks for, or null for none. */
  kind(): CursorKind | null;
  /** Whether the cursor should show now. */
  wanted(): boolean;
  /** The cursor's point in HID units, as the kind's receiver takes it. */
  units(kind: CursorKind): [number, number];
}

const reportGapMs = 8;
const penIdleMs = 500;

export class PhoneCursor {
  private shownKind: CursorKind | null = null;
  private shownX = -1;
  private shownY = -1;
  private lastReport = Number.NEGATIVE_INFINITY;
  private pending: unknown = null;
  private penIdle: unknown = null;
  private touching = false;

  constructor(private readonly deps: PhoneCursorDeps) {}

  /** The kind on the phone now, or null. */
  get shown(): CursorKind | null {
    return this.shownKind;
  }

  refresh(): void {
    if (this.deps.wanted()) this.show();
    else this.hide();
  }

  /** A finger on the phone hides the pen, whose hover would take the touch's place. */
  touchActive(active: boolean): void {
    this.touching = active;
    if (active) {
      if (this.shownKind === 'pen') this.hide();
    } else this.refresh();
  }

  hide(): void {
    this.clearTimer('pending');
    this.clearTimer('penIdle');
    const kind = this.shownKind;
    if (kind === null) return;
    this.shownKind = null;
    this.shownX = -1;
    this.shownY = -1;
    if (kind === 'pen') {
      const [x, y] = this.deps.units('pen');
      this.deps.writePen(buildPenHoverReport(false, x, y));
      this.deps.engine.setPenShown(false);
    } else {
      // A link that is down shows it in the window's header; the cursor comes back with the next motion.
      this.deps.cursorLink.hide().catch(() => {});
    }
  }

  private show(): void {
    const { timers, engine } = this.deps;
    const kind = this.deps.kind();
    if (!kind || (kind === 'pen' && this.touching)) return;
    const [x, y] = this.deps.units(kind);
    if (this.shownKind === kind && this.shownX === x && this.shownY === y) return;
    const now = timers.now();
    const since = now - this.lastReport;
    if (since < reportGapMs) {
      if (this.pending === null)
        this.pending = timers.setTimeout(() => {
          this.pending = null;
          if (this.deps.wanted()) this.show();
        }, reportGapMs - since);
      return;
    }
    this.shownKind = kind;
    this.shownX = x;
    this.shownY = y;
    this.lastReport = now;
    if (kind === 'pen') {
      this.deps.writePen(buildPenHoverReport(true, x, y));
      engine.setPenShown(true, x, y);
      this.clearTimer('penIdle');
      if (!engine.isAimingActive())
        this.penIdle = timers.setTimeout(() => {
          this.penIdle = null;
          if (this.shownKind === 'pen' && !this.touching) this.hide();
        }, penIdleMs);
    } else {
      // A lost position is followed by the next motion's; a link that is down shows it in the window's header.
      this.deps.cursorLink.send(x, y, false).catch(() => {});
    }
  }

  private clearTimer(which: 'pending' | 'penIdle'): void {
    const handle = this[which];
    if (handle !== null) this.deps.timers.clearTimeout(handle);
    this[which] = null;
  }
}
