// The companion App paired and used as a measuring tool, end to end: the real `tovix` with its companion link on
// loopback, the fake companion phone (tests/fakes/phone, as a host program) typing the manual code the page shows,
// and the emulated USB phone (tests/fakes/usb_phone under umockdev) receiving the calibration taps. This test plays
// the App's part of the calibration: it answers each rotation request with a ready report, and turns every touch
// or pen tap the USB phone receives into the landing report of the probe it belongs to, landing where it was aimed.
// The fake phone acknowledges some commands late, as a loaded phone or machine does, so the desktop sends those again.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser } from './lib/browser.mjs';
import { startHost } from './lib/hostProgram.mjs';
import { snap as snapPage } from './lib/snap.mjs';
import { texts } from './lib/texts.mjs';
import { startTovix } from './lib/tovix.mjs';
import { until } from './lib/until.mjs';
import { endAll } from './lib/endAll.mjs';

const {
  TOVIX_UMOCKDEV_LAUNCHER: launcher,
  TOVIX_PHONE_HOST: phoneHost,
  COMPANION_PHONE_HOST: companionHost,
} = process.env;
const en = texts('en');
const text = (key) => en.get(key);
const snap = (page, name) => snapPage(page, name, { fullPage: true });

const fingerprint = {
  manufacturer: 'Google',
  brand: 'google',
  device: 'shiba',
  model: 'Pixel 8',
  natW: 1080,
  natH: 2400,
  density: 2.625,
  api: 34,
};
const deviceKey = 'Google/Pixel 8/google/shiba/1080x2400';
const displayName = 'google Pixel 8（Google） · 1080x2400';

const touchHid = 3;
const penHid = 5;
const u16 = (bytes, at) => bytes[at] | (bytes[at + 1] << 8);
const fraction = (units) => (units / 32767).toFixed(6);
const rotationOf = { portrait: 0, landscape: 90, reverseLandscape: 270 };
const readyRepeatMs = 150;
// Every seventh calibration command is acknowledged only when it comes again.
const lateAckEvery = 7;

// The App's side of a calibration session, from the datagrams the desktop sends the phone and the HID reports the
// USB phone receives. Each probe is followed by exactly one tap of its kind; the two come from different programs,
// so they are paired in order, whichever is heard first. A command the desktop sent again, its acknowledgement
// being late, is one command: like the App, this side knows it by its sequence number.
function playTheApp(companion, usbPhone) {
  let sid = null;
  let seq = 1000;
  let readyTimer = null;
  const heard = new Set();
  const probes = { [touchHid]: [], [penHid]: [] };
  const taps = { [touchHid]: [], [penHid]: [] };
  const stopReady = () => {
    clearInterval(readyTimer);
    readyTimer = null;
  };
  const cal = (kind, args) => companion.send(`send CAL ${sid} ${seq++} ${kind} ${args}`);
  const land = (hid) => {
    while (probes[hid].length && taps[hid].length) {
      const { kind, sampleId, repeat } = probes[hid].shift();
      const [x, y] = taps[hid].shift();
      cal(kind, `${sampleId} ${repeat} ${fraction(x)} ${fraction(y)}`);
    }
  };
  companion.onLine(({ rx }) => {
    if (typeof rx !== 'string' || !rx.startsWith('CAL ')) return;
    const [, session, number, word, ...args] = rx.split(' ');
    if (heard.has(`${session} ${number}`)) return;
    heard.add(`${session} ${number}`);
    sid = session;
    if (word === 'SET_ROTATION') {
      stopReady();
      const rotation = rotationOf[args[0]];
      const [w, h] = rotation === 0 ? [1080, 2400] : [2400, 1080];
      // The page takes a ready report only once its request was answered, which this side cannot see: like the
      // App after a turn, it says so again until the first probe of the rotation comes.
      const ready = () => cal('READY', `${w} ${h} ${rotation} ${w} ${h}`);
      ready();
      readyTimer = setInterval(ready, readyRepeatMs);
    } else if (word === 'PROBE' || word === 'PEN_PROBE') {
      stopReady();
      const hid = word === 'PROBE' ? touchHid : penHid;
      probes[hid].push({ kind: word === 'PROBE' ? 'HIT' : 'PEN_HIT', sampleId: args[0], repeat: args[1] });
      land(hid);
    } else if (word === 'END') {
      stopReady();
    }
  });
  usbPhone.onLine(({ hid, report }) => {
    if (!taps[hid] || !(report[0] & 1)) return;
    // Touch: tip, contact, x and y in 32-bit fields; pen: flags (bit 0 the tip), x, y in 16 bits.
    taps[hid].push(hid === touchHid ? [u16(report, 2), u16(report, 6)] : [u16(report, 1), u16(report, 3)]);
    land(hid);
  });
  return stopReady;
}

function findFile(dir, name) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isFile() && entry.name === name) return path;
    if (entry.isDirectory()) {
      const found = findFile(path, name);
      if (found) return found;
    }
  }
  return null;
}

describe('companion App pairing and calibration', () => {
  const run = {};
  before(async () => {
    assert.ok(
      launcher && phoneHost && companionHost,
      'TOVIX_UMOCKDEV_LAUNCHER, TOVIX_PHONE_HOST and COMPANION_PHONE_HOST are set',
    );
    run.usbPhone = startHost(launcher, [phoneHost]);
    const bus = await run.usbPhone.line((line) => line.ready);
    run.tovix = await startTovix(undefined, { env: { LD_PRELOAD: bus.preload, UMOCKDEV_DIR: bus.umockdevDir } });
    run.browser = await launchBrowser();
    run.page = await run.browser.context.newPage();
    await run.page.addInitScript(() => {
      localStorage.setItem('tovix.output.transport', 'aoa');
      localStorage.setItem('tovix_calibration_upload_off', '1');
    });
    await run.page.goto(await run.tovix.windowUrl('main'));
    await run.page.getByTestId('titlebar').waitFor();
    await run.page
      .getByTestId('navbar')
      .getByRole('button', { name: text('nav:app'), exact: true })
      .click();
    await run.page.getByTestId('view-app').getByText(text('app:connection.none')).waitFor();
    await run.page.getByRole('button', { name: text('app:connection.pair') }).click();
    run.dialog = run.page.getByTestId('pairing-dialog');
  });
  after(async () => {
    run.stopReady?.();
    await endAll(run.browser, run.tovix, run.companion, run.usbPhone);
  });

  it('pairs the phone that sends the manual code the page shows, and answers a wrong code with nothing', async () => {
    const shown = await run.dialog.getByTestId('pairing-manual-code').textContent();
    const [, port, code] = shown.match(/^.+:(\d+):([A-Z0-9]{6})$/) ?? [];
    assert.ok(code, `the page shows host:port:code, not ${shown}`);
    await run.dialog.getByText(text('editor:global.cursor.pair.waiting')).waitFor();

    run.companion = startHost(companionHost, [port, String(lateAckEvery)]);
    await run.companion.line((line) => line.ready);
    run.companion.send(`hello ${code === 'ZZZZZZ' ? 'YYYYYY' : 'ZZZZZZ'}`);
    run.companion.send(`hello ${code}`);
    // The desktop answers datagrams in their order: once the right code is answered, so was the wrong one.
    const { rx } = await run.companion.line((line) => line.rx?.startsWith('HI '));
    assert.equal(JSON.parse(rx.slice(3)).verdict, 'compatible');
    assert.equal(
      run.companion.lines.filter((line) => line.rx?.startsWith('HI ')).length,
      1,
      'the wrong code got no answer',
    );

    const trusted = run.dialog.getByTestId('trusted-phone');
    await trusted.getByText(text('editor:global.cursor.pair.trusted.online')).waitFor();
    assert.match(await trusted.textContent(), /Pixel 8/);
    await run.dialog
      .getByTestId('pairing-step-install')
      .getByText(text('editor:global.cursor.pair.install.installed'))
      .waitFor();
    await snap(run.page, 'companion-paired.png');
  });

  it('calibrates the phone model through the App and keeps the record on this PC', async () => {
    const step = run.dialog.getByTestId('calibration-step');
    run.companion.send(`send DEV - ${JSON.stringify(fingerprint)}`);
    const start = step.getByRole('button', { name: text('editor:global.cursor.calibrate.start') });
    await until('the step can start once the phone told its model', () => start.isEnabled());
    run.stopReady = playTheApp(run.companion, run.usbPhone);
    await start.click();
    await step.getByTestId('calibration-progress').waitFor();
    await snap(run.page, 'companion-calibrating.png');
    const result = step.getByTestId('calibration-result');
    await result.waitFor({ timeout: 120000 });
    assert.equal(await result.textContent(), 'Pixel 8 calibrated and saved.');
    await step.getByText(`Calibrated: ${displayName} (3 orientations)`).waitFor();

    const file = findFile(run.tovix.home, 'device-calibrations.json');
    assert.ok(file, 'the calibration store was written');
    const record = JSON.parse(readFileSync(file, 'utf8')).devices?.[deviceKey];
    assert.ok(record, `a record under ${deviceKey}`);
    assert.equal(record.displayName, displayName);
    assert.deepEqual(record.requiredRotations, [0, 90, 270]);
    assert.deepEqual(record.orientationByRotation, { 0: 'portrait', 90: 'portrait', 270: 'portrait' });
    assert.deepEqual(record.calibrationStatusByRotation, { 0: { ok: true }, 90: { ok: true }, 270: { ok: true } });
    assert.deepEqual(record.penCalibrationStatusByRotation, { 0: { ok: true }, 90: { ok: true }, 270: { ok: true } });
    assert.deepEqual(record.calibratedDimsPxByRotation, { 0: [1080, 2400], 90: [2400, 1080], 270: [2400, 1080] });

    // Every tap went through the HID session to the USB phone: five per point, three points, pad and pen, three turns.
    const downs = (hid) => run.usbPhone.lines.filter((line) => line.hid === hid && line.report[0] & 1).length;
    assert.equal(downs(touchHid), 45);
    assert.equal(downs(penHid), 45);
    // Commands acknowledged late came twice, and were taken once.
    const commands = run.companion.lines.filter((line) => line.rx?.startsWith('CAL '));
    const distinct = new Set(commands.map((line) => line.rx.split(' ').slice(1, 3).join(' ')));
    assert.ok(commands.length > distinct.size, 'the desktop sent some commands again');

    // The view lists the model once the dialog closes.
    await run.dialog.getByRole('button', { name: text('editor:global.cursor.pair.done') }).click();
    const row = run.page.getByTestId('app-calibrated-row');
    await row.getByText(displayName).waitFor();
    assert.match(await row.textContent(), /3 orientations calibrated/);
    await snap(run.page, 'companion-app-view.png');
  });
});
