// Start-up as a user meets it: the real `tovix` under an X server of the bench's own, with its Chromium window,
// beside the floor any program has: the same Chromium with the same flags opening a one-line page. The rigs
// alternate in one run; the first round of each is cold (fresh application data, fresh browser profile), the
// others warm (the same folders again, so the browser's caches and code cache are there).
//
// Each browser is started through a wrapper that notes its spawn time, and listens on a DevTools port that the
// bench reads once the page is up. The figures come from the page's own timeline, put on the wall clock with
// its timeOrigin:
//   spawn → paint: the first contentful paint of the page the window ends on (for tovix, its main page);
//   spawn → ready: tovix's main page took its splash away (the boot mark "app:mounted");
//   start → spawn: from the moment the bench started `tovix` (for the floor: the browser's wrapper) to its
//     browser's spawn; the floor's figure is what starting a process and the wrapper's clock cost, so the
//     difference is the program's own part.
// Prints every round, then per figure the cold value and the median of the warm rounds, the ratios to the floor's
// paint, the median of each warm round's own ratios, and the load average.
//
//   node bench/startup_bench.mjs [--rounds N] [--wait-s S] [--steps]
//     N rounds per rig (default 6; the first is cold); S the limit of every wait (default 60); --steps prints, per
//     round, where each page's time went: its navigation's start (the launch page's and the browser's start lie
//     before it), its document, each script and style sheet, the boot marks and the paint, and for tovix the
//     program's own start-up lines from its log (its code running, its setup done, its page server up, the page's
//     socket in), all from the spawn; then per step the cold value and the median of the warm rounds.
// Environment: TOVIX_BIN (the program).

import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { ended, number, option } from './bench_args.mjs';
import { startCloud } from '../tests/e2e/lib/cloud.mjs';
import { homeEnv } from '../tests/e2e/lib/home.mjs';
import { NO_NAME_LOOKUPS } from '../tests/e2e/lib/offline.mjs';
import { until as untilWithin } from '../tests/e2e/lib/until.mjs';
import { startXvfb } from '../tests/e2e/lib/xvfb.mjs';

// Node 20 has its WebSocket client behind a flag.
if (typeof WebSocket === 'undefined') {
  const again = spawnSync(process.execPath, ['--experimental-websocket', '--no-warnings', ...process.argv.slice(1)], { stdio: 'inherit' });
  process.exit(again.status ?? 1);
}

const rounds = Math.max(1, Math.round(number('--rounds', 6)));
const waitMs = number('--wait-s', 60) * 1000;
const steps = process.argv.includes('--steps');
const program = process.env.TOVIX_BIN;
if (!program) throw new Error('TOVIX_BIN is not set');

const until = (what, probe) => untilWithin(what, probe, waitMs, 5);
const wallNow = () => performance.timeOrigin + performance.now();
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const root = mkdtempSync(join(tmpdir(), 'tovix-startup-bench-'));
const bin = join(root, 'bin');
// The browsers' temporary files: one ended through DevTools leaves its singleton folder there.
const browserTmp = join(root, 'tmp');
mkdirSync(browserTmp);
const spawnLog = join(root, 'spawned');
mkdirSync(bin);
// The wrapper both rigs start their browser through: the spawn's wall-clock time (ns), then the real browser.
writeFileSync(join(bin, 'chromium'),
  `#!/bin/sh\ndate +%s%N >> '${spawnLog}'\nexec /usr/bin/chromium --remote-debugging-port=0 "${NO_NAME_LOOKUPS}" "$@"\n`);
chmodSync(join(bin, 'chromium'), 0o755);
const floorPage = join(root, 'floor.html');
writeFileSync(floorPage, '<!doctype html><meta charset="utf-8"><title>Floor</title><p>Tovix</p>\n');

// The flags the program's browser host gives its browser, with the main window's size.
const flags = (profile, url) => {
  const list = [`--app=${url}`, `--user-data-dir=${profile}`, '--no-first-run', '--no-default-browser-check',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--hide-crash-restore-bubble',
    '--window-size=1280,820', '--remote-debugging-pipe'];
  if (process.getuid?.() === 0) list.push('--no-sandbox', '--test-type');
  return list;
};

const spawnsSoFar = () => {
  try {
    return readFileSync(spawnLog, 'utf8').split('\n').filter(Boolean).map((ns) => Number(BigInt(ns) / 1000n) / 1000);
  } catch {
    return [];
  }
};

// The port file of an earlier run is removed before each start (forget), so the one read is this run's.
const portFile = (profile) => join(profile, 'DevToolsActivePort');
const forget = (profile) => rmSync(portFile(profile), { force: true });

// The page over a plain DevTools connection that only evaluates: no domain is enabled, since a client that enables
// the runtime (as Playwright's does) makes the page's script note a full stack with every error it creates, and the
// first such stack has the script's whole source reparsed for its positions — tens of milliseconds that no user
// pays and that the floor, with no script, never meets.
async function attach(profile, isPage) {
  const port = await until('the browser writes its DevTools port', () => {
    try {
      return readFileSync(portFile(profile), 'utf8').split('\n')[0];
    } catch {
      return null;
    }
  });
  const devtools = (path) => fetch(`http://127.0.0.1:${port}${path}`).then((r) => r.json()).catch(() => null);
  const target = await until('the page', async () => (await devtools('/json/list'))?.find((t) => t.type === 'page' && isPage(t.url)));
  const page = await connect(target.webSocketDebuggerUrl);
  return {
    page,
    // Asks the browser to end (it writes its profile out as it does).
    close: async () => {
      page.socket.close();
      const version = await devtools('/json/version');
      if (!version) return;
      const browser = await connect(version.webSocketDebuggerUrl).catch(() => null);
      await browser?.send('Browser.close').catch(() => {});
      browser?.socket.close();
    },
  };
}

async function connect(url) {
  const socket = new WebSocket(url);
  await new Promise((resolve, reject) => {
    socket.addEventListener('open', resolve, { once: true });
    socket.addEventListener('error', () => reject(new Error(`cannot reach ${url}`)), { once: true });
  });
  let last = 0;
  const waiting = new Map();
  socket.addEventListener('message', (event) => {
    const message = JSON.parse(event.data);
    waiting.get(message.id)?.(message);
    waiting.delete(message.id);
  });
  socket.addEventListener('close', () => {
    for (const settle of waiting.values()) settle({ error: { message: 'closed' } });
    waiting.clear();
  });
  const send = (method, params = {}) => new Promise((resolve, reject) => {
    const id = ++last;
    waiting.set(id, (message) => (message.error ? reject(new Error(message.error.message)) : resolve(message.result)));
    socket.send(JSON.stringify({ id, method, params }));
  });
  // `fn(arg)` in the page, its value back.
  const evaluate = async (fn, arg) => {
    const answer = await send('Runtime.evaluate', { expression: `(${fn})(${JSON.stringify(arg ?? null)})`, returnByValue: true });
    if (answer.exceptionDetails) throw new Error(answer.exceptionDetails.text);
    return answer.result.value;
  };
  return { socket, send, evaluate };
}

// The page's first contentful paint and the mark `mark` (when given) on the wall clock, once both are there.
async function timeline(page, mark) {
  return until('the page\'s paint and marks', () => page.evaluate((name) => {
    const paint = performance.getEntriesByName('first-contentful-paint')[0];
    const marked = name ? performance.getEntriesByName(name)[0] : { startTime: 0 };
    if (!paint || !marked) return null;
    const at = (offset) => performance.timeOrigin + offset;
    const nav = performance.getEntriesByType('navigation')[0];
    const base = (url) => url.split('/').pop().split('?')[0];
    const steps = [['navigation', at(0)]];
    if (nav)
      steps.push(['document sent', at(nav.responseStart)], ['document read', at(nav.responseEnd)],
        ['document parsed', at(nav.domInteractive)], ['DOMContentLoaded', at(nav.domContentLoadedEventEnd)]);
    for (const r of performance.getEntriesByType('resource'))
      if (/\.(js|css)$/.test(base(r.name)))
        steps.push([`${base(r.name)} asked / read (${r.transferSize ? `${r.transferSize} bytes sent` : 'cached'}, answer at ${Math.round(r.responseStart - r.startTime)} ms)`,
          at(r.startTime), at(r.responseEnd)]);
    for (const m of performance.getEntriesByType('mark')) steps.push([m.name, at(m.startTime)]);
    steps.push(['first contentful paint', at(paint.startTime)]);
    return { paint: at(paint.startTime), mark: at(marked.startTime), steps };
  }, mark).catch(() => null));
}

// The program's start-up lines of its log that were written at or after `since` (wall clock), on the same clock: its
// code runs, its setup is done, its page server takes connections, the page's socket is in.
const programSteps = [
  ['boot: libusb backend ready', 'program: its code runs'],
  ['boot: setup complete', 'program: setup complete'],
  ['shell: page socket thread up', 'program: page server up'],
  ['shell: window main opened', 'program: the page\'s socket in'],
];
function programLog(home, since) {
  const logs = join(home, 'roaming', 'com.wexlo.tovix', 'logs');
  let text = '';
  try {
    text = readdirSync(logs).sort().map((name) => readFileSync(join(logs, name), 'utf8')).join('');
  } catch {
    return [];
  }
  const found = [];
  for (const line of text.split('\n')) {
    const at = Date.parse(line.slice(0, line.indexOf(' ')));
    if (!(at >= Math.floor(since))) continue;
    const step = programSteps.find(([words]) => line.includes(words));
    if (step && !found.some(([name]) => name === step[1])) found.push([step[1], at]);
  }
  return found;
}

// Every step a round noted, by a name that is the same from round to round (a file's name without its detail).
const stepsByName = (list, spawned) => {
  const named = {};
  for (const [name, t, end] of list) {
    const plain = name.replace(/ \(.*$/, '');
    if (end === undefined) named[plain] ??= t - spawned;
    else {
      named[`${plain.replace(' asked / read', '')} asked`] ??= t - spawned;
      named[`${plain.replace(' asked / read', '')} read`] ??= end - spawned;
    }
  }
  return named;
};

// The steps of a page from its browser's spawn, in order.
function printSteps(rig, list, spawned) {
  if (!steps) return;
  const from = (t) => `${Math.round(t - spawned)}`.padStart(6);
  const sorted = [...list].sort((a, b) => a[1] - b[1]);
  for (const [name, t, end] of sorted) console.log(`    ${rig} ${from(t)}${end === undefined ? '       ' : ` →${from(end)}`} ms  ${name}`);
}

// Resolves once `child` runs; a program that cannot start (missing, not executable) fails the run with its reason,
// where an unhandled spawn error would end the bench with its fake cloud and X server still running.
const running = (child, what) => new Promise((resolve, reject) => {
  child.once('spawn', resolve);
  child.once('error', (err) => reject(new Error(`${what} cannot be started: ${err.message}`)));
});

const s = {};

async function floorRound() {
  forget(s.floorProfile);
  const before = spawnsSoFar().length;
  const started = wallNow();
  // Its DevTools pipe (descriptors 3 and 4) stays open and unused, as the program's does once the page is given.
  const child = spawn(join(bin, 'chromium'), flags(s.floorProfile, `file://${floorPage}`),
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'],
      env: { ...process.env, ...homeEnv(s.floorHome), DISPLAY: s.xvfb.display, TMPDIR: browserTmp } });
  try {
    await running(child, 'the floor\'s browser (/usr/bin/chromium)');
    const { page, close } = await attach(s.floorProfile, (url) => url.endsWith('floor.html'));
    const times = await timeline(page);
    const spawned = await until('the floor\'s spawn time', () => spawnsSoFar()[before]);
    printSteps('floor', times.steps, spawned);
    await Promise.race([close().catch(() => {}), new Promise((resolve) => setTimeout(resolve, 5000))]);
    return { start: spawned - started, paint: times.paint - spawned, steps: stepsByName(times.steps, spawned) };
  } finally {
    await ended(child, 10000);
  }
}

async function tovixRound() {
  const profile = join(s.home, 'roaming', 'com.wexlo.tovix', 'browser', 'profile');
  forget(profile);
  const before = spawnsSoFar().length;
  const started = wallNow();
  const child = spawn(program, [], {
    cwd: s.home,
    stdio: 'ignore',
    env: {
      ...process.env,
      DISPLAY: s.xvfb.display,
      PATH: `${bin}:${process.env.PATH}`,
      TOVIX_WINDOW_HOST: 'browser',
      TMPDIR: browserTmp,
      ...homeEnv(s.home),
      TOVIX_API_BASE_URL: s.cloud.baseUrl,
      TOVIX_LAN_PORT: '0',
      TOVIX_CURSOR_PORT: '0',
    },
  });
  try {
    await running(child, `TOVIX_BIN (${program})`);
    const { page, close } = await attach(profile, (url) => url.includes('label=main'));
    const times = await timeline(page, 'app:mounted');
    const spawned = await until('the program\'s browser spawn time', () => spawnsSoFar()[before]);
    const list = [...programLog(s.home, started), ...times.steps];
    printSteps('tovix', list, spawned);
    await Promise.race([close().catch(() => {}), new Promise((resolve) => setTimeout(resolve, 5000))]);
    return { start: spawned - started, paint: times.paint - spawned, ready: times.mark - spawned, steps: stepsByName(list, spawned) };
  } finally {
    await ended(child, 10000);
  }
}

// Per step of either rig, ms from its browser's spawn: the cold round's and the median of the warm rounds'. A step a
// round did not reach (the page's marks after the splash went) counts in no median.
function printStepSummary(results) {
  const rows = new Map();
  for (const rig of ['tovix', 'floor'])
    results[rig].forEach((result, round) => {
      for (const [name, value] of Object.entries(result.steps)) {
        const key = `${rig} ${name}`;
        if (!rows.has(key)) rows.set(key, { rig, name, cold: undefined, warm: [] });
        if (round === 0) rows.get(key).cold = value;
        else rows.get(key).warm.push(value);
      }
    });
  const sorted = [...rows.values()].sort((a, b) => (a.warm.length ? median(a.warm) : a.cold) - (b.warm.length ? median(b.warm) : b.cold));
  console.log('\n| step (ms from the browser\'s spawn) | rig | cold | warm (median) |');
  console.log('|---|---|---|---|');
  for (const row of sorted)
    console.log(`| ${row.name} | ${row.rig} | ${ms(row.cold)} | ${row.warm.length ? `${ms(median(row.warm))} (${row.warm.length})` : '—'} |`);
}

const ms = (value) => (value === undefined ? '—' : `${Math.round(value).toLocaleString('en')} ms`);
const ratio = (a, b) => (a === undefined || b === undefined ? '—' : (a / b).toFixed(2));

try {
  s.xvfb = await startXvfb({ width: 1600, height: 1000 });
  s.cloud = await startCloud();
  s.home = join(root, 'home');
  s.floorProfile = join(root, 'floor-profile');
  // The floor's browser has a home of its own, as the program's has the program's.
  s.floorHome = join(root, 'floor-home');
  mkdirSync(s.home);
  mkdirSync(s.floorHome);
  const results = { floor: [], tovix: [] };
  const loads = [];
  for (let round = 0; round < rounds; round++) {
    // The rigs take turns going first, so neither always meets the other's leftovers.
    const order = round % 2 ? ['tovix', 'floor'] : ['floor', 'tovix'];
    for (const rig of order) {
      loads.push(loadavg()[0]);
      const result = rig === 'floor' ? await floorRound() : await tovixRound();
      results[rig].push(result);
      const figures = Object.entries(result).filter(([name]) => name !== 'steps').map(([name, value]) => `${name} ${ms(value)}`).join(', ');
      console.log(`round ${round + 1}${round === 0 ? ' (cold)' : ''} ${rig}: ${figures}; load ${loadavg()[0].toFixed(1)}`);
    }
  }
  const pick = (rig, name) => {
    const cold = results[rig][0][name];
    const warm = results[rig].slice(1).map((r) => r[name]);
    return { cold, warm: warm.length ? median(warm) : undefined };
  };
  const floorPaint = pick('floor', 'paint');
  const paint = pick('tovix', 'paint');
  const ready = pick('tovix', 'ready');
  const start = pick('tovix', 'start');
  const floorStart = pick('floor', 'start');
  console.log('');
  console.log('| figure | floor cold | tovix cold | ratio cold | floor warm | tovix warm | ratio warm |');
  console.log('|---|---|---|---|---|---|---|');
  console.log(`| spawn → first contentful paint | ${ms(floorPaint.cold)} | ${ms(paint.cold)} | ${ratio(paint.cold, floorPaint.cold)} | ${ms(floorPaint.warm)} | ${ms(paint.warm)} | ${ratio(paint.warm, floorPaint.warm)} |`);
  console.log(`| spawn → UI ready (of the floor's paint) | — | ${ms(ready.cold)} | ${ratio(ready.cold, floorPaint.cold)} | — | ${ms(ready.warm)} | ${ratio(ready.warm, floorPaint.warm)} |`);
  console.log(`| start → Chromium spawned | ${ms(floorStart.cold)} | ${ms(start.cold)} | | ${ms(floorStart.warm)} | ${ms(start.warm)} | |`);
  // The floor starts the browser's wrapper itself: its figure is what starting any process and the wrapper cost.
  console.log(`| tovix's own part of it (tovix − floor) | — | ${ms(start.cold - floorStart.cold)} | | — | ${ms(start.warm - floorStart.warm)} | |`);
  // The rigs of one round run side by side, so a round's own ratio leaves out how the machine's load drifts between
  // rounds; on a shared machine its median is the steadier figure.
  const perRound = (name) =>
    results.tovix.slice(1).map((r, i) => r[name] / results.floor[i + 1].paint);
  if (rounds > 1)
    console.log(`| per round, median of tovix ÷ the floor's paint | paint ${median(perRound('paint')).toFixed(2)} | UI ready ${median(perRound('ready')).toFixed(2)} | | | | |`);
  if (steps) printStepSummary(results);
  console.log(`\nwarm figures: median of ${rounds - 1} rounds; load average over the run ${Math.min(...loads).toFixed(1)}–${Math.max(...loads).toFixed(1)} (${loadavg().length ? 'now ' + loadavg()[0].toFixed(1) : ''})`);
} catch (err) {
  console.error(`startup bench: ${err.message}`);
  process.exitCode = 1;
} finally {
  await s.cloud?.stop();
  await s.xvfb?.stop();
  rmSync(root, { recursive: true, force: true, maxRetries: 5 });
}
