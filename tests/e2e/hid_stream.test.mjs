// The mapping window's HID stream end to end: in headless Chromium, the page's own bridge starts a HID session of
// the real `tovix` on the emulated phone, the page's stream link connects to the session's loopback stream with its
// token, and the report writers send keyboard, mouse, touch and pen frames built by the page's builders. The phone
// (tests/fakes/usb_phone, its own program on umockdev's bus) reports every HID event it receives; they are compared
// byte for byte with reports worked out by hand. Once the stream is closed, a report takes the send command instead.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { launchBrowser } from './lib/browser.mjs';
import { reportsOf, startPhone } from './lib/phone.mjs';
import { startTovix } from './lib/tovix.mjs';
import { until } from './lib/until.mjs';
import { endAll } from './lib/endAll.mjs';

const { TOVIX_UMOCKDEV_LAUNCHER: launcher, TOVIX_PHONE_HOST: phoneHost, TOVIX_STREAM_BUNDLE: bundle } = process.env;

describe('the page HID stream on a running tovix', () => {
  let phone;
  let tovix;
  let browser;
  let page;

  before(async () => {
    assert.ok(
      launcher && phoneHost && bundle,
      'TOVIX_UMOCKDEV_LAUNCHER, TOVIX_PHONE_HOST and TOVIX_STREAM_BUNDLE are set',
    );
    phone = startPhone(launcher, phoneHost);
    const bus = await phone.ready;
    tovix = await startTovix(process.env.TOVIX_BIN, {
      env: { LD_PRELOAD: bus.preload, UMOCKDEV_DIR: bus.umockdevDir },
    });
    const main = new URL(await tovix.windowUrl('main'));
    browser = await launchBrowser();
    page = await browser.context.newPage();
    // The page's own errors help when the test fails; the document itself is the server's "not found" answer.
    page.on('console', (message) => {
      if (message.type() === 'error' && !message.text().includes('404')) console.error('[page]', message.text());
    });
    // A document of the program's own origin that carries the main window's label and token, so the bundled
    // page bridge speaks for the main window.
    await page.goto(`${main.origin}/hid-stream-test${main.search}${main.hash}`);
    await page.addScriptTag({ path: bundle });
  });

  after(() => endAll(browser, tovix, phone));

  it('frames written by the page reach the phone byte for byte, and the send commands take over after a close', async () => {
    const platformId = phone.line().platformId;
    const outcome = await page.evaluate(async (deviceSelector) => {
      const s = window.tovixStream;
      const { stream } = await s.hidSessionStart({
        deviceSelector,
        devices: ['keyboard', 'mouse', 'touch', 'pen'],
        transport: { kind: 'aoa' },
      });
      const run = { stream, failed: null, keys: new s.KeyboardReportBuilder(), mouse: new s.MouseReportBuilder() };
      window.streamRun = run;
      run.link = new s.HidStreamLink({
        connect: s.connectPageHidStream,
        onConnectFailed: (e) => (run.failed = String(e)),
      });
      run.link.follow(stream);
      await run.link.whenReady();
      run.writers = s.createReportWriters({
        stream: () => run.link.handle(),
        channels: () => ['pad', 'keyboard', 'mouse'],
        commands: s.pageReportCommands,
      });
      const { keys, mouse, writers } = run;
      const shift = s.hidUsageOfCode('ShiftLeft');
      const a = s.hidUsageOfCode('KeyA');
      for (const report of [keys.keyDown(shift), keys.keyDown(a), keys.keyUp(shift), keys.keyUp(a)])
        writers.keyboard(report);
      for (const report of [mouse.buttonDown(0), mouse.move(300.4, -0.6), mouse.wheel(-3), mouse.buttonUp(0)])
        writers.mouse(report);
      writers.touch(s.buildTouchReport(true, 3, { x: 50, y: 25 }, 1));
      writers.touch(s.buildTouchReport(false, 3, { x: 50, y: 25 }, 0));
      writers.pen(s.buildPenHoverReport(true, s.toHidUnits(50), s.toHidUnits(50)));
      writers.pen(s.buildPenHoverReport(false, s.toHidUnits(50), s.toHidUnits(50)));
      return { stream, streamed: run.link.handle() !== null, failed: run.failed };
    }, platformId);
    await until('the twelve streamed reports at the phone', () => phone.events.length >= 12, 15000);
    // The page closes the stream: from now on the writers use the send commands.
    await page.evaluate(() => {
      const run = window.streamRun;
      run.link.close();
      run.writers.keyboard(run.keys.keyDown(window.tovixStream.hidUsageOfCode('KeyZ')));
    });

    assert.match(outcome.stream.url, /^ws:\/\/127\.0\.0\.1:\d+\/hid$/);
    assert.match(outcome.stream.token, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(outcome.streamed, true);
    assert.equal(outcome.failed, null);

    const expected = {
      1: [
        [0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00],
        [0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00],
        [0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00],
        [0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00],
        [0x00, 0x00, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x00],
      ],
      2: [
        [0x01, 0x00, 0x00, 0x00, 0x00],
        [0x01, 0x7f, 0xff, 0x00, 0x00],
        [0x01, 0x00, 0x00, 0x01, 0x00],
        [0x00, 0x00, 0x00, 0x00, 0x00],
      ],
      3: [
        [0x01, 0x03, 0x00, 0x40, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x01],
        [0x00, 0x03, 0x00, 0x40, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00],
      ],
      5: [
        [0x02, 0x00, 0x40, 0x00, 0x40],
        [0x00, 0x00, 0x40, 0x00, 0x40],
      ],
    };
    const total = Object.values(expected).reduce((n, reports) => n + reports.length, 0);
    await until(`${total} HID events at the phone`, () => phone.events.length >= total, 15000);
    for (const [hid, reports] of Object.entries(expected))
      assert.deepEqual(reportsOf(phone.events, Number(hid)), reports, `HID id ${hid}`);
    assert.equal(phone.events.length, total, 'no other event reached the phone');
  });

  it('a refused connection rejects, and so does a wrong token, refused before the upgrade', async () => {
    const before = phone.events.length;
    const closedPort = await new Promise((resolve) => {
      const server = createServer().listen(0, '127.0.0.1', () => {
        const { port } = server.address();
        server.close(() => resolve(port));
      });
    });
    const outcome = await page.evaluate(async (port) => {
      const s = window.tovixStream;
      const failure = (endpoint) =>
        s.connectPageHidStream(endpoint).then(
          (handle) => {
            handle.close();
            return 'connected';
          },
          (error) => error.message,
        );
      const refused = await failure({ url: `ws://127.0.0.1:${port}/hid`, token: 'x' });
      const wrongToken = await failure({ url: window.streamRun.stream.url, token: 'not-the-token' });
      return { refused, wrongToken };
    }, closedPort);
    assert.deepEqual(outcome, { refused: 'hid_stream_connect_failed', wrongToken: 'hid_stream_connect_failed' });
    assert.equal(phone.events.length, before, 'nothing sent with a wrong token reached the phone');
  });
});
