// The runtime perf sampler: counters and duration samples of the page's hot calls, flushed once a second as one
// JSON line to the native perf log while the diagnostics switch is on. Off, it costs one storage read per call.

import { readRuntimePerfLog } from './storage';

interface Metric {
  count: number;
  total: number;
  max: number;
}

export interface PerfSamplerDeps {
  enabled: () => boolean;
  // Writes one line; resolves to the path of the log file.
  send: (line: string) => Promise<unknown>;
  now: () => number;
  isoNow: () => string;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
  log: (message: string, detail?: unknown) => void;
}

const round3 = (value: number) => Math.round(value * 1000) / 1000;

export class PerfSampler {
  private readonly deps: PerfSamplerDeps;
  private metrics = new Map<string, Metric>();
  private timer: unknown = null;
  private flushing = false;
  private pathReported = false;

  constructor(deps: PerfSamplerDeps) {
    this.deps = deps;
  }

  /** Whether metrics are being kept: lets a hot path skip preparing several of them at once. */
  active(): boolean {
    return this.deps.enabled();
  }

  count(name: string, by = 1): void {
    const metric = this.metric(name);
    if (metric) metric.count += by;
  }

  sample(name: string, ms: number): void {
    const metric = this.metric(name);
    if (!metric) return;
    metric.count += 1;
    metric.total += ms;
    metric.max = Math.max(metric.max, ms);
  }

  sampleSince(name: string, start: number): void {
    this.sample(name, this.deps.now() - start);
  }

  time<T>(name: string, promise: Promise<T>): Promise<T> {
    if (!this.deps.enabled()) {
      this.stop();
      return promise;
    }
    const start = this.deps.now();
    const settle = () => this.sampleSince(name, start);
    promise.then(settle, settle);
    return promise;
  }

  // One tick of the flush timer.
  async flush(): Promise<void> {
    if (!this.deps.enabled()) return this.stop();
    if (this.flushing) return;
    if (this.metrics.size === 0) return this.stopTimer();
    const taken = [...this.metrics.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    this.metrics = new Map();
    const metrics = Object.fromEntries(
      taken.map(([name, m]) => [
        name,
        {
          count: m.count,
          total: round3(m.total),
          avg: m.count === 0 ? 0 : round3(m.total / m.count),
          max: round3(m.max),
        },
      ]),
    );
    const line = JSON.stringify({ kind: 'runtime-perf', ts: this.deps.isoNow(), metrics });
    this.flushing = true;
    try {
      const path = await this.deps.send(line);
      if (!this.pathReported) {
        this.pathReported = true;
        this.deps.log('[runtime-perf] logging to', path);
      }
    } catch (error) {
      this.deps.log('[runtime-perf] write failed', error);
    } finally {
      this.flushing = false;
    }
  }

  private metric(name: string): Metric | null {
    if (!this.deps.enabled()) {
      this.stop();
      return null;
    }
    let metric = this.metrics.get(name);
    if (!metric) {
      metric = { count: 0, total: 0, max: 0 };
      this.metrics.set(name, metric);
    }
    if (this.timer === null) this.timer = this.deps.setInterval(() => void this.flush(), 1000);
    return metric;
  }

  private stopTimer(): void {
    if (this.timer !== null) this.deps.clearInterval(this.timer);
    this.timer = null;
  }

  private stop(): void {
    this.stopTimer();
    this.metrics.clear();
  }
}

export function pagePerfSampler(send: (line: string) => Promise<unknown>): PerfSampler {
  return new PerfSampler({
    enabled: readRuntimePerfLog,
    send,
    now: () => performance.now(),
    isoNow: () => new Date().toISOString(),
    setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
    clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
    log: (message, detail) => console.info(message, detail),
  });
}
