// The probe page's own counters of the motion events that reach it, and the figures it derives from them. Kept apart
// from the page so the arithmetic runs without a window.

export interface ProbeMotion {
  seq: number;
  dx: number;
  dy: number;
  samples: number;
  emitTsMs: number;
}

export interface EventStats {
  received: number;
  gaps: number;
  lastSeq: number;
  latSum: number;
  latMax: number;
  samples: number;
  travelX: number;
  travelY: number;
  accDx: number;
  accDy: number;
  lastDx: number;
  lastDy: number;
  recentTs: number[];
  winReceived: number;
  winLatSum: number;
  winLatMax: number;
  winGapMax: number;
  lastRecvTs: number;
}

export const recentWindowMs = 2000;

export const freshStats = (): EventStats => ({
  received: 0,
  gaps: 0,
  lastSeq: 0,
  latSum: 0,
  latMax: 0,
  samples: 0,
  travelX: 0,
  travelY: 0,
  accDx: 0,
  accDy: 0,
  lastDx: 0,
  lastDy: 0,
  recentTs: [],
  winReceived: 0,
  winLatSum: 0,
  winLatMax: 0,
  winGapMax: 0,
  lastRecvTs: 0,
});

const num = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

// Counts one event in place (the page keeps one record and redraws on its own beat). `wallMs` is the wall clock the
// native side stamped `emitTsMs` with, `monoMs` a monotonic clock for the arrival times.
export function countMotion(stats: EventStats, event: ProbeMotion, wallMs: number, monoMs: number): void {
  const seq = num(event.seq);
  const dx = num(event.dx);
  const dy = num(event.dy);
  stats.received += 1;
  if (stats.lastSeq > 0 && seq > stats.lastSeq + 1) stats.gaps += seq - stats.lastSeq - 1;
  stats.lastSeq = seq;
  const latency = wallMs - num(event.emitTsMs);
  stats.latSum += latency;
  stats.latMax = Math.max(stats.latMax, latency);
  stats.samples += num(event.samples);
  stats.travelX += Math.abs(dx);
  stats.travelY += Math.abs(dy);
  stats.accDx += dx;
  stats.accDy += dy;
  stats.lastDx = dx;
  stats.lastDy = dy;
  stats.recentTs.push(monoMs);
  const oldest = monoMs - recentWindowMs;
  let drop = 0;
  while (drop < stats.recentTs.length && stats.recentTs[drop] < oldest) drop += 1;
  if (drop > 0) stats.recentTs.splice(0, drop);
  stats.winReceived += 1;
  stats.winLatSum += latency;
  stats.winLatMax = Math.max(stats.winLatMax, latency);
  if (stats.lastRecvTs > 0) stats.winGapMax = Math.max(stats.winGapMax, monoMs - stats.lastRecvTs);
  stats.lastRecvTs = monoMs;
}

export function resetWindow(stats: EventStats): void {
  stats.winReceived = 0;
  stats.winLatSum = 0;
  stats.winLatMax = 0;
  stats.winGapMax = 0;
}

export const eventsPerSecond = (stats: EventStats) => stats.recentTs.length / (recentWindowMs / 1000);
export const meanLatency = (stats: EventStats) => (stats.received === 0 ? 0 : stats.latSum / stats.received);

// Positive remainder, so the crosshair wraps at every edge whichever way the mouse went.
const wrap = (value: number, size: number) => (size <= 0 ? 0 : ((value % size) + size) % size);

// Where the crosshair sits in the frame: half the raw motion from the centre, wrapping at the edges.
export function crosshair(stats: Pick<EventStats, 'accDx' | 'accDy'>, width: number, height: number) {
  return { x: wrap(width / 2 + stats.accDx * 0.5, width), y: wrap(height / 2 + stats.accDy * 0.5, height) };
}

export interface ClipRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The frame's rectangle in physical pixels, as the "state1" clip wants it.
export function physicalClip(frame: ClipRect | null, devicePixelRatio: number): ClipRect | null {
  if (!frame || frame.width <= 0 || frame.height <= 0) return null;
  const ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
  return { x: frame.x * ratio, y: frame.y * ratio, width: frame.width * ratio, height: frame.height * ratio };
}

// The heartbeat line of one 2-second window, with the native figures of the last statistics record.
export function heartbeatLine(stats: EventStats, native: Record<string, unknown> | null): string {
  const mean = stats.winReceived === 0 ? 0 : stats.winLatSum / stats.winReceived;
  return [
    '[probe hb]',
    `recv=${stats.winReceived}`,
    `jsLatMean=${mean.toFixed(0)}`,
    `jsLatMax=${stats.winLatMax.toFixed(0)}`,
    `gapMax=${stats.winGapMax.toFixed(0)}`,
    `emitUsAvg=${num(native?.emitUsAvg)}`,
    `emitUsMax=${num(native?.emitUsMax)}`,
    `tickHz=${num(native?.achievedHz).toFixed(0)}`,
    `emits=${num(native?.flushEmits)}`,
  ].join(' ');
}

// The soak test's report: what happened between the copy taken at its start and the end.
export function soakReport(
  start: EventStats,
  startEscapes: number,
  end: EventStats,
  endEscapes: number,
  native: Record<string, unknown> | null,
): string[] {
  const received = end.received - start.received;
  const latency = received === 0 ? 0 : (end.latSum - start.latSum) / received;
  return [
    `60s 内收到事件 ${received}，序号缺口 ${end.gaps - start.gaps}`,
    `原始样本 ${end.samples - start.samples}`,
    `平均延迟 ${latency.toFixed(2)} ms，峰值 ${end.latMax.toFixed(1)} ms`,
    `位移 |dx| ${end.travelX - start.travelX}，|dy| ${end.travelY - start.travelY}`,
    `Esc 次数 ${endEscapes - startEscapes}，捕获仍在 ${native?.active === true ? '是' : '否'}`,
    native
      ? `丢弃绝对样本 ${num(native.absSamplesDropped)}，warp ${num(native.warps)}，re-clip ${num(native.reclips)}，emit 错误 ${num(native.emitErrors)}`
      : 'stats 获取失败',
    `flush 实际频率 ${num(native?.achievedHz).toFixed(1)} Hz`,
  ];
}
