// The default window host as a person meets it: the real `tovix` shows its main window in Chromium under an X server
// of the test's own, its page given over the browser's DevTools pipe. What the page stores survives a restart (one
// profile in the data folder, the same origin), no warning bar covers the window, the browser's own noise stays out of the program's standard error, and every way
// of ending (Ctrl+C, the window's ✕) leaves nothing behind and no browser running.
//
// The browser is the real one; a `chromium` ahead of it on PATH only adds a DevTools port so that the test can
// drive the page.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { startTovix } from './lib/tovix.mjs';
import { startXvfb } from './lib/xvfb.mjs';
import { texts } from './lib/texts.mjs';
import { until as untilWithin } from './lib/until.mjs';
import { chromiumShim } from './lib/offline.mjs';

const en = texts('en');
const zh = texts('zh-Hans');

// Generous: a loaded two-core machine starts Chromium slowly, and a passing run never waits this long.
const until = (what, probe, timeoutMs = 40000) => untilWithin(what, probe, timeoutMs);

// Command lines of the running browser processes that use `profile`.
function browsersOn(profile) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    let line;
    try {
      line = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
    } catch {
      continue;
    }
    if (line.includes(`--user-data-dir=${profile}`)) found.push(`${pid}: ${line.join(' ')}`);
  }
  return found;
}

describe('browser window host under X', () => {
  const run = {};
  before(async () => {
    run.root = mkdtempSync(join(tmpdir(), 'tovix-e2e-window-'));
    run.home = join(run.root, 'home');
    run.tmp = join(run.root, 'tmp');
    run.bin = join(run.root, 'bin');
    for (const dir of [run.home, run.tmp, run.bin]) mkdirSync(dir);
    writeFileSync(join(run.bin, 'chromium'), chromiumShim('--remote-debugging-port=0'));
    chmodSync(join(run.bin, 'chromium'), 0o755);
    run.browserDir = join(run.home, 'roaming', 'com.wexlo.tovix', 'browser');
    run.profile = join(run.browserDir, 'profile');
    run.xvfb = await startXvfb();
  });
  after(async () => {
    await run.tovix?.stop('SIGKILL');
    await run.xvfb?.stop();
    rmSync(run.root, { recursive: true, force: true });
  });

  // Ends the program of an earlier launch (one whose test failed midway) and any browser it left on the profile,
  // so that the next launch starts a browser of its own.
  async function endEarlierRun() {
    await run.tovix?.stop('SIGTERM');
    for (const line of browsersOn(run.profile)) {
      try {
        process.kill(Number(line.split(':')[0]), 'SIGKILL');
      } catch {
        // gone meanwhile
      }
    }
    await until('no browser left on the profile', () => browsersOn(run.profile).length === 0, 5000);
  }

  // Starts the program and connects to its main window's page.
  async function launch() {
    await endEarlierRun();
    rmSync(join(run.profile, 'DevToolsActivePort'), { force: true });
    run.tovix = await startTovix(undefined, {
      host: 'browser',
      home: run.home,
      env: {
        DISPLAY: run.xvfb.display,
        PATH: `${run.bin}:${process.env.PATH}`,
        TMPDIR: run.tmp,
        NO_COLOR: '1',
        SPDLOG_LEVEL: 'info,tovix_shell::browser=debug',
      },
    });
    let browser = null;
    try {
      const port = await until('the browser writes its DevTools port', () => {
        try {
          return readFileSync(join(run.profile, 'DevToolsActivePort'), 'utf8').split('\n')[0];
        } catch {
          return null;
        }
      });
      browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
      const page = await until('the main page opens', () =>
        browser
          .contexts()
          .flatMap((context) => context.pages())
          .find((p) => p.url().includes('label=main')),
      );
      await page.getByTestId('titlebar').waitFor({ timeout: 40000 });
      await page.waitForFunction(() => !document.getElementById('tovix-splash'), null, { timeout: 40000 });
      return { browser, page, origin: new URL(page.url()).origin };
    } catch (error) {
      // The message carries what the program and the browser said; the run ends here, not at the test's limit.
      const pages = browser
        ? browser
            .contexts()
            .flatMap((context) => context.pages())
            .map((p) => p.url())
            .join(', ')
        : 'no DevTools connection';
      const said = `pages: ${pages}\n${run.tovix.report()}`;
      await browser?.close().catch(() => {});
      await endEarlierRun();
      throw new Error(`${error.message}\n${said}`, { cause: error });
    }
  }

  // The program ended on its own or by `signal`, with code 0, and left nothing behind.
  async function assertCleanEnd(signal) {
    const exit = await run.tovix.stop(signal);
    assert.deepEqual(exit, { code: 0, signal: null }, run.tovix.stderr());
    await until('the browser ends with the program', () => browsersOn(run.profile).length === 0, 5000).catch(() => {
      assert.deepEqual(browsersOn(run.profile), [], 'browser processes left running');
    });
    assert.deepEqual(readdirSync(run.tmp), [], 'left in the temporary folder');
    assert.deepEqual(readdirSync(run.browserDir).sort(), ['port', 'profile'], 'left beside the profile');
    // Chromium's own messages went to the debug log, none to our standard error.
    const stderr = run.tovix.stderr();
    assert.doesNotMatch(stderr, /\[\d+:\d+:\d+\/\d+\.\d+:(ERROR|WARNING|INFO|VERBOSE)/, stderr);
    assert.doesNotMatch(stderr, /chromium|dbus/i, stderr);
    assert.match(run.tovix.log(), /DEBUG tovix_shell::browser: started chromium/);
  }

  it('keeps language and accent over a restart, shows no warning bar, and ends cleanly by Ctrl+C and by ✕', async () => {
    const first = await launch();
    let { page } = first;
    // A bar across the top of the window takes its height from the page.
    const bar = await page.evaluate(() => window.outerHeight - window.innerHeight);
    assert.ok(bar < 20, `${bar} px of the window are not the page's`);
    // The window got its page over the browser's DevTools pipe: the token is on no browser's command line and in
    // no launch page, and the blank address it waited on left no history entry (which would keep the page from
    // closing its own window).
    const token = new URL(page.url()).hash.replace('#token=', '');
    assert.match(token, /^[0-9a-f]{64}$/);
    for (const line of browsersOn(run.profile)) assert.ok(!line.includes(token), line);
    assert.deepEqual(
      readdirSync(run.browserDir).filter((name) => name.startsWith('launch-')),
      [],
    );
    assert.equal(await page.evaluate(() => history.length), 1);

    await page.getByTitle(en.get('titlebar:settings')).click();
    await page.getByRole('button', { name: '中' }).click();
    await page.getByTitle(zh.get('settings:accents.amber')).click();
    await page.keyboard.press('Escape');
    await page.getByText(zh.get('home:title')).waitFor();
    const accent = await page.evaluate(() => document.documentElement.style.getPropertyValue('--accent'));
    assert.notEqual(accent, '#10B981');
    await assertCleanEnd('SIGINT');
    assert.ok(existsSync(run.profile), 'the profile stays for the next launch');

    const second = await launch();
    page = second.page;
    assert.equal(second.origin, first.origin, 'the page keeps its origin');
    await page.getByText(zh.get('home:title')).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('tovix.language')), 'zh-Hans');
    assert.equal(await page.evaluate(() => localStorage.getItem('tovix.accent')), 'amber');
    assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--accent')), accent);

    await page.getByTitle(zh.get('titlebar:window.close')).click();
    await assertCleanEnd(null);
  });

  // The browser already runs when the mapping window opens, so the size on that window's command line counts for
  // nothing: the window must still get the inner size it was opened with, centred on the screen (1600 × 1000), and
  // no more than the screen when more is asked for.
  it('opens the mapping window at its asked inner size, centred, and within the screen', async () => {
    const { browser, page } = await launch();
    // The main page's own socket carries the commands, as the editor's would.
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const send = WebSocket.prototype.send;
          WebSocket.prototype.send = function (data) {
            window.__ipc = this;
            WebSocket.prototype.send = send;
            resolve();
            return send.call(this, data);
          };
          window.dispatchEvent(new Event('resize'));
        }),
    );
    const command = (id, cmd, args) =>
      page.evaluate((message) => window.__ipc.send(JSON.stringify(message)), { id, cmd, args });
    const mappingPage = () =>
      browser
        .contexts()
        .flatMap((context) => context.pages())
        .find((p) => p.url().includes('label=mapping') && !p.isClosed());
    const geometry = (p) =>
      p.evaluate(() => ({
        inner: [window.innerWidth, window.innerHeight],
        outer: [window.outerWidth, window.outerHeight],
        at: [window.screenX, window.screenY],
      }));

    for (const [width, height, expected] of [
      [
        504,
        864,
        (g) => ({ inner: [504, 864], at: [Math.round((1600 - g.outer[0]) / 2), Math.round((1000 - g.outer[1]) / 2)] }),
      ],
      [
        1716,
        800,
        (g) => ({ inner: [1600 - (g.outer[0] - g.inner[0]), 800], at: [0, Math.round((1000 - g.outer[1]) / 2)] }),
      ],
    ]) {
      await command(900001 + width, 'mapping_window_open', { args: { width, height } });
      const mapping = await until('the mapping window opens', mappingPage);
      let last = null;
      await until(
        `the mapping window is ${width} × ${height}, centred`,
        async () => {
          last = await geometry(mapping).catch(() => null);
          if (!last) return false;
          const want = expected(last);
          return JSON.stringify({ inner: last.inner, at: last.at }) === JSON.stringify(want);
        },
        15000,
      ).catch(() => assert.fail(`mapping window geometry ${JSON.stringify(last)}`));
      await command(900100 + width, 'mapping_window_close', {});
      await until('the mapping window closes', () => !mappingPage());
    }
    await browser.close().catch(() => {});
    await run.tovix.stop('SIGINT');
  });

  // Closed from outside the page (the window manager, the browser's own keys) while the page holds its unload back,
  // the browser would ask in its own words; the program sets that question aside and hands the close to the page,
  // which asks in the navigation's words when the editor holds unsaved edits and otherwise closes at once.
  it('hands a close the browser held back to the page, which closes a window without unsaved edits at once', async () => {
    const { page } = await launch();
    const browserAsked = [];
    // The test's own DevTools connection sees the browser's question too; it leaves it for the program.
    page.on('dialog', (dialog) => browserAsked.push(dialog.type()));
    await page.evaluate(() => {
      // Held back once, as a page with unsaved edits holds it; its question needs a gesture on the page first.
      window.addEventListener(
        'beforeunload',
        (event) => {
          event.preventDefault();
          event.returnValue = '';
        },
        { once: true },
      );
    });
    await page.getByTestId('titlebar').click({ position: { x: 300, y: 10 } });
    await page.close({ runBeforeUnload: true });
    const ended = await Promise.race([
      run.tovix.exited.then(() => true),
      new Promise((resolve) => setTimeout(resolve, 20000, false)),
    ]);
    assert.ok(ended, `the program did not end with its window\n${run.tovix.report()}`);
    assert.deepEqual(browserAsked, ['beforeunload']);
    assert.match(run.tovix.log(), /window main closed/);
    await assertCleanEnd(null);
  });
});
