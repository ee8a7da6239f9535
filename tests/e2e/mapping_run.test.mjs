// Running a mapping as a person does, end to end: the real `tovix` shows its windows in Chromium under an X server of
// the test's own, reaches the emulated phone on umockdev's bus, and reads the profile from the fake cloud. The main
// page's test hooks are switched on and its address is given run=<profile id>, which runs the profile; the mapping
// window's page then captures the real keyboard and mouse (xdotool types and moves in the X server) and its input
// reaches the phone as HID reports.
//
// Besides the checks it prints the figure of a key pressed in the mapping window → its touch report at the phone
// (MAPPING_LATENCY_PRESSES presses, 100 unless set; `bench/engine_bench` gives the engine's own hop).

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { promisify } from 'node:util';
import { startCloud } from './lib/cloud.mjs';
import { startDesktopOnPhone } from './lib/desktopOnPhone.mjs';
import { reportsOf } from './lib/phone.mjs';
import { runProfile } from './lib/runProfile.mjs';
import { texts } from './lib/texts.mjs';
import { until as untilWithin } from './lib/until.mjs';

const en = texts('en');
const run = promisify(execFile);
// Generous: a loaded machine starts Chromium slowly, and a passing run never waits this long.
const until = (what, probe, timeoutMs = 30000) => untilWithin(what, probe, timeoutMs, 20);

const profileId = 'prof-e2e-run';
const tapMs = 120;
const hidUnits = (pct) => Math.min(32767, Math.max(0, Math.round((pct / 100) * 32767)));
const le16 = (n) => [n & 0xff, n >> 8];

const profile = runProfile({ id: profileId, name: 'Run from the cloud', tapMs });

// Touch reports: [tip, contact, x (32-bit LE), y (32-bit LE), contact count].
const touch = (report) => ({
  tip: report[0],
  contact: report[1],
  x: report[2] | (report[3] << 8),
  y: report[6] | (report[7] << 8),
});
const touchesAfter = (phone, from) =>
  phone.events
    .slice(from)
    .filter((e) => e.hid === 3)
    .map((e) => ({ ...touch(e.report), atUs: e.atUs }));

const percentile = (sorted, p) =>
  sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];

describe('a mapping run on the emulated phone', () => {
  const s = {};
  const x = (...args) => run('xdotool', args, { env: { ...process.env, DISPLAY: s.xvfb.display } });
  const pages = () => s.pages();

  // The mapping window once its page runs the profile with the mouse captured; X input goes to it from then on.
  async function mappingWindow() {
    const page = await until('the mapping window opens', () =>
      pages().find((p) => p.url().includes('label=mapping') && !p.isClosed()),
    );
    // The hint says it, and names the release key readably even in the narrow portrait window the editor opens.
    const hint = page
      .getByTestId('capture-hint')
      .and(page.getByTitle(en.get('runtime:hint.toggleMouse'), { exact: true }));
    await hint.waitFor({ state: 'attached', timeout: 30000 });
    const shown = await hint.evaluate((el) => ({
      text: el.textContent,
      whole: el.scrollWidth <= el.clientWidth,
      inView: el.getBoundingClientRect().left >= 0 && el.getBoundingClientRect().right <= innerWidth,
      innerWidth,
    }));
    assert.ok(
      [en.get('runtime:hint.toggleMouse'), en.get('runtime:hint.toggleMouseShort')].includes(shown.text) &&
        /Right Alt/.test(shown.text) &&
        shown.whole &&
        shown.inView,
      JSON.stringify(shown),
    );
    await until('the glyphs are drawn', async () => (await page.getByTestId('glyph').count()) === 3);
    const { stdout } = await until('the X window of the mapping page', () =>
      x('search', '--onlyvisible', '--name', 'Mapping').catch(() => null),
    );
    s.mappingXid = stdout.trim().split('\n').at(-1);
    await x('windowfocus', s.mappingXid);
    await x('mousemove', '--window', s.mappingXid, '200', '300');
    return page;
  }

  before(async () => {
    s.cloud = await startCloud();
    await s.cloud.script('GET', `/profiles/${profileId}`, 200, profile, 5);
    Object.assign(s, await startDesktopOnPhone({ env: { TOVIX_API_BASE_URL: s.cloud.baseUrl } }));
    // The address gains run=<profile id> in its fragment, which runs the profile without reloading the page once
    // the page's test hooks are on.
    await s.main.evaluate((id) => {
      window.tovixTestHooks = true;
      window.location.hash += `&run=${id}`;
    }, profileId);
    s.mapping = await mappingWindow();
  });

  after(async () => {
    await s.stop?.();
    await s.cloud?.stop();
  });

  it("a key bound to a Tap gives its touch down and, the Tap's duration later, its lift at the phone", async () => {
    const from = s.phone.events.length;
    await x('key', 'a');
    const [down, up] = await until('the tap at the phone', () => {
      const t = touchesAfter(s.phone, from);
      return t.length >= 2 && t;
    });
    assert.deepEqual(reportsOf(s.phone.events.slice(from), 3)[0], [
      1,
      down.contact,
      ...le16(hidUnits(50)),
      0,
      0,
      ...le16(hidUnits(80)),
      0,
      0,
      1,
    ]);
    assert.deepEqual([up.tip, up.contact, up.x, up.y], [0, down.contact, down.x, down.y]);
    // The key itself is up within milliseconds; the finger stays down for the Tap's duration, give or take the
    // delivery of either report on a busy machine.
    const heldMs = (up.atUs - down.atUs) / 1000;
    assert.ok(
      heldMs >= tapMs - 30 && heldMs < tapMs + 100,
      `the finger was down ${heldMs} ms, the Tap holds ${tapMs} ms`,
    );
  });

  it('the keyboard hotkey switches to passthrough: keys become keyboard frames, and back', async () => {
    const from = s.phone.events.length;
    await x('key', 'F11');
    await s.mapping.getByText(en.get('runtime:mode.passthrough')).waitFor();
    await x('key', 'b');
    await x('key', 'F11');
    await s.mapping.getByText(en.get('runtime:mode.mapping')).waitFor();
    const zero = [0, 0, 0, 0, 0, 0, 0, 0];
    const expected = [zero, [0, 0, 5, 0, 0, 0, 0, 0], zero, zero];
    await until(
      'the keyboard frames at the phone',
      () => reportsOf(s.phone.events.slice(from), 1).length >= expected.length,
    );
    assert.deepEqual(reportsOf(s.phone.events.slice(from), 1), expected);
    assert.deepEqual(reportsOf(s.phone.events.slice(from), 3), [], 'no touch while passing through');
  });

  it('an Aiming mapping turns real mouse motion into touch motion at the phone', async () => {
    const from = s.phone.events.length;
    await x('key', 'grave');
    await until('the engine aims and the page hides the cursor', () =>
      s.mapping.evaluate(() => document.getElementById('tovix-aiming-cursor') !== null),
    );
    const centre = { x: hidUnits(60), y: hidUnits(40) };
    // The aiming finger goes down at the centre with the first motion and follows the mouse from there.
    const moved = await until('the finger follows the mouse to the right', async () => {
      await x('mousemove_relative', '--', '15', '0');
      const t = touchesAfter(s.phone, from).filter((r) => r.tip === 1);
      return t.length >= 3 && t.at(-1).x > centre.x && t;
    });
    assert.equal(moved[0].x, centre.x);
    assert.equal(moved[0].y, centre.y);
    assert.ok(
      moved.every((t) => Math.abs(t.y - centre.y) < 50),
      'horizontal motion keeps the finger on its line',
    );
    await x('key', 'grave');
    await until(
      'aiming ends and the finger lifts',
      async () =>
        touchesAfter(s.phone, from).at(-1)?.tip === 0 &&
        (await s.mapping.evaluate(() => document.getElementById('tovix-aiming-cursor') === null)),
    );
  });

  it('prints the latency of a key press in the mapping window to its touch report at the phone', async () => {
    const presses = Number(process.env.MAPPING_LATENCY_PRESSES ?? 100);
    await s.mapping.evaluate(() => {
      window.pressedAt = [];
      window.handledAt = [];
      window.addEventListener(
        'keydown',
        (e) => {
          if (e.code !== 'KeyS' || e.repeat) return;
          window.pressedAt.push(performance.timeOrigin + e.timeStamp);
          window.handledAt.push(performance.timeOrigin + performance.now());
        },
        true,
      );
    });
    const from = s.phone.events.length;
    await x('key', '--repeat', String(presses), '--delay', '8', 's');
    const downs = await until(
      `${presses} touch downs at the phone`,
      () => {
        const t = touchesAfter(s.phone, from).filter((r) => r.tip === 1);
        return t.length >= presses && t;
      },
      60000,
    );
    const [pressed, handled] = await s.mapping.evaluate(() => [window.pressedAt, window.handledAt]);
    assert.equal(pressed.length, presses, 'every press reached the page');
    const inOrder = downs.slice(0, presses).map((d, i) => d.atUs / 1000 - pressed[i]);
    const ms = [...inOrder].sort((a, b) => a - b);
    // The event's own time is the X server's, in whole milliseconds; the page's handler time (0.1 ms steps) shows
    // how much of the figure is the browser's delivery of the key.
    const fromHandler = downs
      .slice(0, presses)
      .map((d, i) => d.atUs / 1000 - handled[i])
      .sort((a, b) => a - b);
    const f = (n) => n.toFixed(3);
    console.log(
      `mapping window key → phone touch report over ${presses} presses: p50 ${f(percentile(ms, 50))} ms, ` +
        `p90 ${f(percentile(ms, 90))} ms, p99 ${f(percentile(ms, 99))} ms, max ${f(ms.at(-1))} ms; ` +
        `slowest at press ${inOrder.indexOf(ms.at(-1))}; from the page's key handler: p50 ${f(percentile(fromHandler, 50))} ms, ` +
        `p90 ${f(percentile(fromHandler, 90))} ms, p99 ${f(percentile(fromHandler, 99))} ms`,
    );
    assert.ok(ms[0] > -1, 'the phone never sees a report before its key');
  });

  it('closing the mapping window leaves no finger down at the phone and the editor idle without an error', async () => {
    const from = s.phone.events.length;
    await x('keydown', 's');
    await until('the finger of the held key is down', () => touchesAfter(s.phone, from).some((t) => t.tip === 1));
    await s.mapping.getByTitle(en.get('titlebar:window.close')).click();
    await until('the finger is lifted', () => touchesAfter(s.phone, from).at(-1)?.tip === 0);
    await x('keyup', 's');
    await until(
      'the editor is idle again',
      async () => (await s.main.getByTestId('run-button').getAttribute('data-run-state')) === 'idle',
    );
    assert.equal(await s.main.getByTestId('run-error').count(), 0);
    const held = new Map();
    for (const t of touchesAfter(s.phone, 0)) held.set(t.contact, t.tip);
    assert.deepEqual(
      [...held.values()].filter((tip) => tip === 1),
      [],
      'a contact left down',
    );
  });

  it('unplugging the phone during a run ends it with the device-lost text', async () => {
    await s.main.getByTestId('run-button').click();
    s.mapping = await mappingWindow();
    await s.phone.unplug();
    // The next key's report finds the phone gone.
    await x('key', 'a');
    await until('the run ends with an error', async () => (await s.main.getByTestId('run-error').count()) > 0);
    assert.equal(await s.main.getByTestId('run-error').innerText(), en.get('common:errors.runtime_device_lost'));
    await until(
      'the mapping window closes',
      () => !pages().some((p) => p.url().includes('label=mapping') && !p.isClosed()),
    );
    assert.equal(await s.main.getByTestId('run-button').getAttribute('data-run-state'), 'idle');
  });
});
