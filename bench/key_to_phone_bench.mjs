// A key press to its report at the phone, for the program and beside it for the floor any program has on this
// machine, alternating in one run, on a quiet machine and under `stress-ng --cpu N`.
//
//   program: the real `tovix` runs a Tap mapping; its mapping window (Chromium, started by the program under an X
//            server of the bench's own) gets the key, and the touch report reaches the emulated phone;
//   floor:   a bare page whose key handler sends the key down a WebSocket to key_to_phone_floor, which sends it
//            to the same phone with libusb_control_transfer on the socket's thread. "floor, same priorities" runs
//            its page in the program's own Chromium and its thread at the program's hot threads' priority;
//            "floor, normal priority" runs its own Chromium (same flags) and thread as any program would.
//
// Keys come from the X server (xdotool, XTest); the press time is the key event's own time in the page, the arrival
// the phone's clock; both are the machine's wall clock. Prints p50 / p99 per rig and load, the p99 ratios, and the
// load average beside each load.
//
//   node bench/key_to_phone_bench.mjs [--presses N] [--block K] [--stress-cpus C]
//     N presses per rig and load (default 1000), in blocks of K per rig in turn (default 50); C workers of
//     stress-ng for the loaded half (default: one per core; 0 leaves the loaded half out).
// Environment: TOVIX_BIN, TOVIX_PHONE_HOST, TOVIX_UMOCKDEV_LAUNCHER (as the browser tests), TOVIX_FLOOR_BIN.

import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { chromium } from '../tests/e2e/node_modules/playwright-core/index.mjs';
import { startCloud } from '../tests/e2e/lib/cloud.mjs';
import { startDesktopOnPhone } from '../tests/e2e/lib/desktopOnPhone.mjs';
import { until as untilWithin } from '../tests/e2e/lib/until.mjs';
import { runProfile } from '../tests/e2e/lib/runProfile.mjs';

const arg = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const presses = Math.max(1, arg('--presses', 1000));
const block = Math.max(1, Math.min(presses, arg('--block', 50)));
const stressCpus = arg('--stress-cpus', cpus().length);
const run = promisify(execFile);
const until = (what, probe, timeoutMs = 30000) => untilWithin(what, probe, timeoutMs, 20);
const floorBin = process.env.TOVIX_FLOOR_BIN;
if (!floorBin) throw new Error('TOVIX_FLOOR_BIN is not set');

// The browser test's mapping (tests/e2e/mapping_run.test.mjs): its Tap on S is in Sync mode, so its finger goes
// down with the key and the first touch report after a press is that press's.
const profileId = 'prof-bench';
const profile = runProfile({ id: profileId, name: 'Bench', tapMs: 120 });

const s = {};
const x = (...args) => run('xdotool', args, { env: { ...process.env, DISPLAY: s.desktop.xvfb.display } });
const windowOf = async (name) => {
  const { stdout } = await until(`the X window "${name}"`, () => x('search', '--onlyvisible', '--name', name).catch(() => null));
  return stdout.trim().split('\n').at(-1);
};

// The floor's server on the phone's bus; resolves with its port.
async function startFloor(hidId, raised) {
  const bus = s.desktop.phone.line();
  const child = spawn(floorBin, ['--hid-id', String(hidId), ...(raised ? ['--raised'] : [])], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, LD_PRELOAD: bus.preload, UMOCKDEV_DIR: bus.umockdevDir },
  });
  const port = await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`the floor server ended (${code})`)));
    createInterface({ input: child.stdout }).once('line', (line) => resolve(JSON.parse(line).port));
  });
  return { port, url: `http://127.0.0.1:${port}/`, stop: () => child.kill('SIGTERM') };
}

// A Chromium of the floor's own with the flags the program gives its browser, at the bench's (normal) priority.
async function startOwnChromium(url) {
  const profileDir = mkdtempSync(join(tmpdir(), 'tovix-bench-chromium-'));
  const flags = [`--app=${url}`, `--user-data-dir=${profileDir}`, '--no-first-run', '--no-default-browser-check',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--hide-crash-restore-bubble',
    '--window-size=600,400', '--remote-debugging-port=0'];
  if (process.getuid?.() === 0) flags.push('--no-sandbox', '--test-type');
  const child = spawn('/usr/bin/chromium', flags, { stdio: 'ignore', env: { ...process.env, DISPLAY: s.desktop.xvfb.display } });
  const port = await until('the floor browser writes its DevTools port', () => {
    try {
      return readFileSync(join(profileDir, 'DevToolsActivePort'), 'utf8').split('\n')[0];
    } catch {
      return null;
    }
  });
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  const page = await until('the floor page', () => browser.contexts().flatMap((c) => c.pages()).find((p) => p.url() === url));
  return { page, stop: async () => { await browser.close().catch(() => {}); child.kill('SIGTERM'); rmSync(profileDir, { recursive: true, force: true }); } };
}

// Each rig: how to put the X focus on its window, what its page saw, and which phone events are its reports.
async function rigs() {
  const mapping = await until('the mapping window', () => s.desktop.pages().find((p) => p.url().includes('label=mapping') && !p.isClosed()));
  await until('the mapping runs', async () => (await mapping.getByTestId('glyph').count()) === 3);
  await mapping.evaluate(() => {
    window.pressedAt = [];
    window.addEventListener('keydown', (e) => {
      if (e.code === 'KeyS' && !e.repeat) window.pressedAt.push(performance.timeOrigin + e.timeStamp);
    }, true);
  });
  const program = { name: 'program', page: mapping, xid: await windowOf('Mapping'), reports: (e) => e.hid === 3 && e.report[0] === 1 };

  s.floorSame = await startFloor(7, true);
  const samePage = await s.desktop.browser.contexts()[0].newPage();
  await samePage.goto(s.floorSame.url);
  s.floorOwn = await startFloor(8, false);
  s.ownChromium = await startOwnChromium(s.floorOwn.url);
  const floors = [
    { name: 'floor, same priorities', page: samePage, reports: (e) => e.hid === 7 && e.report[2] !== 0 },
    { name: 'floor, normal priority', page: s.ownChromium.page, reports: (e) => e.hid === 8 && e.report[2] !== 0 },
  ];
  for (const floor of floors) {
    await floor.page.waitForFunction(() => Array.isArray(window.pressedAt));
    await floor.page.evaluate(() => document.title = `Floor ${Math.random()}`);
    floor.xid = await windowOf((await floor.page.title()));
  }
  return [program, ...floors];
}

// K presses into one rig's window; the milliseconds from each press to its report at the phone.
async function measure(rig, k) {
  const pressedBefore = (await rig.page.evaluate(() => window.pressedAt.length));
  const from = s.desktop.phone.events.length;
  await x('windowfocus', '--sync', rig.xid);
  await x('key', '--repeat', String(k), '--delay', '12', 's');
  const reports = await until(`${k} reports of ${rig.name}`, () => {
    const r = s.desktop.phone.events.slice(from).filter(rig.reports);
    return r.length >= k && r;
  }, 60000);
  const pressed = await until(`${k} presses in ${rig.name}`, async () => {
    const p = await rig.page.evaluate(() => window.pressedAt);
    return p.length >= pressedBefore + k && p.slice(pressedBefore);
  });
  return reports.slice(0, k).map((r, i) => r.atUs / 1000 - pressed[i]);
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];

async function phase(label, all) {
  const samples = new Map(all.map((r) => [r.name, []]));
  const loads = [];
  for (let done = 0; done < presses; done += block) {
    const k = Math.min(block, presses - done);
    for (const rig of all) samples.get(rig.name).push(...(await measure(rig, k)));
    loads.push(loadavg()[0]);
  }
  const f = (n) => n.toFixed(2);
  const figures = {};
  console.log(`${label} (load average ${f(Math.min(...loads))}-${f(Math.max(...loads))} on ${cpus().length} cores, ${presses} presses per rig):`);
  for (const [name, ms] of samples) {
    ms.sort((a, b) => a - b);
    figures[name] = { p50: percentile(ms, 50), p99: percentile(ms, 99) };
    console.log(`  ${name.padEnd(24)} p50 ${f(figures[name].p50)} ms  p99 ${f(figures[name].p99)} ms  max ${f(ms.at(-1))} ms`);
  }
  const p = figures.program.p99;
  console.log(`  p99 ratio program / floor, same priorities: ${f(p / figures['floor, same priorities'].p99)};` +
    ` program / floor, normal priority: ${f(p / figures['floor, normal priority'].p99)}`);
}

try {
  s.cloud = await startCloud();
  await s.cloud.script('GET', `/profiles/${profileId}`, 200, profile, 5);
  s.desktop = await startDesktopOnPhone({ env: { TOVIX_API_BASE_URL: s.cloud.baseUrl } });
  await s.desktop.main.evaluate((id) => {
    window.tovixTestHooks = true;
    window.location.hash += `&run=${id}`;
  }, profileId);
  const all = await rigs();
  await phase('quiet', all);
  if (stressCpus > 0) {
    s.stress = spawn('stress-ng', ['--cpu', String(stressCpus), '--quiet'], { stdio: 'ignore' });
    await new Promise((resolve) => setTimeout(resolve, 1000));
    await phase(`under stress-ng --cpu ${stressCpus}`, all);
  }
} finally {
  s.stress?.kill('SIGTERM');
  await s.ownChromium?.stop();
  s.floorSame?.stop();
  s.floorOwn?.stop();
  await s.desktop?.stop();
  await s.cloud?.stop();
}
