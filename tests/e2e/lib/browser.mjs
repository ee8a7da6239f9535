// Debian's Chromium, headless, through playwright-core, with a fresh profile folder per launch.

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, chromiumScratch } from '../shell/fixture.mjs';
import { OFFLINE_RUN, startResolverTrap } from './offline.mjs';

// `device` members (viewport, isMobile, hasTouch, deviceScaleFactor) replace the desktop window's. A given
// `profile` folder is the caller's and stays after the close, for a test that opens the page again in it.
// With E2E_HEADED set (and an X server in DISPLAY, e.g. under xvfb-run) the windows are real ones, for screenshots
// taken as a person would see them. The browser shows the program's pages as its window would, so it runs behind the
// same resolver trap as the program (offline.mjs).
export async function launchBrowser({ locale = 'en-US', profile: givenProfile, ...device } = {}) {
  const profile = givenProfile ?? mkdtempSync(join(tmpdir(), 'tovix-e2e-chromium-'));
  const headed = Boolean(process.env.E2E_HEADED && process.env.DISPLAY);
  const scratch = chromiumScratch();
  const trap = await startResolverTrap("the test's Chromium");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: OFFLINE_RUN,
    env: { ...scratch.env, E2E_PROGRAM: '/usr/bin/chromium', E2E_RESOLV_CONF: trap.resolvConf },
    headless: !headed,
    args: [...CHROMIUM_ARGS.filter((arg) => !headed || arg !== '--headless'), `--lang=${locale}`],
    locale,
    viewport: { width: 1280, height: 820 },
    ...device,
  });
  return {
    context,
    close: async () => {
      await context.close();
      trap.close();
      if (!givenProfile) rmSync(profile, { recursive: true, force: true });
      scratch.remove();
    },
  };
}
