// Opens refused for permission, as an ordinary user on Linux meets them, against the real `tovix` run as the user
// "nobody": the emulated phone whose device node only root may open (libusb's open fails with LIBUSB_ERROR_ACCESS)
// and the bridge board behind a pseudo-terminal handed to the group dialout. The USB view must tell each as the
// permission it is, in both languages.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  chmodSync,
  chownSync,
  copyFileSync,
  existsSync,
  linkSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { launchBrowser } from './lib/browser.mjs';
import { startHost } from './lib/hostProgram.mjs';
import { snap as snapPage } from './lib/snap.mjs';
import { texts } from './lib/texts.mjs';
import { startTovix } from './lib/tovix.mjs';
import { endAll } from './lib/endAll.mjs';

const {
  TOVIX_UMOCKDEV_LAUNCHER: launcher,
  TOVIX_PHONE_HOST: phoneHost,
  BRIDGE_BOARD_HOST: boardHost,
  TOVIX_BIN,
} = process.env;
const NOBODY = 65534;
const languages = { en: texts('en'), 'zh-Hans': texts('zh-Hans') };
const isRoot = process.getuid?.() === 0;

// The program's folder as it ships (the launcher, the program it starts and the tools beside them), staged where
// nobody can reach it: the build tree may sit in a folder only its owner may enter, as a clone in root's home does.
function stageProgram(root) {
  const from = dirname(TOVIX_BIN);
  const to = join(root, 'program');
  mkdirSync(to, { mode: 0o755 });
  for (const name of [basename(TOVIX_BIN), 'tovix-program', 'tovix-driver-helper', 'tovix-driver-store']) {
    if (!existsSync(join(from, name))) continue;
    try {
      linkSync(join(from, name), join(to, name));
    } catch {
      copyFileSync(join(from, name), join(to, name));
      chmodSync(join(to, name), 0o755);
    }
  }
  return join(to, basename(TOVIX_BIN));
}

// A folder the program, run as nobody, may write: its home and a launcher that drops to nobody before it starts.
function nobodyHome(prefix) {
  const root = mkdtempSync(join(tmpdir(), prefix));
  const home = join(root, 'home');
  mkdirSync(join(home, 'tmp'), { recursive: true });
  for (const dir of [root, home, join(home, 'tmp')]) chownSync(dir, NOBODY, NOBODY);
  const program = stageProgram(root);
  const asNobody = join(root, 'as-nobody');
  writeFileSync(
    asNobody,
    `#!/bin/sh\nexec setpriv --reuid=${NOBODY} --regid=${NOBODY} --clear-groups -- "${program}" "$@"\n`,
  );
  chmodSync(asNobody, 0o755);
  return { root, home, asNobody };
}

// The emulated bus as an ordinary user meets /sys and /dev: every folder and file readable, its event and transfer
// sockets usable (and room for the user's own event socket), but the phone's device node, which only root may open,
// as on a system with no rule for it. libusb's open then fails with EACCES, which it reports as LIBUSB_ERROR_ACCESS.
function lockPhoneNode(bus) {
  execFileSync('chmod', ['-R', 'a+rX', bus.umockdevDir]);
  chmodSync(bus.umockdevDir, 0o1777);
  execFileSync('find', [bus.umockdevDir, '-type', 's', '-exec', 'chmod', '0777', '{}', '+']);
  const node = join(bus.umockdevDir, 'dev', 'bus', 'usb', '001', '015');
  assert.ok(statSync(node).isFile(), `the phone's node is at ${node}`);
  chmodSync(node, 0o600);
  return node;
}

async function openUsbView(browser, url, language, init) {
  const page = await browser.context.newPage();
  await page.addInitScript(
    ({ language, init }) => {
      localStorage.setItem('tovix.language', language);
      for (const [key, value] of Object.entries(init)) localStorage.setItem(key, value);
    },
    { language, init },
  );
  await page.goto(url);
  await page.getByTestId('titlebar').waitFor();
  await page
    .getByTestId('navbar')
    .getByRole('button', { name: languages[language].get('nav:usb'), exact: true })
    .click();
  return page;
}

describe('opens refused for permission', { skip: !isRoot && 'dropping to an ordinary user needs root' }, () => {
  describe('a phone this user may not open', () => {
    const run = {};
    before(async () => {
      assert.ok(launcher && phoneHost, 'TOVIX_UMOCKDEV_LAUNCHER and TOVIX_PHONE_HOST are set');
      run.dir = nobodyHome('tovix-e2e-access-phone-');
      run.phone = startHost(launcher, [phoneHost]);
      const bus = await run.phone.line((line) => line.ready);
      run.node = lockPhoneNode(bus);
      run.tovix = await startTovix(run.dir.asNobody, {
        home: run.dir.home,
        env: { LD_PRELOAD: bus.preload, UMOCKDEV_DIR: bus.umockdevDir, TOVIX_DEVICE_MONITOR: 'off' },
      });
      run.browser = await launchBrowser();
      run.url = await run.tovix.windowUrl('main');
    });
    after(() => endAll(run.browser, run.tovix, run.phone, run.dir?.root));

    for (const language of Object.keys(languages)) {
      it(`is told as a permission to grant (${language})`, async () => {
        const t = languages[language];
        const page = await openUsbView(run.browser, run.url, language, { 'tovix.output.transport': 'aoa' });
        const panel = page.getByTestId('phone-panel');
        const card = page.getByTestId('usb-access-card');
        await card.waitFor({ timeout: 20000 });
        assert.equal(await card.textContent(), t.get('common:access.phone.body'));
        const shown = await page.locator('body').textContent();
        assert.ok(shown.includes(t.get('common:access.phone.title')));
        assert.ok(shown.includes(t.get('common:access.phone.fix')));
        assert.ok(!shown.includes(t.get('common:errors.usb_busy.fallback')), 'no advice to restart the computer');
        assert.equal(await panel.getByTestId('phone-summary').textContent(), t.get('common:access.summary'));
        await page.getByRole('button', { name: t.get('common:errors.usb_busy.detailsToggle') }).click();
        assert.ok((await page.locator('body').textContent()).includes('permission_denied'));
        await snapPage(page, `access-phone-${language}.png`, { fullPage: true });
        await page.close();
      });
    }
  });

  describe('a bridge port this user may not open', () => {
    const run = {};
    before(async () => {
      assert.ok(boardHost, 'BRIDGE_BOARD_HOST names the board program');
      run.dir = nobodyHome('tovix-e2e-access-serial-');
      run.board = startHost(boardHost);
      run.port = (await run.board.line((line) => line.port)).port;
      // As udev hands a USB-serial adapter's node over: root's, the group dialout's, no one else's.
      const dialout = Number(execFileSync('getent', ['group', 'dialout'], { encoding: 'utf8' }).split(':')[2]);
      chownSync(run.port, 0, dialout);
      chmodSync(run.port, 0o660);
      run.tovix = await startTovix(run.dir.asNobody, { home: run.dir.home });
      run.browser = await launchBrowser();
      run.url = await run.tovix.windowUrl('main');
    });
    after(() => endAll(run.browser, run.tovix, run.board, run.dir?.root));

    for (const language of Object.keys(languages)) {
      it(`names the group that may open it (${language})`, async () => {
        const t = languages[language];
        const page = await openUsbView(run.browser, run.url, language, {
          'tovix.output.transport': 'serial',
          'tovix.output.serialPort': run.port,
        });
        const panel = page.getByTestId('bridge-panel');
        await panel.getByRole('button', { name: t.get('usb:esp32.probe.action') }).click();
        const result = panel.getByTestId('bridge-probe-result');
        await result.waitFor({ timeout: 20000 });
        assert.equal(
          await result.textContent(),
          t.get('common:access.serial.group').replaceAll('{{group}}', 'dialout'),
        );
        await snapPage(page, `access-serial-${language}.png`, { fullPage: true });
        await page.close();
      });
    }
    it('the log keeps the system error', () => {
      const logs = join(run.dir.home, 'roaming', 'com.wexlo.tovix', 'logs');
      const text = readdirSync(logs)
        .map((name) => execFileSync('cat', [join(logs, name)], { encoding: 'utf8' }))
        .join('');
      assert.match(text, /serial open failed: Permission denied \(os error 13\)/);
    });
  });
});
