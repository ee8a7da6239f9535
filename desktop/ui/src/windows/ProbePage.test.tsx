// @vitest-environment jsdom
// The probe page's start button against a fake native side: a double click while the start is on its way starts once.
import { afterEach, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => import('../testing/fakeBridge'));

import { act } from 'react';
import { ProbePage } from './ProbePage';
import { callsOf, commands, resetBridge } from '../testing/fakeBridge';
import { quietConsole, rootOnNewHost, unmountRoots } from '../testing/host';

quietConsole('info', 'log', 'error', 'warn');

afterEach(() => {
  unmountRoots();
  resetBridge();
});

it('a second start while one is pending is ignored; after the answer a start goes out again', async () => {
  let answer: (value: unknown) => void = () => {};
  commands.set('native_probe_start', () => new Promise((resolve) => (answer = resolve)));
  commands.set('native_probe_stats', async () => null);
  const root = rootOnNewHost();
  await act(async () => root.render(<ProbePage />));
  const startButton = [...document.querySelectorAll('button')].find((b) => b.textContent?.includes('状态2'))!;
  await act(async () => {
    startButton.click();
    startButton.click();
  });
  expect(callsOf('native_probe_start')).toHaveLength(1);
  await act(async () => answer({ active: true, mode: 'state2' }));
  await act(async () => startButton.click());
  expect(callsOf('native_probe_start')).toHaveLength(2);
});
