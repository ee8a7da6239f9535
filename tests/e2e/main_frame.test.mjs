// The main page's frame in headless Chromium against the real `tovix` with the fake cloud service: the title bar's
// pill and the home view's device card follow devices plugged in and out of the emulated USB bus (the program's
// device monitor tells the page with "tovix://device"), the output method follows the devices on its own, and the
// accent, zoom and language chosen in the settings dialog are there again after the program is started anew.
// Screenshots land in SCREENSHOT_DIR for a person to look at.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { launchBrowser } from './lib/browser.mjs';
import { startFakeCloud } from './lib/fake_cloud.mjs';
import { startTovix } from './lib/tovix.mjs';
import { texts } from './lib/texts.mjs';
import { until } from './lib/until.mjs';
import { endAll } from './lib/endAll.mjs';

const { TOVIX_UMOCKDEV_LAUNCHER: launcher, TOVIX_PHONE_HOST: phoneHost } = process.env;
const screenshots = process.env.SCREENSHOT_DIR ?? new URL('../../build/e2e/', import.meta.url).pathname;
const en = texts('en');
const zh = texts('zh-Hans');

// The emulated bus with one device at a time: `plug(kind)` ("phone" or "bridge") and `unplug()` resolve once the
// host has done it.
function startBus() {
  const child = spawn(launcher, [phoneHost], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  const ready = new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`phone host exited (${code}) before it was ready`)));
    createInterface({ input: child.stdout }).on('line', (text) => {
      const line = JSON.parse(text);
      if (line.ready) resolve(line);
      else if (line.plugged || line.unplugged) waiting.shift()?.(line);
    });
  });
  const say = (command) =>
    new Promise((resolve) => {
      waiting.push(resolve);
      child.stdin.write(`${command}\n`);
    });
  return {
    ready,
    plug: (kind) => say(`plug ${kind}`),
    unplug: () => say('remove'),
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', resolve);
        child.stdin.end();
      }),
  };
}

// Opens the settings dialog, its texts those of `t`, and chooses an accent, a font size level and the language whose
// button reads `language`; resolves with the dialog.
async function chooseInSettings(page, t, { accent, level, language }) {
  await page.getByTitle(t.get('titlebar:settings'), { exact: true }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByTitle(t.get(`settings:accents.${accent}`), { exact: true }).click();
  await dialog.getByTitle(t.get('settings:fontSizeLevel').replace('{{level}}', String(level)), { exact: true }).click();
  await dialog.getByRole('button', { name: language }).click();
  return dialog;
}

async function openMain(context, url) {
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error('[page]', error.message));
  await page.goto(url);
  await page.getByTestId('titlebar').waitFor();
  await page.waitForFunction(() => !document.getElementById('tovix-splash'));
  return page;
}

const pillText = (page) => page.getByTestId('status-pill').innerText();
const cardState = (page) => page.getByTestId('device-card').getAttribute('data-state');
const storedTransport = (page) => page.evaluate(() => localStorage.getItem('tovix.output.transport'));

describe('the title bar and the home card follow the USB bus', () => {
  let bus;
  let cloud;
  let tovix;
  let browser;
  let page;

  before(async () => {
    assert.ok(launcher && phoneHost, 'TOVIX_UMOCKDEV_LAUNCHER and TOVIX_PHONE_HOST are set');
    mkdirSync(screenshots, { recursive: true });
    bus = startBus();
    const line = await bus.ready;
    cloud = await startFakeCloud();
    tovix = await startTovix(process.env.TOVIX_BIN, {
      env: { LD_PRELOAD: line.preload, UMOCKDEV_DIR: line.umockdevDir, TOVIX_API_BASE_URL: cloud.apiBase },
    });
    browser = await launchBrowser();
    page = await openMain(browser.context, await tovix.windowUrl('main'));
  });

  after(() => endAll(browser, tovix, bus, cloud));

  it('shows the phone, then nothing, then the bridge board on its own choice, then the phone again', async () => {
    const ready = en.get('titlebar:states.ready');
    // The phone on the bus at start, already in accessory mode: ready on the cable.
    await until('the pill on the ready phone', async () => (await pillText(page)).endsWith(ready), 10000);
    assert.equal(await cardState(page), 'ready');
    assert.equal(await page.getByTestId('device-tag').innerText(), en.get('home:device.ready.tag'));
    assert.notEqual(await page.getByTestId('device-title').innerText(), en.get('home:device.disconnected.title'));
    await page.screenshot({ path: join(screenshots, 'home-phone-en.png') });

    await bus.unplug();
    await until(
      'the pill without a device',
      async () => (await pillText(page)).includes(en.get('titlebar:noDevice')),
      10000,
    );
    assert.match(await pillText(page), new RegExp(en.get('titlebar:states.disconnected')));
    await until('the card without a device', async () => (await cardState(page)) === 'disconnected');
    assert.equal(await page.getByTestId('device-title').innerText(), en.get('home:device.disconnected.title'));
    assert.equal(await page.getByTestId('device-tag').innerText(), en.get('home:device.disconnected.tag'));

    // Only a bridge board: the automatic choice moves the output to it, and stores nothing (the user chose "auto").
    await bus.plug('bridge');
    await until(
      'the pill on the bridge board',
      async () => (await pillText(page)).includes(en.get('titlebar:esp32.label')),
      10000,
    );
    assert.match(await pillText(page), new RegExp(en.get('titlebar:esp32.detected')));
    await until('the card on the bridge board', async () => (await cardState(page)) === 'detected');
    assert.equal(await page.getByTestId('device-title').innerText(), en.get('home:device.esp32.title'));
    assert.equal(await page.getByTestId('device-tag').innerText(), en.get('home:device.esp32.detected.tag'));
    assert.equal(await storedTransport(page), null);
    await page.screenshot({ path: join(screenshots, 'home-bridge-en.png') });

    // The bridge goes and a phone comes: the cable is chosen again.
    await bus.plug('phone');
    // "READY" is also the end of "BRIDGE READY": the pill is on the phone once the bridge's label is gone.
    await until(
      'the pill back on the phone',
      async () => {
        const text = await pillText(page);
        return text.endsWith(ready) && !text.includes(en.get('titlebar:esp32.label'));
      },
      10000,
    );
    await until('the card back on the phone', async () => (await cardState(page)) === 'ready');
    assert.equal(await storedTransport(page), null);
  });
});

describe('appearance and language survive a restart', () => {
  let cloud;
  let home;
  let profile;

  before(async () => {
    mkdirSync(screenshots, { recursive: true });
    cloud = await startFakeCloud();
    // The community group of the bootstrap, so the home view shows its entry in the screenshots.
    await cloud.set({
      bootstrap: {
        config: {
          'app.websiteUrl': 'https://example.invalid',
          'app.qgroup': {
            qq: '123456789',
            qrcode: 'https://example.invalid/join',
            url: 'https://example.invalid/join',
          },
        },
      },
    });
    home = mkdtempSync(join(tmpdir(), 'tovix-e2e-home-'));
    profile = mkdtempSync(join(tmpdir(), 'tovix-e2e-profile-'));
  });

  after(async () => {
    await cloud?.stop();
    rmSync(home, { recursive: true, force: true });
    rmSync(profile, { recursive: true, force: true });
  });

  // One run of the program and its main page in the kept browser profile.
  async function run(viewport, body) {
    const tovix = await startTovix(process.env.TOVIX_BIN, { home, env: { TOVIX_API_BASE_URL: cloud.apiBase } });
    const browser = await launchBrowser({ profile, viewport });
    try {
      const page = await openMain(browser.context, await tovix.windowUrl('main'));
      await body(page);
    } finally {
      await browser.close();
      await tovix.stop();
    }
  }

  const look = (page) =>
    page.evaluate(() => ({
      accent: getComputedStyle(document.documentElement).getPropertyValue('--accent').trim().toUpperCase(),
      zoom: document.documentElement.style.zoom,
      language: document.documentElement.lang || localStorage.getItem('tovix.language'),
      title: document.querySelector('[data-testid="view-home"] h1')?.textContent,
    }));

  it('keeps the accent, the zoom and the language chosen in the settings dialog', async () => {
    await run({ width: 1280, height: 820 }, async (page) => {
      await page.getByTestId('qgroup-entry').waitFor();
      // The seeded templates' covers come from the fake cloud itself: the program fetched each from loopback (it
      // runs with a resolver that answers no name) and the page draws them.
      await until(
        'the three template covers drawn',
        async () => (await page.locator('[data-testid=home-template] img[src^="data:image/"]').count()) === 3,
      );
      const covers = (await cloud.log()).filter((r) => r.target.startsWith('/files/templates/covers/'));
      assert.deepEqual(
        covers.map((r) => r.status),
        [200, 200, 200],
        JSON.stringify(covers.map((r) => r.target)),
      );
      assert.equal(new Set(covers.map((r) => r.target)).size, 3);
      await page.screenshot({ path: join(screenshots, 'home-en-1280x820.png') });
      const dialog = await chooseInSettings(page, en, { accent: 'amber', level: 4, language: '中' });
      await until('the dialog in Chinese', async () => (await dialog.innerText()).includes(zh.get('settings:title')));
      await page.screenshot({ path: join(screenshots, 'settings-zh-Hans.png') });
      assert.deepEqual(await look(page), {
        accent: '#F59E0B',
        zoom: '1.1',
        language: 'zh-Hans',
        title: zh.get('home:title'),
      });
    });

    // A new program on the same data folders and the same browser profile: the page opens as it was left.
    await run({ width: 1200, height: 680 }, async (page) => {
      await page.getByTestId('view-home').waitFor();
      assert.deepEqual(await look(page), {
        accent: '#F59E0B',
        zoom: '1.1',
        language: 'zh-Hans',
        title: zh.get('home:title'),
      });
      // Zoomed, the frame still fits the smallest window: the view scrolls inside it, the window does not.
      const fits = await page.evaluate(
        () => document.querySelector('main').getBoundingClientRect().bottom <= innerHeight + 1,
      );
      assert.ok(fits, 'the zoomed frame ends inside the window');
      await page.getByTestId('qgroup-entry').waitFor();
      await page.screenshot({ path: join(screenshots, 'home-zh-Hans-1200x680.png') });
      // Back to the defaults, for the screenshots of the smallest window in English.
      await chooseInSettings(page, zh, { accent: 'green', level: 3, language: 'EN' });
      await page.keyboard.press('Escape');
      await page.screenshot({ path: join(screenshots, 'home-en-1200x680.png') });
      await page.getByTestId('qgroup-entry').click();
      await page.getByTestId('qgroup-qr').waitFor();
      await page.screenshot({ path: join(screenshots, 'qgroup-en.png') });
    });

    await run({ width: 1280, height: 820 }, async (page) => {
      await page.getByTestId('view-home').waitFor();
      assert.deepEqual(await look(page), { accent: '#10B981', zoom: '1', language: 'en', title: en.get('home:title') });
      await page.getByTitle(en.get('titlebar:settings'), { exact: true }).click();
      await page.getByRole('dialog').getByRole('button', { name: '中' }).click();
      await page.keyboard.press('Escape');
      await page.getByTestId('qgroup-entry').waitFor();
      await page.screenshot({ path: join(screenshots, 'home-zh-Hans-1280x820.png') });
    });
  });
});
