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
// Keys come from the X server (xdotool, XTest). Each press has two times in its page: the key event's own time
// (the X server's) and the moment the page's handler ran; the arrival is the phone's wall clock. The page's times
// are put on the wall clock with an offset read in the page after every block, so a drift between the browser's
// monotonic clock and the wall clock over a long run does not enter the figures. Prints per rig and load the p50 /
// p99 of key → phone, and of its two hops (key → handler: the browser's delivery; handler → phone: the rest), the
// p99 ratios, and the load average beside each load. Then handler → phone hop by hop, from the stamps each rig's
// program writes (TOVIX_HOP_STAMPS, hop_stamps.mjs) and the page's own at its socket's send: the medians of each hop
// and the p50 / p99 of the hand-overs between threads.
//
//   node bench/key_to_phone_bench.mjs [--presses N] [--block K] [--phases quiet,stress] [--stress-cpus C]
//                                     [--delay MS] [--wait-s S] [--stress-limit-s L] [--phone-nice P]
//     N presses per rig and phase (default 1000), in blocks of K per rig in turn (default 50); the phases to run
//     (default both); C workers of stress-ng in the stress phase (default: one per core; 0 leaves it out); MS
//     between presses (default 12); S the limit of every wait for the program, its windows and the reports
//     (default 120, generous for a loaded machine); L the most seconds stress-ng runs (default 115, so a shared
//     machine is never loaded for more than two minutes; the stress phase ends with the round of blocks that
//     would pass it, and says so); P the nice value of the emulated phone's host (default -15; "keep" leaves it
//     as started).
// Environment: TOVIX_BIN, TOVIX_PHONE_HOST, TOVIX_UMOCKDEV_LAUNCHER (as the browser tests), TOVIX_FLOOR_BIN.

import { execFile, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { chromium } from '../tests/e2e/node_modules/playwright-core/index.mjs';
import { ended, number, option } from './bench_args.mjs';
import { hopsOf, stampCount, stampsSince } from './hop_stamps.mjs';
import { cleanUp, f, figuresOf, hopLine, mappingPage, runPhases, startProgramRun, stopProgramRun } from './phone_bench.mjs';
import { runProfile } from '../tests/e2e/lib/runProfile.mjs';
import { homeEnv } from '../tests/e2e/lib/home.mjs';
import { NO_NAME_LOOKUPS } from '../tests/e2e/lib/offline.mjs';
import { until as untilWithin } from '../tests/e2e/lib/until.mjs';

const presses = Math.max(1, Math.round(number('--presses', 1000)));
const block = Math.max(1, Math.min(presses, Math.round(number('--block', 50))));
const stressCpus = Math.round(number('--stress-cpus', cpus().length));
const delayMs = Math.round(number('--delay', 12));
const waitMs = number('--wait-s', 120) * 1000;
const stressLimitS = Math.max(20, number('--stress-limit-s', 115));
const phoneNice = Math.round(Number(option('--phone-nice', '-15')));
const phases = option('--phases', 'quiet,stress').split(',').filter((p) => p !== 'stress' || stressCpus > 0);
for (const p of phases) if (p !== 'quiet' && p !== 'stress') throw new Error(`unknown phase "${p}"`);
const floorBin = process.env.TOVIX_FLOOR_BIN;
if (!floorBin) throw new Error('TOVIX_FLOOR_BIN is not set');

const run = promisify(execFile);
const until = (what, probe, timeoutMs = waitMs) => untilWithin(what, probe, timeoutMs, 20);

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

// What every rig's page keeps of a press of S, ahead of the page's own handlers: [the key event's time, the
// handler's time]. The floor's page has the same handler of its own.
function recordPresses() {
  window.presses = [];
  const record = (e) => e.code === 'KeyS' && !e.repeat &&
    window.presses.push([performance.timeOrigin + e.timeStamp, performance.timeOrigin + performance.now()]);
  window.addEventListener('keydown', record, true);
}

// The moment each page hands a message to its socket: for the program a key's command, for the floor its report.
function recordSends() {
  window.sends = [];
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (typeof data !== 'string' || data.includes('"runtime_engine_key"')) window.sends.push(performance.timeOrigin + performance.now());
    return send.call(this, data);
  };
}

// Wall clock minus the page's clock (timeOrigin + now), taken at a tick of Date.now so it is good to the page's
// timer resolution rather than to a whole millisecond.
function wallOffset() {
  const offsets = [];
  for (let i = 0; i < 5; i++) {
    const before = Date.now();
    let wall = before;
    while (wall === before) wall = Date.now();
    offsets.push(wall - (performance.timeOrigin + performance.now()));
  }
  return offsets.sort((a, b) => a - b)[2];
}

// The floor's server on the phone's bus; resolves with its port.
async function startFloor(hidId, raised) {
  const bus = s.desktop.phone.line();
  const stamps = join(s.stamps.dir, `floor-${hidId}`);
  const child = spawn(floorBin, ['--hid-id', String(hidId), ...(raised ? ['--raised'] : [])], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, LD_PRELOAD: bus.preload, UMOCKDEV_DIR: bus.umockdevDir, TOVIX_HOP_STAMPS: stamps },
  });
  const stop = () => ended(child);
  const port = await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`the floor server ended (${code})`)));
    createInterface({ input: child.stdout }).once('line', (line) => resolve(JSON.parse(line).port));
  }).catch(async (error) => {
    await stop();
    throw error;
  });
  return { port, url: `http://127.0.0.1:${port}/`, stop, stamps };
}

// A Chromium of the floor's own with the flags the program gives its browser, at the bench's (normal) priority.
async function startOwnChromium(url) {
  const profileDir = mkdtempSync(join(tmpdir(), 'tovix-bench-chromium-'));
  const flags = [`--app=${url}`, `--user-data-dir=${profileDir}`, '--no-first-run', '--no-default-browser-check',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--hide-crash-restore-bubble',
    '--window-size=600,400', '--remote-debugging-port=0', NO_NAME_LOOKUPS];
  if (process.getuid?.() === 0) flags.push('--no-sandbox', '--test-type');
  // Not detached: a session of its own would also be a scheduling group of its own (autogroup), which the
  // kernel shares the CPU with as with the whole bench, the stress included.
  // Its temporary files and its home go into the profile folder too, which goes at the end: a browser ended
  // through DevTools leaves its singleton folder in the temporary folder.
  const home = join(profileDir, 'home');
  mkdirSync(home);
  const child = spawn('/usr/bin/chromium', flags,
    { stdio: 'ignore', env: { ...process.env, ...homeEnv(home), DISPLAY: s.desktop.xvfb.display, TMPDIR: profileDir } });
  const stop = async () => {
    await Promise.race([browser?.close().catch(() => {}), new Promise((resolve) => setTimeout(resolve, 5000))]);
    await ended(child);
    // Its helper processes may write into the folder a moment longer.
    await until('the floor browser\'s profile folder is removed', () => {
      try {
        rmSync(profileDir, { recursive: true, force: true });
        return true;
      } catch {
        return false;
      }
    }, 10000).catch((error) => console.error(`clean-up: ${error.message}: ${profileDir} is left`));
  };
  let browser;
  try {
    const port = await until('the floor browser writes its DevTools port', () => {
      try {
        return readFileSync(join(profileDir, 'DevToolsActivePort'), 'utf8').split('\n')[0];
      } catch {
        return null;
      }
    });
    browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
    const page = await until('the floor page', () => browser.contexts().flatMap((c) => c.pages()).find((p) => p.url() === url));
    return { page, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

// The mapping window once its page runs the profile (as the run test waits for it), with the bench's recorder.
async function programRig() {
  const mapping = await mappingPage(s.desktop, until, waitMs);
  await mapping.evaluate(recordPresses);
  await mapping.evaluate(recordSends);
  return { name: 'program', page: mapping, xid: await windowOf('Mapping'), reports: (e) => e.hid === 3 && e.report[0] === 1,
    stamps: s.stamps.program };
}

// Each rig: its page, its X window (for the focus) and which phone events are its reports.
async function rigs() {
  const program = await programRig();
  s.floorSame = await startFloor(7, true);
  const samePage = await s.desktop.browser.contexts()[0].newPage();
  await samePage.goto(s.floorSame.url);
  s.floorOwn = await startFloor(8, false);
  s.ownChromium = await startOwnChromium(s.floorOwn.url);
  const floors = [
    { name: 'floor, same priorities', page: samePage, reports: (e) => e.hid === 7 && e.report[2] !== 0, stamps: s.floorSame.stamps },
    { name: 'floor, normal priority', page: s.ownChromium.page, reports: (e) => e.hid === 8 && e.report[2] !== 0,
      stamps: s.floorOwn.stamps },
  ];
  for (const floor of floors) {
    await floor.page.waitForFunction(() => window.floorOpen === true, null, { timeout: waitMs });
    await floor.page.evaluate(recordSends);
    const title = `Floor ${Math.random().toString(36).slice(2)}`;
    await floor.page.evaluate((t) => (document.title = t), title);
    floor.xid = await windowOf(title);
  }
  return [program, ...floors];
}

// K presses into one rig's window: per press the milliseconds from the key event to its report at the phone and
// from the page's handler to it.
async function measure(rig, k) {
  const pressedBefore = await rig.page.evaluate(() => window.presses.length);
  const sentBefore = await rig.page.evaluate(() => window.sends.length);
  const stampsBefore = stampCount(rig.stamps);
  const from = s.desktop.phone.events.length;
  // On top as well as focused, as a window manager would put it: Chromium runs the pages of windows it finds
  // covered by others behind ordinary work (the X server here has no window manager to raise the focused one).
  await x('windowraise', rig.xid);
  await x('windowfocus', '--sync', rig.xid);
  await x('key', '--repeat', String(k), '--delay', String(delayMs), 's');
  const reports = await until(`${k} reports of ${rig.name}`, () => {
    const r = s.desktop.phone.events.slice(from).filter(rig.reports);
    return r.length >= k && r;
  });
  const [pressed, offset] = await until(`${k} presses in ${rig.name}`, async () => {
    const seen = await rig.page.evaluate((before) => window.presses.slice(before), pressedBefore);
    return seen.length >= k && [seen, await rig.page.evaluate(wallOffset)];
  });
  const sends = (await rig.page.evaluate((before) => window.sends.slice(before), sentBefore)).map((t) => t + offset);
  const stamps = stampsSince(rig.stamps, stampsBefore);
  // Presses and reports are paired in order: one more or one fewer on either side would shift every pair after it.
  if (pressed.length !== k || reports.length !== k) {
    throw new Error(`${rig.name}: ${k} keys gave ${pressed.length} presses in the page and ${reports.length} reports`);
  }
  return reports.map((r, i) => {
    const at = r.atUs / 1000;
    const [key, handler] = pressed[i];
    const start = handler + offset;
    const hops = hopsOf(stamps, start, at + 1);
    hops.page_send = sends.find((t) => t >= start - 0.05 && t <= at);
    hops.phone = at;
    return { total: at - (key + offset), fromHandler: at - start, hops: { handler: start, ...hops } };
  });
}

// `going()` false ends the phase after the round of blocks it is in (the stress has reached its time limit).
async function phase(label, all, going) {
  const samples = new Map(all.map((r) => [r.name, []]));
  const loads = [];
  // A few presses per rig first, not counted: the first key of a page after a while finds cold caches.
  for (const rig of all) await measure(rig, Math.min(block, 5));
  const started = Date.now();
  let done = 0;
  while (done < presses && going()) {
    const k = Math.min(block, presses - done);
    for (const rig of all) samples.get(rig.name).push(...(await measure(rig, k)));
    loads.push(loadavg()[0]);
    done += k;
  }
  if (done === 0) throw new Error(`${label}: no block ran`);
  const figures = {};
  const cut = done < presses ? `, stopped at the stress's time limit` : '';
  console.log(`${label} (load average ${f(Math.min(...loads))}-${f(Math.max(...loads))} on ${cpus().length} cores, ` +
    `${done} presses per rig${cut}, ${((Date.now() - started) / 1000).toFixed(0)} s):`);
  console.log(`  ${''.padEnd(24)} key → phone (ms)            handler → phone (ms)   key → handler p50/p99`);
  for (const [name, list] of samples) {
    const total = figuresOf(list.map((m) => m.total));
    const rest = figuresOf(list.map((m) => m.fromHandler));
    const delivery = figuresOf(list.map((m) => m.total - m.fromHandler));
    figures[name] = total;
    console.log(`  ${name.padEnd(24)} p50 ${f(total.p50).padStart(6)} p99 ${f(total.p99).padStart(6)} max ${f(total.max).padStart(7)}` +
      `   p50 ${f(rest.p50).padStart(6)} p99 ${f(rest.p99).padStart(6)}   ${f(delivery.p50)} / ${f(delivery.p99)}`);
    // The phone cannot see a report before its key; a pairing or clock fault shows here rather than as a figure.
    if (total.min < -1) throw new Error(`${name}: a report ${f(-total.min)} ms before its key`);
  }
  const p = figures.program.p99;
  console.log(`  p99 ratio program / floor, same priorities: ${f(p / figures['floor, same priorities'].p99)};` +
    ` program / floor, normal priority: ${f(p / figures['floor, normal priority'].p99)}`);
  const rest = (name) => figuresOf(samples.get(name).map((m) => m.fromHandler));
  const [prog, same] = [rest('program'), rest('floor, same priorities')];
  console.log(`  handler → phone, program − floor (same priorities): p50 ${f(prog.p50 - same.p50)} ms, p99 ratio ${f(prog.p99 / same.p99)}`);
  console.log('  hop by hop (ms; p50, and p99 where a thread hands over):');
  for (const [name, list] of samples) console.log(`    ${name.padEnd(24)} ${hopLine(list, hopOrder, handOvers)}`);
}

// Each rig's hops in the order they were met, between the stamps both ends of a hop have.
const hopOrder = ['handler', 'page_send', 'page_message', 'engine_queued', 'engine_took', 'report_queued', 'worker_took',
  'transfer_start', 'phone', 'transfer_out'];
const handOvers = new Set(['engine_queued→engine_took', 'report_queued→worker_took']);

try {
  await startProgramRun(s, { profileId, profile, waitMs, phoneNice });
  const all = await rigs();
  await runPhases(s, phases, stressCpus, stressLimitS, (label, going) => phase(label, all, going));
} finally {
  await cleanUp([
    () => s.stress && ended(s.stress),
    () => s.ownChromium?.stop(),
    () => s.floorSame?.stop(),
    () => s.floorOwn?.stop(),
    ...stopProgramRun(s),
  ]);
}
