// A mouse motion to its touch report at the phone, for the program and beside it for the floor any program has on
// this machine, alternating in one run, on a quiet machine and under `stress-ng --cpu N`.
//
//   program: the real `tovix` runs the run tests' profile in aiming mode; XTEST relative motion on the X server of
//            the bench's own (xtest_motion) reaches the capture as raw samples, its flush hands them to the engine,
//            the Aiming control moves its finger, and the touch report reaches the emulated phone;
//   floor:   motion_to_phone_floor reads the same raw motion with XInput2 on one thread, at the program's hot
//            threads' priority, and sends a touch report of the same size to the same phone with libusb.
// While one rig is measured the other reads no motion: the floor is switched off, and the program is out of aiming
// mode, in which its capture reads no raw motion.
//
// Each motion's time is the wall clock just before its request goes to the X server; its arrival is the phone's
// wall clock at the first report of the rig that holds it. Motions come one every MS ms, a block's all one way and
// the next block's the other, so the finger stays near its centre. Prints per rig and load the p50 / p99 of motion
// → phone, the samples coalesced per flush (the motions of the block over the flushes that handed motion on: the
// capture's for the program, the floor's reads for the floor), the p99 ratio and the p50 gap, the program's flush
// rate and the load average beside each load. Then the hops from the stamps each rig writes (TOVIX_HOP_STAMPS,
// hop_stamps.mjs): the medians of each hop and the p50 / p99 of the hand-overs between threads.
//
//   node bench/motion_to_phone_bench.mjs [--motions N] [--block K] [--interval MS] [--dx D] [--phases quiet,stress]
//                                        [--stress-cpus C] [--wait-s S] [--stress-limit-s L] [--phone-nice P]
//     N motions per rig and phase (default 1000), in blocks of K per rig in turn (default 50); MS between motions
//     (default 12); D counts a motion (default 3); the phases to run (default both); C workers of stress-ng in the
//     stress phase (default: one per core; 0 leaves it out); S the limit of every wait (default 120); L the most
//     seconds stress-ng runs (default 115); P the nice value of the emulated phone's host (default -15; "keep"
//     leaves it as started).
// Environment: TOVIX_BIN, TOVIX_PHONE_HOST, TOVIX_UMOCKDEV_LAUNCHER (as the browser tests), TOVIX_MOTION_FLOOR_BIN
// and TOVIX_XTEST_MOTION_BIN.

import { execFile, spawn } from 'node:child_process';
import { cpus, loadavg } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { ended, number, option } from './bench_args.mjs';
import { hopsOf, stampCount, stampsSince } from './hop_stamps.mjs';
import { cleanUp, f, figuresOf, hopLine, mappingPage, runPhases, startProgramRun, stopProgramRun } from './phone_bench.mjs';
import { runProfile } from '../tests/e2e/lib/runProfile.mjs';
import { until as untilWithin } from '../tests/e2e/lib/until.mjs';

const motions = Math.max(1, Math.round(number('--motions', 1000)));
const block = Math.max(1, Math.min(motions, Math.round(number('--block', 50))));
const intervalMs = number('--interval', 12);
const dx = Math.max(1, Math.round(number('--dx', 3)));
const stressCpus = Math.round(number('--stress-cpus', cpus().length));
const waitMs = number('--wait-s', 120) * 1000;
const stressLimitS = Math.max(20, number('--stress-limit-s', 115));
const phoneNice = Math.round(Number(option('--phone-nice', '-15')));
const phases = option('--phases', 'quiet,stress').split(',').filter((p) => p !== 'stress' || stressCpus > 0);
for (const p of phases) if (p !== 'quiet' && p !== 'stress') throw new Error(`unknown phase "${p}"`);
for (const name of ['TOVIX_MOTION_FLOOR_BIN', 'TOVIX_XTEST_MOTION_BIN'])
  if (!process.env[name]) throw new Error(`${name} is not set`);

const run = promisify(execFile);
const until = (what, probe, timeoutMs = waitMs) => untilWithin(what, probe, timeoutMs, 5);
const floorHid = 7;

const profileId = 'prof-motion-bench';
const profile = runProfile({ id: profileId, name: 'Motion bench', tapMs: 120 });

const s = {};
const x = (...args) => run('xdotool', args, { env: { ...process.env, DISPLAY: s.desktop.xvfb.display } });

// A helper program spoken to a line at a time: `ask(line)` resolves with its next line of answer, parsed.
function lineChild(bin, args, env) {
  const child = spawn(bin, args, { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, ...env } });
  const waiting = [];
  const lines = [];
  createInterface({ input: child.stdout }).on('line', (line) => (waiting.length ? waiting.shift()(line) : lines.push(line)));
  child.once('exit', (code) => {
    for (const w of waiting.splice(0)) w(null);
    child.exitedWith = code;
  });
  const next = () => new Promise((resolve) => (lines.length ? resolve(lines.shift()) : waiting.push(resolve)));
  const answer = async (what) => {
    const line = await next();
    if (line === null) throw new Error(`${bin} ended (${child.exitedWith}) before ${what}`);
    return line;
  };
  return {
    ready: () => answer('it was ready'),
    ask: (line) => {
      child.stdin.write(`${line}\n`);
      return answer(`its answer to "${line}"`);
    },
    stop: async () => {
      child.stdin.end();
      await ended(child);
    },
  };
}

// The program in aiming mode or out of it: its grave key, and the page's aiming cursor as the sign that it took.
// Out of it, its finger is up, so the floor's block has the phone to itself.
async function aiming(on) {
  if (s.aiming === on) return;
  const from = s.desktop.phone.events.length;
  await x('key', 'grave');
  await until(`aiming mode ${on ? 'on' : 'off'}`, () =>
    s.mapping.evaluate((want) => (document.getElementById('tovix-aiming-cursor') !== null) === want, on));
  if (!on) {
    const down = s.desktop.phone.events.slice(0, from).filter((e) => e.hid === 3).at(-1)?.report[0] === 1;
    if (down) await until('the aiming finger lifts', () => s.desktop.phone.events.slice(from).some((e) => e.hid === 3 && e.report[0] === 0));
  }
  s.aiming = on;
}

const rigs = [
  {
    name: 'program',
    reports: (e) => e.hid === 3 && e.report[0] === 1,
    stamps: () => s.stamps.program,
    take: async () => {
      if (s.floorOn) await s.floor.ask('off');
      s.floorOn = false;
      await aiming(true);
    },
  },
  {
    name: 'floor, same priorities',
    reports: (e) => e.hid === floorHid && e.report[0] === 1,
    stamps: () => s.stamps.floor,
    take: async () => {
      await aiming(false);
      if (!s.floorOn) await s.floor.ask('on');
      s.floorOn = true;
    },
  },
];

// A touch report's x, and its arrival on the wall clock in ms.
const touchOf = (e) => ({ x: (e.report[2] | (e.report[3] << 8) | (e.report[4] << 16) | (e.report[5] << 24)) >>> 0,
  ms: e.atUs / 1000 });

// K motions of `way` counts from the mouse, and the rig's reports since they began: once a report came after the
// last motion, until the rig has sent none for 30 ms (a late report would otherwise move the finger on after the
// next block began).
async function move(rig, k, way) {
  const from = s.desktop.phone.events.length;
  const { at } = JSON.parse(await s.mouse.ask(`${k} ${intervalMs} ${way}`));
  const reports = await until(`the reports of ${k} motions at ${rig.name}`, () => {
    const r = s.desktop.phone.events.slice(from).filter(rig.reports).map(touchOf);
    return r.length > 0 && r.at(-1).ms >= at.at(-1) && Date.now() - r.at(-1).ms > 30 && r;
  });
  return { at, reports };
}

// How many of a block's motions each of its reports holds: the motions all go one way by the same step, so a
// report's way from where the finger stood before the block, over the whole block's way per motion, counts them
// (two or more where a flush coalesced them).
function levelsOf(reports, before, k) {
  const step = Math.abs(reports.at(-1).x - before) / k;
  if (!(step > 0)) throw new Error(`a block of ${k} motions moved nothing at the phone`);
  return reports.map((r) => Math.round(Math.abs(r.x - before) / step));
}

// K motions at one rig, after a few that are not counted, the other way (the first after a switch of rigs find
// cold caches and a capture just started, and put the aiming finger down): per motion the milliseconds from its
// sending to the first report of the rig that holds it, its hops, and how many flushes handed the block's motion
// on. Each rig's blocks go left and right in turn, so its finger stays near where it began.
async function measure(rig, k) {
  await rig.take();
  rig.way = -(rig.way ?? -dx);
  await move(rig, 3, -rig.way);
  const stampsBefore = stampCount(rig.stamps());
  const before = s.desktop.phone.events.filter(rig.reports).map(touchOf).at(-1).x;
  const { at, reports } = await move(rig, k, rig.way);
  const levels = levelsOf(reports, before, k);
  const stamps = stampsSince(rig.stamps(), stampsBefore);
  const flushes = stamps.filter((t) => t.hop === 'motion_flushed' && t.ms >= at[0]).length;
  const measured = at.map((sent, i) => {
    const arrival = reports[levels.findIndex((level) => level > i)].ms;
    const hops = hopsOf(stamps, sent, arrival + 1, 0);
    return { total: arrival - sent, hops: { motion: sent, ...hops, phone: arrival } };
  });
  return { measured, flushes };
}

// The flush rates the program's capture started with, as its log says: each mode and rate, in the order they came.
function flushRates() {
  const starts = [...s.desktop.tovix.log().matchAll(/native-capture started mode=(\S+) flush_hz=(\d+)/g)];
  return [...new Set(starts.map((m) => `${m[2]} Hz (${m[1]})`))].join(', ') || 'a rate its log does not say';
}

// `going()` false ends the phase after the round of blocks it is in (the stress has reached its time limit).
async function phase(label, going) {
  const samples = new Map(rigs.map((r) => [r.name, { list: [], flushes: 0 }]));
  const loads = [];
  const started = Date.now();
  let done = 0;
  while (done < motions && going()) {
    const k = Math.min(block, motions - done);
    for (const rig of rigs) {
      const { measured, flushes } = await measure(rig, k);
      const into = samples.get(rig.name);
      into.list.push(...measured);
      into.flushes += flushes;
    }
    loads.push(loadavg()[0]);
    done += k;
  }
  if (done === 0) throw new Error(`${label}: no block ran`);
  const figures = {};
  const cut = done < motions ? `, stopped at the stress's time limit` : '';
  console.log(`${label} (load average ${f(Math.min(...loads))}-${f(Math.max(...loads))} on ${cpus().length} cores, ` +
    `${done} motions per rig every ${intervalMs} ms${cut}, ${((Date.now() - started) / 1000).toFixed(0)} s):`);
  console.log(`  ${''.padEnd(24)} motion → phone (ms)            samples per flush`);
  for (const [name, { list, flushes }] of samples) {
    const total = figuresOf(list.map((m) => m.total));
    figures[name] = total;
    console.log(`  ${name.padEnd(24)} p50 ${f(total.p50).padStart(6)} p99 ${f(total.p99).padStart(6)} max ${f(total.max).padStart(7)}` +
      `   ${flushes ? f(list.length / flushes) : '-'} (${list.length} in ${flushes})`);
  }
  const [prog, floor] = [figures.program, figures['floor, same priorities']];
  console.log(`  the program's capture started flushing at ${flushRates()}`);
  console.log(`  program / floor: p99 ratio ${f(prog.p99 / floor.p99)}, p50 ${f(prog.p50 - floor.p50)} ms apart`);
  console.log('  hop by hop (ms; p50, and p99 where a thread hands over):');
  for (const [name, { list }] of samples) console.log(`    ${name.padEnd(24)} ${hopLine(list, hopOrder, handOvers)}`);
}

const hopOrder = ['motion', 'motion_flushed', 'engine_queued', 'engine_took', 'report_queued', 'worker_took',
  'transfer_start', 'phone', 'transfer_out'];
const handOvers = new Set(['motion→motion_flushed', 'engine_queued→engine_took', 'report_queued→worker_took']);

try {
  await startProgramRun(s, { profileId, profile, waitMs, phoneNice });
  s.stamps.floor = join(s.stamps.dir, 'floor');
  s.mapping = await mappingPage(s.desktop, until, waitMs);
  // On top as well as focused, as a window manager would put it, with the pointer inside it.
  const { stdout } = await until('the X window of the mapping page', () => x('search', '--onlyvisible', '--name', 'Mapping').catch(() => null));
  const xid = stdout.trim().split('\n').at(-1);
  await x('windowraise', xid);
  await x('windowfocus', '--sync', xid);
  await x('mousemove', '--window', xid, '200', '300');
  s.aiming = false;
  const bus = s.desktop.phone.line();
  const display = { DISPLAY: s.desktop.xvfb.display };
  s.floor = lineChild(process.env.TOVIX_MOTION_FLOOR_BIN, ['--hid-id', String(floorHid), '--raised'],
    { ...display, LD_PRELOAD: bus.preload, UMOCKDEV_DIR: bus.umockdevDir, TOVIX_HOP_STAMPS: s.stamps.floor });
  await s.floor.ready();
  s.mouse = lineChild(process.env.TOVIX_XTEST_MOTION_BIN, [], display);
  await s.mouse.ready();
  await runPhases(s, phases, stressCpus, stressLimitS, phase);
} finally {
  await cleanUp([
    () => s.stress && ended(s.stress),
    () => s.mouse?.stop(),
    () => s.floor?.stop(),
    ...stopProgramRun(s),
  ]);
}
