import { describe, expect, it } from 'vitest';
import {
  countMotion,
  crosshair,
  eventsPerSecond,
  freshStats,
  heartbeatLine,
  physicalClip,
  soakReport,
} from './probeStats';

const motion = (seq: number, dx = 0, dy = 0, emitTsMs = 1000, samples = 1) => ({ seq, dx, dy, samples, emitTsMs });

describe('probe event counters', () => {
  it.each<[number[], number]>([
    [[1, 2, 5], 2],
    [[1, 2, 3], 0],
    [[4, 5], 0],
    [[1, 10, 11, 20], 16],
    [[3, 2, 4], 1],
  ])('sequence %j gives %i gaps', (seqs, gaps) => {
    const stats = freshStats();
    seqs.forEach((seq, i) => countMotion(stats, motion(seq), 1000, i * 10));
    expect(stats.gaps).toBe(gaps);
    expect(stats.received).toBe(seqs.length);
  });

  it('sums motion, travel and latency, and keeps only the last two seconds of arrivals', () => {
    const stats = freshStats();
    countMotion(stats, motion(1, 3, -4, 990, 2), 1000, 100);
    countMotion(stats, motion(2, -5, 2, 970, 3), 1000, 1500);
    countMotion(stats, motion(3, 1, 1, 995, 1), 1000, 2600);
    expect(stats).toMatchObject({ accDx: -1, accDy: -1, travelX: 9, travelY: 7, samples: 6, latSum: 45, latMax: 30 });
    expect(stats).toMatchObject({ lastDx: 1, lastDy: 1, winGapMax: 1400, recentTs: [1500, 2600] });
    expect(eventsPerSecond(stats)).toBe(1);
    expect(heartbeatLine(stats, { emitUsAvg: 12, emitUsMax: 40, achievedHz: 249.6, flushEmits: 3 })).toBe(
      '[probe hb] recv=3 jsLatMean=15 jsLatMax=30 gapMax=1400 emitUsAvg=12 emitUsMax=40 tickHz=250 emits=3',
    );
  });

  it.each<[number, number, { x: number; y: number }]>([
    [0, 0, { x: 170, y: 240 }],
    [100, -60, { x: 220, y: 210 }],
    [400, 0, { x: 30, y: 240 }],
    [-400, -500, { x: 310, y: 470 }],
    [-1020, 960, { x: 0, y: 240 }],
  ])('crosshair for motion (%i, %i) in a 340×480 frame', (accDx, accDy, at) => {
    expect(crosshair({ accDx, accDy }, 340, 480)).toEqual(at);
  });

  it('measures the clip in physical pixels and refuses a frame that was not laid out', () => {
    expect(physicalClip({ x: 10, y: 20, width: 340, height: 480 }, 1.5)).toEqual({
      x: 15,
      y: 30,
      width: 510,
      height: 720,
    });
    expect(physicalClip(null, 1)).toBeNull();
    expect(physicalClip({ x: 0, y: 0, width: 0, height: 0 }, 1)).toBeNull();
  });

  it('reports a soak from the copy taken at its start, and says when the native figures were missing', () => {
    const start = freshStats();
    countMotion(start, motion(1, 2, 2, 999), 1000, 0);
    const end = structuredClone(start);
    countMotion(end, motion(2, 4, -6, 997), 1000, 10);
    countMotion(end, motion(4, 0, 0, 995), 1000, 20);
    const lines = soakReport(start, 1, end, 3, {
      active: true,
      absSamplesDropped: 0,
      warps: 7,
      reclips: 1,
      emitErrors: 0,
      achievedHz: 249.94,
    });
    expect(lines).toHaveLength(7);
    expect(lines[0]).toBe('60s 内收到事件 2，序号缺口 1');
    expect(lines[2]).toBe('平均延迟 4.00 ms，峰值 5.0 ms');
    expect(lines[4]).toBe('Esc 次数 2，捕获仍在 是');
    expect(lines[6]).toBe('flush 实际频率 249.9 Hz');
    expect(soakReport(start, 0, end, 0, null)[5]).toBe('stats 获取失败');
  });
});
