// The real `tovix` as a person runs it: its windows in Chromium (the "browser" window host) under an X server of
// the test's own, the emulated phone on umockdev's bus, and the test attached to that Chromium over DevTools.

import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { startPhone } from './phone.mjs';
import { startTovix } from './tovix.mjs';
import { until } from './until.mjs';
import { startXvfb } from './xvfb.mjs';
import { chromiumShim } from './offline.mjs';

// Generous: a loaded machine starts Chromium slowly, and a passing run never waits this long.
const defaultStartupMs = 30000;

// `env` adds to the program's environment (the cloud's address, for one); `startupMs` bounds each wait of the
// start. Resolves with the X server, the phone, the program, the browser, the main page, `pages()` (every open
// page) and `stop()`.
export async function startDesktopOnPhone({ env = {}, startupMs = defaultStartupMs } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'tovix-e2e-desktop-'));
  const home = join(root, 'home');
  const bin = join(root, 'bin');
  for (const dir of [home, bin]) mkdirSync(dir);
  // The browser the program starts: the real one, off umockdev's bus, with a DevTools port for the test.
  writeFileSync(
    join(bin, 'chromium'),
    chromiumShim('--remote-debugging-port=0').replace('\n', '\nunset LD_PRELOAD UMOCKDEV_DIR\n'),
  );
  chmodSync(join(bin, 'chromium'), 0o755);
  const desktop = { root, home };
  desktop.stop = async () => {
    // A browser that no longer answers over DevTools must not hold the clean-up: the program ends it anyway.
    await Promise.race([desktop.browser?.close().catch(() => {}), new Promise((resolve) => setTimeout(resolve, 5000))]);
    await desktop.tovix?.stop('SIGTERM');
    await desktop.phone?.stop();
    await desktop.xvfb?.stop();
    rmSync(root, { recursive: true, force: true, maxRetries: 5 });
  };
  try {
    desktop.xvfb = await startXvfb();
    desktop.phone = startPhone();
    const bus = await desktop.phone.ready;
    desktop.tovix = await startTovix(undefined, {
      host: 'browser',
      home,
      env: {
        DISPLAY: desktop.xvfb.display,
        PATH: `${bin}:${process.env.PATH}`,
        LD_PRELOAD: bus.preload,
        UMOCKDEV_DIR: bus.umockdevDir,
        // The browser's own output goes to the program's log, for the message of a failed start.
        SPDLOG_LEVEL: 'info,tovix_shell::browser=debug',
        ...env,
      },
    });
    const profileDir = join(home, 'roaming', 'com.wexlo.tovix', 'browser', 'profile');
    const port = await until(
      'the browser writes its DevTools port',
      () => {
        try {
          return readFileSync(join(profileDir, 'DevToolsActivePort'), 'utf8').split('\n')[0];
        } catch {
          return null;
        }
      },
      startupMs,
      20,
    );
    desktop.browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
    desktop.pages = () => desktop.browser.contexts().flatMap((c) => c.pages());
    desktop.main = await until(
      'the main page opens',
      () => desktop.pages().find((p) => p.url().includes('label=main')),
      startupMs,
      20,
    );
    await desktop.main.getByTestId('titlebar').waitFor({ timeout: startupMs });
  } catch (error) {
    // Everything started so far ends here, or its processes would keep the test running to its limit; the
    // message carries what the program and the browser said.
    const pages = desktop.browser
      ? desktop
          .pages()
          .map((p) => p.url())
          .join(', ')
      : 'no DevTools connection';
    const said = `pages: ${pages}\n${desktop.tovix?.report() ?? ''}`;
    await desktop.stop();
    throw new Error(`${error.message}\n${said}`, { cause: error });
  }
  return desktop;
}
