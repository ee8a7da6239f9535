// @vitest-environment jsdom
// The probe page's soak button while a soak runs: "soak 进行中 " and the seconds left, nothing after them.
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', () => import('../../testing/fakeBridge'));

import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { commands, resetBridge } from '../../testing/fakeBridge';
import { ProbePage } from '../ProbePage';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  vi.useRealTimers();
  resetBridge();
});

describe('probe soak button', () => {
  it('counts down the seconds left without a unit', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    commands.set('native_probe_stats', () => ({ mode: 'off', active: false }));
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => root.render(<ProbePage />));
    const soak = () => [...host.querySelectorAll('button')].find((b) => b.textContent?.includes('soak'))!;
    expect(soak().textContent).toBe('60s soak 测试');
    await act(async () => soak().click());
    expect(soak().textContent).toBe('soak 进行中 60');
    await act(async () => void vi.advanceTimersByTime(1500));
    expect(soak().textContent).toBe('soak 进行中 59');
    await act(async () => root.unmount());
    host.remove();
  });
});
