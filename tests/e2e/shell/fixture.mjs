// Starts the shell fixture program with the `none` window host and headless Chromium, and reads the fixture's
// stdout JSON lines (window URLs and hook calls) as they come.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { homeEnv } from '../lib/home.mjs';
import { onJsonLines } from '../lib/jsonLines.mjs';
import { NO_NAME_LOOKUPS } from '../lib/offline.mjs';

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  NO_NAME_LOOKUPS,
];

// A temporary folder of Chromium's own (TMPDIR in its environment), removed after the close: a browser that is
// ended before it tidies up leaves its org.chromium.Chromium.* folders there rather than in the shared /tmp. Its
// home is a folder in there too, so that what it keeps of the user's (the NSS database, caches) is not written into
// the real home.
export function chromiumScratch() {
  const folder = mkdtempSync(join(tmpdir(), 'tovix-chromium-tmp-'));
  const home = join(folder, 'home');
  mkdirSync(home);
  return {
    env: { ...process.env, ...homeEnv(home), TMPDIR: folder },
    remove: () => rmSync(folder, { recursive: true, force: true }),
  };
}

export async function startFixture(program = process.env.TOVIX_SHELL_FIXTURE) {
  if (!program) throw new Error('TOVIX_SHELL_FIXTURE must name the fixture program');
  const child = spawn(program, [], {
    env: { ...process.env, TOVIX_WINDOW_HOST: 'none' },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = [];
  const waiters = [];
  onJsonLines(child.stdout, (line) => {
    lines.push(line);
    for (const w of [...waiters]) {
      if (w.match(line)) {
        waiters.splice(waiters.indexOf(w), 1);
        clearTimeout(w.timer);
        w.resolve(line);
      }
    }
  });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));

  /** Resolves with the first line (seen or coming) that `match` accepts; rejects after `ms`. */
  function waitFor(match, ms = 5000) {
    const seen = lines.find(match);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const w = { match, resolve };
      waiters.push(w);
      w.timer = setTimeout(() => {
        const i = waiters.indexOf(w);
        if (i >= 0) {
          waiters.splice(i, 1);
          reject(new Error(`no fixture line matched within ${ms} ms; lines: ${JSON.stringify(lines)}`));
        }
      }, ms);
    });
  }

  const urls = {};
  try {
    for (const label of ['main', 'other']) urls[label] = (await waitFor((l) => l.window === label)).url;
  } catch (error) {
    // Nobody else holds the child yet: left running, it would keep the test process from ending.
    child.kill();
    throw error;
  }
  return { child, lines, waitFor, urls, exited };
}

export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'tovix-shell-chromium-'));
  const scratch = chromiumScratch();
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    env: scratch.env,
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
      scratch.remove();
    },
  };
}

/** Opens a fixture page and waits until its bridge has shown the window. */
export async function openPage(browser, url) {
  const page = await browser.context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.fixtureReady === true, null, { timeout: 5000 });
  return page;
}
