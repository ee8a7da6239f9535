// The probe window's page as a developer meets it: the real `tovix` shows its windows in Chromium under an X server
// of the test's own (a `chromium` ahead of the real one on PATH only adds a DevTools port, so the test can drive the
// pages). Ctrl+Alt+F9 opens the probe window; its raw-input capture counts the motion that xdotool makes, the page
// counts the same events without gaps, Escape is only counted, a released Right Alt stops the capture, and with
// count-only on the page receives nothing while the native counters grow.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { startTovix } from './lib/tovix.mjs';
import { startXvfb } from './lib/xvfb.mjs';
import { until as untilWithin } from './lib/until.mjs';
import { chromiumShim } from './lib/offline.mjs';

// Generous: a loaded machine starts Chromium slowly, and a passing run never waits this long.
const until = (what, probe, timeoutMs = 40000) => untilWithin(what, probe, timeoutMs);

describe('probe window page', () => {
  const run = {};
  before(async () => {
    run.root = mkdtempSync(join(tmpdir(), 'tovix-e2e-probe-'));
    const home = join(run.root, 'home');
    const bin = join(run.root, 'bin');
    mkdirSync(home);
    mkdirSync(bin);
    writeFileSync(join(bin, 'chromium'), chromiumShim('--remote-debugging-port=0'));
    chmodSync(join(bin, 'chromium'), 0o755);
    const profile = join(home, 'roaming', 'com.wexlo.tovix', 'browser', 'profile');
    run.xvfb = await startXvfb();
    run.xdotool = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: run.xvfb.display } });
    run.tovix = await startTovix(undefined, {
      host: 'browser',
      home,
      env: { DISPLAY: run.xvfb.display, PATH: `${bin}:${process.env.PATH}` },
    });
    const port = await until('the browser writes its DevTools port', () => {
      try {
        return readFileSync(join(profile, 'DevToolsActivePort'), 'utf8').split('\n')[0];
      } catch {
        return null;
      }
    });
    run.browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
    const pageOf = (label) =>
      until(`the ${label} page`, () =>
        run.browser
          .contexts()
          .flatMap((c) => c.pages())
          .find((p) => p.url().includes(`label=${label}`)),
      );
    const main = await pageOf('main');
    await main.getByTestId('titlebar').waitFor();
    // The shortcut is offered only when the key is set at boot.
    await main.evaluate(() => localStorage.setItem('tovix.probe', '1'));
    await main.reload();
    await main.getByTestId('titlebar').waitFor();
    await main.keyboard.press('Control+Alt+F9');
    run.page = await pageOf('native-probe');
    await run.page.getByTestId('probe-page').waitFor();
  });
  after(async () => {
    await run.browser?.close().catch(() => {});
    await run.tovix?.stop();
    await run.xvfb?.stop();
    if (run.root) rmSync(run.root, { recursive: true, force: true, maxRetries: 5 });
  });

  const figure = (name) => run.page.locator(`[data-probe="${name}"]`).innerText();
  const move = (times, dx, dy) => {
    for (let i = 0; i < times; i += 1) run.xdotool('mousemove_relative', '--', String(dx), String(dy));
  };

  it('counts the captured motion on both sides, counts Escape without stopping, and stops on Right Alt', async () => {
    const { page } = run;
    await page.getByRole('button', { name: /状态2/ }).click();
    await until('the capture active', async () => (await figure('active')) === 'true');
    assert.equal(await figure('mode'), 'state2');
    move(20, 5, 3);
    // Motion that reaches the flush within one tick goes out as one event: a busy machine may sum some of the
    // twenty moves, so the travel is what must arrive whole, and the two sides must agree on the emissions.
    await until('all the motion on the page', async () => (await figure('travel')) === '|dx| 100 |dy| 60');
    assert.equal(await figure('gaps'), '0');
    await until('every raw record counted natively', async () => (await figure('relSamples')) === '20');
    const events = await figure('events');
    assert.ok(Number(events) >= 1 && Number(events) <= 20, `events ${events}`);
    await until('the native side counted the same emissions', async () => (await figure('flushEmits')) === events);

    run.xdotool('key', 'Escape');
    await until('Escape counted', async () => (await figure('count')) === '1');
    assert.equal(await figure('active'), 'true', 'Escape never stops the capture');

    run.xdotool('key', 'Alt_R');
    await until('the capture stopped', async () => (await figure('active')) === 'false');
    assert.equal(await figure('mode'), 'off');
  });

  it('with count-only on, the native counters grow and the page receives nothing', async () => {
    const { page } = run;
    await page.getByRole('checkbox').check();
    await page.getByRole('button', { name: /状态2/ }).click();
    await until('the capture active', async () => (await figure('active')) === 'true');
    move(10, -4, 2);
    await until('the native samples', async () => Number(await figure('relSamples')) >= 10);
    assert.equal(await figure('events'), '0');
    assert.equal(await figure('flushEmits'), '0');
    run.xdotool('key', 'Alt_R');
    await until('the capture stopped', async () => (await figure('active')) === 'false');
  });
});
