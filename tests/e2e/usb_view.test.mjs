// The USB view in headless Chromium against the real `tovix` on the emulated phone (tests/fakes/usb_phone on
// umockdev's bus): the phone is listed and checked (accessory support, then the input test on the phone itself),
// and the driver install wizard takes its recommended function through the real driver helper: the package comes
// from the fake cloud service, is verified and staged, and the bind runs the fake driver-store tool against a
// sysfs-shaped tree of the same phone, so no driver of this machine changes; the restore card then puts the
// previous driver back.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from './lib/browser.mjs';
import { startHost } from './lib/hostProgram.mjs';
import { startFakeCloud } from './lib/fake_cloud.mjs';
import { snap as snapPage } from './lib/snap.mjs';
import { texts } from './lib/texts.mjs';
import { startTovix } from './lib/tovix.mjs';
import { until } from './lib/until.mjs';
import { endAll } from './lib/endAll.mjs';

const { TOVIX_UMOCKDEV_LAUNCHER: launcher, TOVIX_PHONE_HOST: phoneHost } = process.env;
const STORE_TOOL = fileURLToPath(new URL('../fakes/driver_store_tool/fake_driver_store_tool.py', import.meta.url));
const en = texts('en');
const zh = texts('zh-Hans');
const snap = (page, name) => snapPage(page, name, { fullPage: true });
const text = (key) => en.get(key);
const ids = ['USB\\VID_18D1&PID_2D01&MI_00', 'USB\\VID_18D1&PID_2D01&MI_01'];

// The same phone as the driver helper reads it: one composite device with an MTP and a vendor function.
function writePhoneTree(root) {
  const write = (dir, attributes) => {
    mkdirSync(join(root, dir), { recursive: true });
    for (const [name, value] of Object.entries(attributes)) writeFileSync(join(root, dir, name), `${value}\n`);
  };
  write('1-1', {
    idVendor: '18d1',
    idProduct: '2d01',
    bcdDevice: '0440',
    bDeviceClass: '00',
    bDeviceSubClass: '00',
    bDeviceProtocol: '00',
    bConfigurationValue: '1',
    manufacturer: 'Fakemaker',
    product: 'FakePhone',
    serial: 'FAKE0001',
  });
  write('1-1:1.0', {
    bInterfaceNumber: '00',
    bInterfaceClass: '06',
    bInterfaceSubClass: '01',
    bInterfaceProtocol: '01',
    interface: 'MTP',
  });
  write('1-1:1.1', {
    bInterfaceNumber: '01',
    bInterfaceClass: 'ff',
    bInterfaceSubClass: '42',
    bInterfaceProtocol: '01',
  });
}

// A driver package naming both functions: one INF and one catalog in a zip.
function driverPackage(dir) {
  const inf = [
    '[Dev.NT]',
    ...ids.map((id) => `%Dev% = Install, ${id}`),
    'HKR,,DeviceInterfaceGUIDs,0x10000,"{9f543223-cede-4fa3-b376-a25ce9a30e74}"',
    '',
  ].join('\r\n');
  const path = join(dir, 'package.zip');
  execFileSync('python3', [
    '-c',
    [
      'import sys, zipfile',
      'with zipfile.ZipFile(sys.argv[1], "w") as z:',
      '    z.writestr("drv/tovix.inf", sys.argv[2])',
      '    z.writestr("drv/tovix.cat", "catalog")',
    ].join('\n'),
    path,
    inf,
  ]);
  return readFileSync(path).toString('base64');
}

describe('USB view on the emulated phone', () => {
  const run = {};
  // A ready phone's panel says only that it is ready: what the driver could change waits behind its details.
  const openDriverDetails = async (panel) => {
    const toggle = panel.getByRole('button', { name: text('usb:panel.driverDetails') });
    if ((await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click();
  };
  before(async () => {
    assert.ok(launcher && phoneHost, 'TOVIX_UMOCKDEV_LAUNCHER and TOVIX_PHONE_HOST are set');
    run.dir = mkdtempSync(join(tmpdir(), 'tovix-e2e-usb-'));
    writePhoneTree(join(run.dir, 'devices'));
    mkdirSync(join(run.dir, 'store'));
    run.cloud = await startFakeCloud();
    const zipBase64 = driverPackage(run.dir);
    await run.cloud.set({ driverPackages: Object.fromEntries(ids.map((id) => [id, { zipBase64 }])) });
    run.phone = startHost(launcher, [phoneHost]);
    const bus = await run.phone.line((line) => line.ready);
    run.tovix = await startTovix(undefined, {
      env: {
        LD_PRELOAD: bus.preload,
        UMOCKDEV_DIR: bus.umockdevDir,
        TOVIX_API_BASE_URL: run.cloud.apiBase,
        TOVIX_USB_SYSFS_ROOT: join(run.dir, 'devices'),
        TOVIX_DRIVER_STORE_TOOL: STORE_TOOL,
        TOVIX_FAKE_DRIVER_STORE: join(run.dir, 'store'),
        TOVIX_DRIVER_HELPER_RECORD_DIR: join(run.dir, 'record'),
        TOVIX_DRIVER_CACHE_DIR: join(run.dir, 'cache'),
      },
    });
    run.browser = await launchBrowser();
    run.page = await run.browser.context.newPage();
    await run.page.addInitScript(() => localStorage.setItem('tovix.output.transport', 'aoa'));
    await run.page.goto(await run.tovix.windowUrl('main'));
    await run.page.getByTestId('titlebar').waitFor();
    await run.page
      .getByTestId('navbar')
      .getByRole('button', { name: text('nav:usb'), exact: true })
      .click();
  });
  after(() => endAll(run.browser, run.tovix, run.phone, run.cloud, run.dir));

  it('lists the phone and checks its accessory support and input', async () => {
    const phones = run.page.getByTestId('usb-phones');
    const row = phones.getByTestId('usb-phone-row');
    await row.getByText(text('usb:status.ready')).waitFor();
    assert.match(await row.textContent(), /VID 0x18D1 · PID 0x2D01/);
    const panel = phones.getByTestId('phone-panel');
    await panel.getByTestId('phone-summary').getByText(text('usb:aoa.summary.ready')).waitFor({ timeout: 20000 });
    await panel
      .getByTestId('phone-status')
      .getByRole('button', { name: text('usb:aoa.details') })
      .click();
    await panel.getByText(text('usb:aoa.proto.supported')).waitFor();
    await panel.getByText(text('usb:aoa.hid.available')).waitFor();
    await snap(run.page, 'usb-view.png');
  });

  it('installs the Tovix Driver on the recommended function through the real helper', async () => {
    const { page } = run;
    const panel = page.getByTestId('phone-panel');
    const rows = panel.getByTestId('usb-interface');
    await panel.getByTestId('phone-ready-note').waitFor();
    assert.equal(await rows.count(), 0);
    await openDriverDetails(panel);
    await rows.first().waitFor();
    await panel.getByRole('button', { name: text('usb:panel.install') }).click();
    const wizard = page.getByTestId('driver-wizard');
    await wizard.getByTestId('wizard-review').getByText(ids[0]).waitFor();
    // The dialog keeps one height through its steps: its buttons stay where the pointer left them.
    const dialogHeight = async () => (await page.getByRole('dialog').boundingBox()).height;
    const heights = { review: await dialogHeight() };
    await wizard.getByRole('button', { name: text('usb:wizard.continue') }).click();

    const plan = wizard.getByTestId('wizard-plan');
    await plan.getByText(text('usb:wizard.plan.sources.cloud'), { exact: true }).waitFor({ timeout: 20000 });
    await plan.getByText(text('usb:wizard.plan.ready'), { exact: true }).waitFor();
    heights.plan = await dialogHeight();
    await snap(page, 'driver-wizard-plan.png');
    await page.setViewportSize({ width: 1024, height: 640 });
    await snap(page, 'driver-wizard-plan-1024x640.png');
    await page.setViewportSize({ width: 1280, height: 820 });
    await wizard.getByRole('button', { name: text('usb:wizard.install'), exact: true }).click();
    const success = wizard.getByTestId('wizard-success');
    await success.getByText(text('usb:wizard.success.title')).waitFor({ timeout: 30000 });
    heights.success = await dialogHeight();
    assert.deepEqual(
      heights,
      { review: heights.review, plan: heights.review, success: heights.review },
      JSON.stringify(heights),
    );
    assert.match(await success.textContent(), /oem\d+\.inf/);

    // The fake store bound the function, and the journal holds the install.
    const calls = readFileSync(join(run.dir, 'store', 'calls.jsonl'), 'utf8')
      .trim()
      .split('\n')
      .map((line) => JSON.parse(line));
    assert.ok(
      calls.some((args) => args[0] === '/add-driver'),
      JSON.stringify(calls),
    );
    await wizard.getByRole('button', { name: text('usb:wizard.done') }).click();
    await until('the function shown as installed', () => panel.getByText(text('usb:panel.installed')).count());

    await panel.getByTestId('restore-card').waitFor();
  });

  // The install left entries in the driver journal: their times and the package's source read in the page's
  // language.
  it('shows the journal times and package sources in English and in Chinese', async () => {
    const { page } = run;
    const show = async (language, words) => {
      await page.evaluate((chosen) => {
        localStorage.setItem('tovix.language', chosen);
        localStorage.setItem('tovix.diagnosticsUnlocked', '1');
      }, language);
      await page.reload();
      await page
        .getByTestId('navbar')
        .getByRole('button', { name: words.get('nav:diagnostics'), exact: true })
        .click();
      const rows = page.getByTestId('diag-journal-rows');
      await rows.scrollIntoViewIfNeeded();
      await snap(page, `journal-${language}.png`);
      const sources = await rows.getByTestId('diag-journal-source').allInnerTexts();
      // The package came from the cloud: its lookup, its check and its install say so.
      assert.ok(
        sources.length >= 3 && sources.every((source) => source === words.get('diagnostics:journal.sources.cloud')),
        sources.join(),
      );
      return rows.locator(':scope > div > span:last-child').allInnerTexts();
    };
    const english = await show('en', en);
    assert.ok(english.length > 0 && english.every((time) => /^\d{1,2}:\d{2}:\d{2}\s[AP]M$/.test(time)), english.join());
    const chinese = await show('zh-Hans', zh);
    assert.ok(chinese.length > 0 && chinese.every((time) => /^\d{2}:\d{2}:\d{2}$/.test(time)), chinese.join());
    // Back to English for the rest.
    await page.evaluate(() => localStorage.setItem('tovix.language', 'en'));
    await page.reload();
    await page
      .getByTestId('navbar')
      .getByRole('button', { name: text('nav:usb'), exact: true })
      .click();
  });

  it('restores the previous driver from the recovery point, through the helper again', async () => {
    const { page } = run;
    const panel = page.getByTestId('phone-panel');
    await openDriverDetails(panel);
    await panel.getByTestId('restore-card').waitFor();
    await panel.getByRole('button', { name: text('usb:recovery.restore') }).click();
    await panel.getByText(text('usb:recovery.restored')).waitFor({ timeout: 30000 });
    assert.equal(await panel.getByTestId('restore-card').count(), 0);
    await until('the install button back', () =>
      panel.getByRole('button', { name: text('usb:panel.install') }).count(),
    );
  });
});
