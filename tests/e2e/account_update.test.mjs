// The account panel and the update dialog in headless Chromium against the real `tovix` and the fake cloud
// service: registration and sign-in reach the cloud, client-side rules stop a registration before it does, the
// service's errors are shown as text, and an offered update shows its notes (links only through the opener, no raw
// HTML, no images) and downloads into a failed installer launch that offers a retry.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { launchBrowser } from './lib/browser.mjs';
import { startFakeCloud } from './lib/fake_cloud.mjs';
import { fakeOpener } from './lib/fakeOpener.mjs';
import { snap } from './lib/snap.mjs';
import { texts } from './lib/texts.mjs';
import { startTovix } from './lib/tovix.mjs';
import { until } from './lib/until.mjs';
import { endAll } from './lib/endAll.mjs';

const en = texts('en');
const zh = texts('zh-Hans');
const text = (key) => en.get(key);

const installer = Buffer.from('not really an installer, but its digest is checked');
const notes = [
  'Faster aiming and a **new** bridge firmware.',
  '',
  '- Fixed `dpad` drift',
  '- [Full notes](https://tovix.example/notes) and [bad](javascript:alert(1))',
  '',
  '<img src="https://tovix.example/track.png"><script>window.__evil = 1</script>',
  '',
  '![shot](https://tovix.example/shot.png)',
].join('\n');

describe('account panel and update dialog', () => {
  const run = {};
  before(async () => {
    run.cloud = await startFakeCloud();
    await run.cloud.set({
      appUpdate: {
        update: {
          versionName: '99.1.0',
          url: `${run.cloud.origin}/files/tovix-setup.exe`,
          size: installer.length,
          md5: createHash('md5').update(installer).digest('hex'),
          contentType: 1,
          notices: notes,
          force: false,
        },
      },
    });
    await run.cloud.script({
      method: 'GET',
      path: '/files/tovix-setup.exe',
      bodyBase64: installer.toString('base64'),
      times: 5,
    });
    run.opener = fakeOpener();
    run.tovix = await startTovix(undefined, { env: { TOVIX_API_BASE_URL: run.cloud.apiBase, PATH: run.opener.path } });
    run.browser = await launchBrowser();
    run.page = await run.browser.context.newPage();
    await run.page.goto(await run.tovix.windowUrl('main'));
    await run.page.getByTestId('titlebar').waitFor();
  });
  after(() => endAll(run.browser, run.tovix, run.cloud, run.opener));

  it('offers the update with its notes, opens only web links through the opener, and retries a failed launch', async () => {
    const { page } = run;
    const dialog = page.getByTestId('update-dialog');
    await dialog.getByText(text('update:title').replace('{{version}}', '99.1.0')).waitFor();
    const notesBox = dialog.getByTestId('release-notes');
    await notesBox.getByText('new', { exact: true }).waitFor();
    assert.equal(await notesBox.locator('img, script').count(), 0);
    assert.equal(await page.evaluate(() => window.__evil), undefined);
    assert.equal(await notesBox.locator('code').textContent(), 'dpad');
    await snap(page, 'update-dialog.png');

    await notesBox.getByText('bad').click();
    await notesBox.getByText('Full notes').click();
    assert.deepEqual(
      await until('the notes link opened', () => run.opener.opened().length > 0 && run.opener.opened()),
      ['https://tovix.example/notes'],
    );
    assert.equal(page.url().startsWith('http://127.0.0.1:'), true, 'the page itself never navigates');

    // Escape leaves a declinable dialog open; the download ends in the installer's launch, which Linux refuses
    // without an installer command: the dialog says the download is done and the installer did not start, and
    // offers a retry.
    await page.keyboard.press('Escape');
    await dialog.getByRole('button', { name: text('update:upgradeNow') }).click();
    await dialog
      .getByText(text('update:launchFailed').replace('{{code}}', text('update:errors.launch_failed')))
      .waitFor();
    await dialog.getByRole('button', { name: text('update:retry') }).waitFor();
    await snap(page, 'update-launch-failed-en.png');
    const fetched = (await run.cloud.log()).filter((entry) => entry.target === '/files/tovix-setup.exe');
    assert.equal(fetched.length, 1);

    await dialog.getByRole('button', { name: text('update:cancel') }).click();
    assert.equal(await dialog.count(), 0);
  });

  it('registers by user name after the client-side rules, signs out, and signs in by e-mail code', async () => {
    const { page } = run;
    await page.getByTitle(text('titlebar:settings')).click();
    await page.getByRole('tab', { name: text('settings:tabs.account') }).click();
    const panel = page.getByTestId('account-panel');
    await panel.getByRole('tab', { name: text('auth:tabs.register') }).click();
    await panel.getByRole('button', { name: text('auth:method.username') }).click();

    const before = (await run.cloud.log()).length;
    await panel.getByTestId('auth-username').fill('abc12');
    await panel.getByTestId('auth-password').fill('secret123');
    await panel.getByTestId('auth-confirm').fill('secret123');
    await panel.getByRole('button', { name: text('auth:submit.register') }).click();
    await panel.getByText(text('auth:errors.username_too_short')).waitFor();
    await panel.getByTestId('auth-username').fill('gamer_42');
    await panel.getByTestId('auth-confirm').fill('secret124');
    await panel.getByRole('button', { name: text('auth:submit.register') }).click();
    await panel.getByText(text('auth:errors.passwordMismatch')).waitFor();
    assert.equal((await run.cloud.log()).length, before, 'a broken registration never reaches the cloud');

    await panel.getByTestId('auth-confirm').fill('secret123');
    await panel.getByRole('button', { name: text('auth:submit.register') }).click();
    const signedIn = panel.getByTestId('account-signed-in');
    await signedIn.getByText('gamer_42').waitFor();
    const register = (await run.cloud.log()).find((entry) => entry.target === '/api/v1/auth/register/username');
    assert.equal(register?.status, 200);
    assert.equal(JSON.parse(register.body).username, 'gamer_42');

    await signedIn.getByRole('button', { name: text('auth:logout') }).click();
    await panel.getByTestId('account-form').waitFor();

    // A wrong password is the service's error, in the page's words.
    await panel.getByRole('button', { name: text('auth:method.username') }).click();
    await panel.getByTestId('auth-username').fill('alice');
    await panel.getByTestId('auth-password').fill('not-her-password');
    await panel.getByRole('button', { name: text('auth:submit.login') }).click();
    await panel.getByText(text('common:errors.invalid_credentials')).waitFor();

    await panel.getByRole('button', { name: text('auth:method.email') }).click();
    await panel.getByTestId('auth-email').fill('alice@example.com');
    await panel.getByRole('button', { name: text('auth:sendCode') }).click();
    await panel.getByText(text('auth:codeSent')).waitFor();
    await panel.getByRole('button', { name: /^Resend in \d+s$/ }).waitFor();
    await panel.getByTestId('auth-code').fill('123456');
    await panel.getByRole('button', { name: text('auth:submit.login') }).click();
    await signedIn.getByText('alice@example.com').waitFor();
  });

  it('says in Chinese that the download is done and the installer could not be started', async () => {
    const { page } = run;
    await page.evaluate(() => {
      localStorage.setItem('tovix.language', 'zh-Hans');
      localStorage.removeItem('tovix.update.snooze');
    });
    await page.reload();
    const dialog = page.getByTestId('update-dialog');
    await dialog.getByRole('button', { name: zh.get('update:upgradeNow') }).click();
    await dialog
      .getByText(zh.get('update:launchFailed').replace('{{code}}', zh.get('update:errors.launch_failed')))
      .waitFor();
    await dialog.getByRole('button', { name: zh.get('update:retry') }).waitFor();
    await snap(page, 'update-launch-failed-zh-Hans.png');
  });

  // About → Check for updates opens the update dialog over the settings dialog: Escape does nothing to the update
  // dialog and, it being the topmost one, closes nothing under it either; once it is closed, Escape closes settings.
  for (const [language, words] of [
    ['zh-Hans', zh],
    ['en', en],
  ]) {
    it(`leaves the settings dialog under the update dialog open on Escape (${language})`, async () => {
      const { page } = run;
      await page.evaluate((tag) => localStorage.setItem('tovix.language', tag), language);
      await page.reload();
      const update = page.getByTestId('update-dialog');
      await update
        .getByRole('button', { name: words.get('update:cancel'), exact: true })
        .first()
        .click();
      await update.waitFor({ state: 'detached' });
      for (const size of [
        { width: 1280, height: 820 },
        { width: 1024, height: 640 },
      ]) {
        await page.setViewportSize(size);
        await page.getByTitle(words.get('titlebar:settings'), { exact: true }).click();
        const settings = page.getByRole('dialog').filter({ hasText: words.get('settings:title') });
        await settings.getByRole('tab', { name: words.get('settings:tabs.about'), exact: true }).click();
        await settings.getByRole('button', { name: words.get('settings:about.checkUpdate'), exact: true }).click();
        await update.waitFor();
        await page.keyboard.press('Escape');
        await page.keyboard.press('Escape');
        assert.equal(await update.count(), 1, 'the update dialog stays');
        assert.equal(await settings.count(), 1, 'the settings dialog under it stays');
        await snap(page, `update-over-settings-${language}-${size.width}x${size.height}.png`);
        await update
          .getByRole('button', { name: words.get('update:cancel'), exact: true })
          .last()
          .click();
        await update.waitFor({ state: 'detached' });
        await page.keyboard.press('Escape');
        await settings.waitFor({ state: 'detached' });
      }
      await page.setViewportSize({ width: 1280, height: 820 });
    });
  }
});
