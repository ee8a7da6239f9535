// Draws the engine's finger trails over the phone frame: per finger its last 18 points and a head, fading out in
// 220 ms after the finger lifts. Frames are drawn only while some trail is visible.

import type { Point } from '../calibration/geometry';
import type { FingerObserver } from './engineBridge';

export type TrailStyle = 'simple' | 'fancy';

export const trailPoints = 18;
export const trailFadeMs = 220;
const hue = 190;

interface Trail {
  points: Point[];
  active: boolean;
  fade: number;
}

/** What of a 2D canvas the painter draws with. */
export interface TrailContext {
  setTransform(a: number, b: number, c: number, d: number, e: number, f: number): void;
  clearRect(x: number, y: number, w: number, h: number): void;
  beginPath(): void;
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  arc(x: number, y: number, r: number, start: number, end: number): void;
  stroke(): void;
  fill(): void;
  strokeStyle: unknown;
  fillStyle: unknown;
  lineWidth: number;
  lineCap: string;
  lineJoin: string;
}

export interface TrailCanvas {
  width: number;
  height: number;
  style: { width: string; height: string };
  getContext(kind: '2d'): TrailContext | null;
}

export interface TrailFrames {
  request(callback: (now: number) => void): number;
  cancel(handle: number): void;
  now(): number;
  pixelRatio(): number;
}

const browserFrames: TrailFrames = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
  now: () => performance.now(),
  pixelRatio: () => window.devicePixelRatio || 1,
};

const hsla = (s: number, l: number, a: number) => `hsla(${hue}, ${s}%, ${l}%, ${a})`;
const clamp01 = (n: number) => Math.min(1, Math.max(0, n));

export class TrailPainter implements FingerObserver {
  private readonly trails = new Map<number, Trail>();
  private width = 0;
  private height = 0;
  private ratio = 1;
  private pending: number | null = null;
  private lastFrame = 0;

  constructor(
    private readonly canvas: TrailCanvas,
    private readonly style: TrailStyle,
    private readonly frames: TrailFrames = browserFrames,
  ) {}

  onDown(id: number, point: Point): void {
    this.trails.set(id, { points: [{ ...point }], active: true, fade: 1 });
    this.schedule();
  }

  onMove(id: number, point: Point): void {
    const trail = this.trails.get(id);
    if (!trail) return this.onDown(id, point);
    const last = trail.points[trail.points.length - 1];
    if (!last || last.x !== point.x || last.y !== point.y) {
      trail.points.push({ ...point });
      if (trail.points.length > trailPoints) trail.points.splice(0, trail.points.length - trailPoints);
    }
    this.schedule();
  }

  onUp(id: number): void {
    const trail = this.trails.get(id);
    if (trail) trail.active = false;
    this.schedule();
  }

  setFrame(width: number, height: number): void {
    this.width = width;
    this.height = height;
    this.ratio = this.frames.pixelRatio();
    this.canvas.width = Math.max(1, Math.round(width * this.ratio));
    this.canvas.height = Math.max(1, Math.round(height * this.ratio));
    this.canvas.style.width = `${width}px`;
    this.canvas.style.height = `${height}px`;
  }

  dispose(): void {
    if (this.pending !== null) this.frames.cancel(this.pending);
    this.pending = null;
    this.trails.clear();
  }

  /** The points of a finger's trail, oldest first (for tests and the page's own checks). */
  pointsOf(id: number): readonly Point[] | undefined {
    return this.trails.get(id)?.points;
  }

  private schedule(): void {
    if (this.pending !== null) return;
    this.lastFrame = this.frames.now();
    this.pending = this.frames.request((now) => this.frame(now));
  }

  private frame(now: number): void {
    this.pending = null;
    const dt = Math.max(0, now - this.lastFrame);
    this.lastFrame = now;
    const ctx = this.canvas.getContext('2d');
    if (ctx) {
      ctx.setTransform(this.ratio, 0, 0, this.ratio, 0, 0);
      ctx.clearRect(0, 0, this.width, this.height);
    }
    for (const [id, trail] of this.trails) {
      if (!trail.active) {
        trail.fade -= dt / trailFadeMs;
        if (trail.fade <= 0) {
          this.trails.delete(id);
          continue;
        }
      }
      if (ctx) this.draw(ctx, trail);
    }
    if (this.trails.size > 0) this.pending = this.frames.request((next) => this.frame(next));
  }

  private draw(ctx: TrailContext, trail: Trail): void {
    const fade = clamp01(trail.fade);
    const pts = trail.points.map((p) => [(p.x / 100) * this.width, (p.y / 100) * this.height] as const);
    const head = pts[pts.length - 1];
    if (!head) return;
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    // The head: a soft disc, a ring and, in the fancy style, a bright dot.
    const disc = (r: number, colour: string) => {
      ctx.beginPath();
      ctx.arc(head[0], head[1], r, 0, Math.PI * 2);
      ctx.fillStyle = colour;
      ctx.fill();
    };
    const ring = (r: number, colour: string) => {
      ctx.beginPath();
      ctx.arc(head[0], head[1], r, 0, Math.PI * 2);
      ctx.lineWidth = 2;
      ctx.strokeStyle = colour;
      ctx.stroke();
    };
    if (this.style === 'fancy') {
      for (let g = 1; g < pts.length; g++) {
        const p = g / (pts.length - 1);
        ctx.strokeStyle = hsla(90, 60, p * 0.55 * fade);
        ctx.lineWidth = 1.5 + 2.5 * p;
        ctx.beginPath();
        ctx.moveTo(pts[g - 1][0], pts[g - 1][1]);
        ctx.lineTo(pts[g][0], pts[g][1]);
        ctx.stroke();
      }
      disc(14, hsla(90, 60, 0.25 * fade));
      ring(8, hsla(95, 70, 0.95 * fade));
      disc(3, hsla(100, 85, 0.95 * fade));
      return;
    }
    if (pts.length > 1) {
      ctx.beginPath();
      ctx.moveTo(pts[0][0], pts[0][1]);
      for (const [x, y] of pts.slice(1)) ctx.lineTo(x, y);
      ctx.lineWidth = 2;
      ctx.strokeStyle = hsla(90, 62, 0.4 * fade);
      ctx.stroke();
    }
    disc(8, hsla(90, 62, 0.32 * fade));
    ring(5, hsla(95, 72, 0.9 * fade));
  }
}
