// What the benches of an input's way to the emulated phone share (key_to_phone_bench, motion_to_phone_bench): the
// phone's priority, the mapping window of the program's run, the phases quiet and under stress-ng, the figures and
// the hop-by-hop line, and a clean-up that runs every step.

import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { setPriority, tmpdir } from 'node:os';
import { join } from 'node:path';
import { ended } from './bench_args.mjs';
import { startCloud } from '../tests/e2e/lib/cloud.mjs';
import { startDesktopOnPhone } from '../tests/e2e/lib/desktopOnPhone.mjs';
import { texts } from '../tests/e2e/lib/texts.mjs';

const en = texts('en');

// The emulated phone stands for a device of its own, which never waits for this machine's cores: its host runs
// ahead of the load and of both rigs, so that its arrival times are when the report got there, not when the host
// was next given a core. Every thread of the host (and of its launcher) is moved, as Linux keeps a nice value per
// thread. Says what it did, or why it could not.
function raisePhone(nice) {
  const phoneHost = process.env.TOVIX_PHONE_HOST;
  const parentOf = (pid) => {
    try {
      return Number(readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ')[1]);
    } catch {
      return 0;
    }
  };
  const mine = (pid) => {
    for (let p = parentOf(pid), hops = 0; p > 1 && hops < 8; p = parentOf(p), hops++) if (p === process.pid) return true;
    return false;
  };
  const hosts = readdirSync('/proc').filter((name) => /^\d+$/.test(name)).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').includes(phoneHost) && mine(Number(pid));
    } catch {
      return false;
    }
  });
  let moved = 0;
  try {
    for (const pid of hosts) {
      for (const tid of readdirSync(`/proc/${pid}/task`)) {
        setPriority(Number(tid), nice);
        moved++;
      }
    }
  } catch (error) {
    return `the emulated phone stays at its priority (${error.code ?? error.message})`;
  }
  return moved > 0 ? `the emulated phone's ${moved} threads at nice ${nice}` : 'the emulated phone was not found';
}

// The real program on the emulated phone running `profile` from the fake cloud, its hop stamps in a folder of the
// bench's own (`s.stamps.dir`, the program's file `s.stamps.program`), the phone raised to `phoneNice` where that is
// a number. `stopProgramRun(s)` gives the steps of the clean-up that end it.
export async function startProgramRun(s, { profileId, profile, waitMs, phoneNice }) {
  s.stamps = { dir: mkdtempSync(join(tmpdir(), 'tovix-bench-stamps-')) };
  s.stamps.program = join(s.stamps.dir, 'program');
  s.cloud = await startCloud();
  await s.cloud.script('GET', `/profiles/${profileId}`, 200, profile, 5);
  // umockdev's bus takes one thread of a process at a time: the device monitor stays off beside the session.
  s.desktop = await startDesktopOnPhone({
    env: { TOVIX_API_BASE_URL: s.cloud.baseUrl, TOVIX_DEVICE_MONITOR: 'off', TOVIX_HOP_STAMPS: s.stamps.program },
    startupMs: waitMs,
  });
  await s.desktop.main.evaluate((id) => {
    window.tovixTestHooks = true;
    window.location.hash += `&run=${id}`;
  }, profileId);
  if (Number.isFinite(phoneNice)) console.log(raisePhone(phoneNice));
}
export const stopProgramRun = (s) => [
  () => s.desktop?.stop(),
  () => s.cloud?.stop(),
  () => s.stamps && rmSync(s.stamps.dir, { recursive: true, force: true }),
];

// The mapping window once its page runs the profile (as the run test waits for it).
export async function mappingPage(desktop, until, waitMs) {
  const mapping = await until('the mapping window opens', () => desktop.pages().find((p) => p.url().includes('label=mapping') && !p.isClosed()));
  // By the hint's title: in a narrow window the hint itself may be shortened to nothing.
  await mapping.getByTestId('capture-hint').and(mapping.getByTitle(en.get('runtime:hint.toggleMouse'), { exact: true }))
    .waitFor({ state: 'attached', timeout: waitMs });
  await until('the glyphs are drawn', async () => (await mapping.getByTestId('glyph').count()) === 3);
  return mapping;
}

// Each phase in turn: `quiet` as the machine is, `stress` under `stress-ng --cpu C` for at most L s. `phase(label,
// going)` measures; `going()` turns false once the stress is near its time limit (a block only counts when the
// stress ran through it), and the phase then ends with the round of blocks it is in. `s.stress` holds the stress
// while it runs, for the clean-up.
export async function runPhases(s, phases, stressCpus, stressLimitS, phase) {
  for (const p of phases) {
    if (p === 'quiet') {
      await phase('quiet', () => true);
    } else {
      s.stress = spawn('stress-ng', ['--cpu', String(stressCpus), '--timeout', `${stressLimitS}s`, '--quiet'], { stdio: 'ignore' });
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const stressing = () => s.stress.exitCode === null && s.stress.signalCode === null;
      const deadline = Date.now() + (stressLimitS - 10) * 1000;
      await phase(`under stress-ng --cpu ${stressCpus}`, () => stressing() && Date.now() < deadline);
      await ended(s.stress);
    }
  }
}

// Every step of the clean-up runs whatever the one before it did: a process left behind would hold the output
// that the bench's caller waits on.
export async function cleanUp(steps) {
  for (const step of steps) {
    try {
      await step();
    } catch (error) {
      console.error(`clean-up: ${error.message}`);
      process.exitCode = 1;
    }
  }
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
export const f = (n) => n.toFixed(2);
export const figuresOf = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return { p50: percentile(sorted, 50), p99: percentile(sorted, 99), max: sorted.at(-1), min: sorted[0] };
};

// One rig's hops in `order`: between each hop and the next one that stamped, the p50, and the p99 too where
// `handOvers` names the hop (a thread hands over); over the inputs that have both stamps, with their count where
// that is not every input (a stamp may fall outside an input's time, as one of a coalesced flush can).
export function hopLine(list, order, handOvers) {
  const present = order.filter((h) => list.some((m) => m.hops[h] !== undefined));
  const parts = [];
  for (let i = 1; i < present.length; i++) {
    const [a, b] = [present[i - 1], present[i]];
    const both = list.filter((m) => m.hops[a] !== undefined && m.hops[b] !== undefined);
    if (both.length === 0) continue;
    const d = figuresOf(both.map((m) => m.hops[b] - m.hops[a]));
    const name = `${a}→${b}`;
    const count = both.length < list.length ? ` (${both.length} of ${list.length})` : '';
    parts.push(`${name} ${f(d.p50)}${handOvers.has(name) ? `/${f(d.p99)}` : ''}${count}`);
  }
  return parts.join(', ');
}
