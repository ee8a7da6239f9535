// The bridge panel in headless Chromium against the real `tovix`: a fake bridge board behind a pseudo-terminal
// (its own program) is probed through the chosen port, and the set-up runs a fake flasher whose output lines stream
// into the panel as they come, ending in the panel's verdict.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, chmodSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from './lib/browser.mjs';
import { startHost } from './lib/hostProgram.mjs';
import { texts } from './lib/texts.mjs';
import { startTovix } from './lib/tovix.mjs';
import { endAll } from './lib/endAll.mjs';

const BOARD_HOST = process.env.BRIDGE_BOARD_HOST;
const FAKE_FLASHER = fileURLToPath(new URL('../fakes/flasher/fake_flasher.py', import.meta.url));
const en = texts('en');

describe('bridge panel', () => {
  const run = {};
  before(async () => {
    assert.ok(BOARD_HOST, 'BRIDGE_BOARD_HOST names the board program');
    run.board = startHost(BOARD_HOST);
    run.port = (await run.board.line((line) => line.port)).port;
    run.dir = mkdtempSync(join(tmpdir(), 'tovix-e2e-bridge-'));
    const flasher = join(run.dir, 'espflash');
    copyFileSync(FAKE_FLASHER, flasher);
    chmodSync(flasher, 0o755);
    // A failing flash: the verdict must say so after the lines have streamed. The flasher holds its last lines
    // until the test opens the gate, so "no verdict yet" is checked while it surely still runs.
    run.gate = join(run.dir, 'gate');
    writeFileSync(`${flasher}.json`, JSON.stringify({ exit: 3, gate: run.gate }));
    const image = join(run.dir, 'tovix-esp32-hid.bin');
    writeFileSync(image, Buffer.concat([Buffer.from([0xe9, 0x03, 0x02, 0x20]), Buffer.from('image')]));
    run.tovix = await startTovix(undefined, { env: { TOVIX_ESPFLASH_PATH: flasher, TOVIX_FW_PATH: image } });
    run.browser = await launchBrowser();
    run.page = await run.browser.context.newPage();
    // The pseudo-terminal is no port the system lists: the page uses it as the port chosen earlier.
    await run.page.addInitScript((port) => {
      localStorage.setItem('tovix.output.transport', 'serial');
      localStorage.setItem('tovix.output.serialPort', port);
    }, run.port);
    await run.page.goto(await run.tovix.windowUrl('main'));
    await run.page.getByTestId('titlebar').waitFor();
    await run.page
      .getByTestId('navbar')
      .getByRole('button', { name: en.get('nav:usb'), exact: true })
      .click();
  });
  after(() => endAll(run.browser, run.tovix, run.board, run.dir));

  it('probes the board on the chosen port and streams the flasher output into the panel', async () => {
    const panel = run.page.getByTestId('bridge-panel');
    await panel.waitFor();
    assert.equal(await panel.getByTestId('bridge-port-select').inputValue(), run.port);

    await panel.getByRole('button', { name: en.get('usb:esp32.probe.action') }).click();
    await panel.getByTestId('bridge-probe-result').getByText(en.get('usb:esp32.probe.ready')).waitFor();

    await panel.getByRole('button', { name: en.get('usb:esp32.flash.action') }).click();
    await panel.getByRole('button', { name: en.get('usb:esp32.flash.flashing') }).waitFor();
    const log = panel.getByTestId('bridge-flash-log');
    // The first lines arrive while the flasher still runs.
    await log.getByText(/progress/).waitFor();
    assert.equal(await panel.getByTestId('bridge-flash-result').count(), 0, 'no verdict while the flasher runs');
    writeFileSync(run.gate, '');
    await panel.getByTestId('bridge-flash-result').getByText(en.get('usb:esp32.flash.fail')).waitFor();
    const lines = (await log.textContent()).split('\n');
    const args = JSON.parse(lines.find((line) => line.startsWith('out: args ')).slice('out: args '.length));
    assert.ok(args.includes(run.port), `the flasher was given the port: ${args}`);
    if (process.env.SCREENSHOT_DIR)
      await run.page.screenshot({ path: join(process.env.SCREENSHOT_DIR, 'bridge-panel.png'), fullPage: true });
    // Each stream's lines in their order; a stream ends at its first line that is not UTF-8.
    assert.deepEqual(lines.filter((line) => line.startsWith('out: ')).slice(1), [
      'out: progress 10%\r50%',
      'out: writing',
    ]);
    assert.deepEqual(
      lines.filter((line) => line.startsWith('err: ')),
      ['err: warning: slow serial link', 'err: tail without line end'],
    );
  });
});
