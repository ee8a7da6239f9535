import { describe, expect, it, vi } from 'vitest';
import { PerfSampler, type PerfSamplerDeps } from './perf';

function harness(send: PerfSamplerDeps['send'] = () => Promise.resolve('/logs/runtime-perf.log')) {
  const state = { on: true, now: 0, timers: 0, cleared: 0, logs: [] as unknown[][] };
  const deps: PerfSamplerDeps = {
    enabled: () => state.on,
    send: vi.fn(send),
    now: () => state.now,
    isoNow: () => '2026-01-02T03:04:05.000Z',
    setInterval: () => ++state.timers,
    clearInterval: () => void state.cleared++,
    log: (...args) => void state.logs.push(args),
  };
  return { sampler: new PerfSampler(deps), deps, state };
}

describe('runtime perf sampler', () => {
  it('flushes every metric, sorted by name, rounded to three decimals, as one line', async () => {
    const { sampler, deps, state } = harness();
    sampler.count('z.count');
    sampler.count('z.count', 4);
    sampler.sample('a.ms', 1.23456);
    sampler.sample('a.ms', 2);
    state.now = 10;
    sampler.sampleSince('m.ms', 7.5);
    expect(state.timers).toBe(1);
    await sampler.flush();
    expect(deps.send).toHaveBeenCalledTimes(1);
    const line = (deps.send as ReturnType<typeof vi.fn>).mock.calls[0][0] as string;
    expect(line).toBe(
      JSON.stringify({
        kind: 'runtime-perf',
        ts: '2026-01-02T03:04:05.000Z',
        metrics: {
          'a.ms': { count: 2, total: 3.235, avg: 1.617, max: 2 },
          'm.ms': { count: 1, total: 2.5, avg: 2.5, max: 2.5 },
          'z.count': { count: 5, total: 0, avg: 0, max: 0 },
        },
      }),
    );
    expect(state.logs).toEqual([['[runtime-perf] logging to', '/logs/runtime-perf.log']]);
    await sampler.flush();
    expect(deps.send).toHaveBeenCalledTimes(1);
  });

  it('times a promise whether it succeeds or fails', async () => {
    const { sampler, deps, state } = harness();
    const ok = sampler.time('ok.ms', Promise.resolve(1));
    const failing = sampler.time('fail.ms', Promise.reject(new Error('x')));
    state.now = 4;
    await ok;
    await failing.catch(() => {});
    await sampler.flush();
    const metrics = JSON.parse((deps.send as ReturnType<typeof vi.fn>).mock.calls[0][0]).metrics;
    expect(metrics['ok.ms']).toEqual({ count: 1, total: 4, avg: 4, max: 4 });
    expect(metrics['fail.ms'].count).toBe(1);
  });

  it('is active exactly while the switch is on', () => {
    const { sampler, state } = harness();
    expect(sampler.active()).toBe(true);
    state.on = false;
    expect(sampler.active()).toBe(false);
  });

  it('switched off, a call stops the timer and forgets every metric', async () => {
    const { sampler, deps, state } = harness();
    sampler.count('a');
    state.on = false;
    sampler.count('b');
    expect(state.cleared).toBe(1);
    state.on = true;
    await sampler.flush();
    expect(deps.send).not.toHaveBeenCalled();
  });

  it('drops the metrics of a failed write and reports the path once it works', async () => {
    let fail = true;
    const { sampler, deps, state } = harness(() => (fail ? Promise.reject(new Error('disk')) : Promise.resolve('/p')));
    sampler.count('a');
    await sampler.flush();
    expect(state.logs[0][0]).toBe('[runtime-perf] write failed');
    fail = false;
    sampler.count('b');
    await sampler.flush();
    await sampler.flush();
    const lines = (deps.send as ReturnType<typeof vi.fn>).mock.calls.map((c) => Object.keys(JSON.parse(c[0]).metrics));
    expect(lines).toEqual([['a'], ['b']]);
    expect(state.logs.filter((l) => l[0] === '[runtime-perf] logging to')).toHaveLength(1);
  });

  it('skips a tick while a write is still in flight', async () => {
    let finish: ((value: unknown) => void) | null = null;
    const { sampler, deps } = harness(() =>
      finish === null ? new Promise((resolve) => (finish = resolve)) : Promise.resolve('/p'),
    );
    sampler.count('a');
    const first = sampler.flush();
    sampler.count('b');
    await sampler.flush();
    expect(deps.send).toHaveBeenCalledTimes(1);
    finish!('/p');
    await first;
    await sampler.flush();
    expect(deps.send).toHaveBeenCalledTimes(2);
  });
});
