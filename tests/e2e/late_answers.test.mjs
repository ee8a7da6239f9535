// The profile library and the editor in headless Chromium against the real `tovix` and the fake cloud service when
// the cloud answers late, fails, or drops the connection before or after it stored a change: nothing the user did
// is undone or reported as someone else's change, and every failure is said in the user's language.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './lib/browser.mjs';
import { startFakeCloud } from './lib/fake_cloud.mjs';
import { png } from './lib/png.mjs';
import { snap as snapPage } from './lib/snap.mjs';
import { texts } from './lib/texts.mjs';
import { startTovix } from './lib/tovix.mjs';
import { until } from './lib/until.mjs';
import { endAll } from './lib/endAll.mjs';

const words = { en: texts('en'), 'zh-Hans': texts('zh-Hans') };

describe('documents and lists under late, failed and dropped cloud answers', () => {
  let cloud;
  let tovix;
  let desk;
  let page;
  let language = 'en';
  let profileId;

  const text = (key) => words[language].get(key);
  const snap = (name) => snapPage(page, `${name}-${language}.png`);
  const tab = (key) => page.getByTestId('navbar').getByRole('button', { name: text(`nav:${key}`), exact: true });
  const button = (key, scope = page) => scope.getByRole('button', { name: text(key), exact: true });
  const version = () => page.getByTestId('editor-version').textContent();
  const saves = async () =>
    (await cloud.log())
      .filter((e) => e.method === 'PUT' && e.target.endsWith(`/profiles/${profileId}`))
      .map((e) => JSON.parse(e.body));
  const editProfile = async () => {
    await tab('library').click();
    await page
      .locator(`[data-profile-id="${profileId}"]`)
      .getByRole('button', { name: text('library:edit'), exact: true })
      .click();
    await page.getByTestId('editor-topbar').waitFor();
  };
  // One more scene, so the editor holds an unsaved edit.
  const edit = () => page.getByTestId('scene-add').click();
  const save = () => page.getByTestId('editor-save').click();
  const scriptSave = (members) => cloud.script({ method: 'PUT', path: `/profiles/${profileId}`, ...members });
  const useLanguage = async (next) => {
    // Unsaved edits are left as a person leaves them, through the editor's own question: kept edits that the reload
    // left behind would be offered back over the page the test goes on with.
    if ((await page.getByTestId('editor-unsaved').count()) > 0) {
      await tab('home').click();
      await button('editor:leaveConfirm.discard', page.getByRole('dialog')).click();
      await page.getByTestId('view-home').waitFor();
    }
    language = next;
    await page.evaluate((value) => localStorage.setItem('tovix.language', value), next);
    await page.reload();
    await page.getByTestId('titlebar').waitFor();
  };

  before(async () => {
    cloud = await startFakeCloud();
    tovix = await startTovix(undefined, { env: { TOVIX_API_BASE_URL: cloud.apiBase } });
    desk = await launchBrowser();
    page = await desk.context.newPage();
    page.setDefaultTimeout(10000);
    // Reloading over unsaved edits meets the browser's own question; the test means to leave.
    page.on('dialog', (dialog) => void dialog.accept().catch(() => {}));
    await page.goto(await tovix.windowUrl('main'));
    await page.getByTestId('titlebar').waitFor();

    // A profile to work on, made through the wizard.
    await button('home:newProfile', page.getByTestId('view-home')).click();
    const wizard = page.getByTestId('create-wizard');
    await page.getByTestId('wizard-name').fill('Tank');
    await button('library:wizard.next', wizard).click();
    await button('library:wizard.next', wizard).click();
    await button('library:wizard.baseMap.skip', wizard).click();
    await button('library:wizard.finish', wizard).click();
    await page.getByTestId('editor-topbar').waitFor();
    await tab('library').click();
    profileId = await page.getByTestId('profile-card').first().getAttribute('data-profile-id');
    await editProfile();
  });

  after(() => endAll(desk, tovix, cloud));

  it('a save stored by the cloud whose answer was lost is settled by reading back, not met with "changed elsewhere"', async () => {
    await edit();
    await scriptSave({ pass: true, drop: true });
    await save();
    await page
      .getByTestId('editor-save-error')
      .getByText(text('common:errors.network_error'), { exact: true })
      .waitFor();
    await edit();
    await save();
    await until('the editor on the version after both saves', async () => (await version()) === 'v3');
    assert.equal(await page.getByTestId('editor-conflict').count(), 0);
    assert.equal(await page.getByTestId('editor-unsaved').count(), 0);
    assert.deepEqual(
      (await saves()).map((s) => [s.baseVersion, s.configData.scenes.length]),
      [
        [1, 2],
        [2, 3],
      ],
    );
  });

  it('leaving during a slow save says the save goes on, and the editor opened again shows what it stored', async () => {
    await edit();
    await scriptSave({ pass: true, delayMs: 2500 });
    await save();
    await tab('home').click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText(text('editor:leaveConfirm.savingTitle'), { exact: true }).waitFor();
    await dialog.getByText(text('editor:leaveConfirm.savingBody'), { exact: true }).waitFor();
    await snap('leave-while-saving');
    await button('editor:leaveConfirm.leave', dialog).click();
    await page.getByTestId('view-home').waitFor();
    await editProfile();
    await until('the reopened editor on the saved version', async () => (await version()) === 'v4');
    assert.equal(await page.getByTestId('tree-scene').count(), 4);
    await edit();
    await save();
    await until('the next save on its version', async () => (await version()) === 'v5');
    assert.equal(await page.getByTestId('editor-conflict').count(), 0);
  });

  it('a failed list load at start says so with a retry, and the list comes back once the cloud answers', async () => {
    for (const next of ['en', 'zh-Hans']) {
      await cloud.script({ method: 'GET', path: '/profiles', status: 503, body: 'down', times: 1 });
      await useLanguage(next);
      await page.getByTestId('recent-load-error').getByText(text('home:loadError'), { exact: true }).waitFor();
      assert.equal(await page.getByText(text('home:noProfiles'), { exact: true }).count(), 0);
      await snap('home-list-failed');
      await tab('library').click();
      await page.getByTestId('library-load-error').getByText(text('library:loadError'), { exact: true }).waitFor();
      await snap('library-list-failed');
      // Tried again by itself.
      await page.locator(`[data-profile-id="${profileId}"]`).waitFor({ timeout: 15000 });
      assert.equal(await page.getByTestId('library-load-error').count(), 0);
    }
    await useLanguage('en');
  });

  it('a profile deleted elsewhere says so, and its edits are kept as a new profile', async () => {
    for (const next of ['zh-Hans', 'en']) {
      await useLanguage(next);
      await editProfile();
      await edit();
      await scriptSave({
        status: 404,
        bodyJson: { error: { code: 'not_found', message: 'gone', traceId: 't', details: null } },
      });
      await save();
      const gone = page.getByTestId('editor-gone');
      await gone.getByText(text('editor:gone.body'), { exact: true }).waitFor();
      assert.equal(await page.getByTestId('editor-save-error').count(), 0);
      await snap('profile-gone');
    }
    const scenes = await page.getByTestId('tree-scene').count();
    await page.getByTestId('editor-keep-as-new').click();
    await until(
      'the editor on the new profile',
      async () => (await version()) === 'v1' && (await page.getByTestId('editor-gone').count()) === 0,
    );
    assert.equal(await page.getByTestId('tree-scene').count(), scenes);
    assert.equal(await page.getByRole('dialog').count(), 0);
    await tab('library').click();
    await until('both profiles listed', async () => (await page.getByTestId('profile-card').count()) === 2);
  });

  it('an upload that ends after its scene was deleted is left out with a word, in both languages', async () => {
    for (const next of ['zh-Hans', 'en']) {
      await useLanguage(next);
      await editProfile();
      await page.getByTestId('scene-add').click();
      const scenes = await page.getByTestId('tree-scene').count();
      await page.getByTestId('tree-scene').last().getByRole('treeitem').click();
      await cloud.script({ method: 'POST', path: '/basemaps/upload-sessions', pass: true, delayMs: 2500 });
      await page
        .getByTestId('editor-footer')
        .getByRole('button', { name: text('editor:basemap.manage'), exact: true })
        .click();
      const manager = page.getByTestId('basemap-manager');
      await manager
        .getByTestId('manager-upload')
        .getByTestId('dropzone-input')
        .setInputFiles({ name: 'late.png', mimeType: 'image/png', buffer: png(108, 240, [40, 120, 200]) });
      await page.keyboard.press('Escape');
      await manager.waitFor({ state: 'detached' });
      await page.getByTestId('scene-inspector-delete').click();
      await until('the scene deleted', async () => (await page.getByTestId('tree-scene').count()) === scenes - 1);
      await page
        .getByTestId('editor-dropped-edit')
        .getByText(text('editor:lateEdit.sceneGone'), { exact: true })
        .waitFor();
      assert.equal(await page.getByTestId('tree-scene').count(), scenes - 1);
      await snap('late-upload-dropped');
    }
  });

  it('the create wizard says an upload is on its way and waits for it', async () => {
    for (const next of ['zh-Hans', 'en']) {
      await useLanguage(next);
      await tab('library').click();
      await button('library:new', page.getByTestId('view-library').locator('header')).click();
      const wizard = page.getByTestId('create-wizard');
      await page.getByTestId('wizard-name').fill('Slow');
      await button('library:wizard.next', wizard).click();
      await button('library:wizard.next', wizard).click();
      await cloud.script({ method: 'POST', path: '/basemaps/upload-sessions', pass: true, delayMs: 2000 });
      await wizard
        .getByTestId('dropzone-input')
        .setInputFiles({ name: 'slow.png', mimeType: 'image/png', buffer: png(108, 240, [200, 80, 40]) });
      await wizard.getByText(text('library:wizard.baseMap.pending'), { exact: true }).waitFor();
      assert.equal(await button('library:wizard.baseMap.skip', wizard).count(), 0);
      await snap('wizard-upload-pending');
      await button('library:wizard.next', wizard).click();
      assert.equal(await button('library:wizard.finish', wizard).isDisabled(), true);
      await until('the upload in the review', async () =>
        (await page.getByTestId('wizard-review').textContent()).includes(
          words[language].get('library:wizard.baseMap.count_one').replace('{{n}}', '1'),
        ),
      );
      await button('library:wizard.finish', wizard).click();
      await page.getByTestId('editor-topbar').waitFor();
      await page.getByTestId('editor-footer').getByTestId('basemap-size').waitFor();
    }
  });

  it('an upload that ends after the user left the editor reaches its scene and is said so, in both languages', async () => {
    for (const next of ['zh-Hans', 'en']) {
      await useLanguage(next);
      await editProfile();
      const name = `away-${next}.png`;
      await cloud.script({ method: 'POST', path: '/basemaps/upload-sessions', pass: true, delayMs: 2500 });
      await page
        .getByTestId('editor-footer')
        .getByRole('button', { name: text('editor:basemap.manage'), exact: true })
        .click();
      const manager = page.getByTestId('basemap-manager');
      await manager
        .getByTestId('manager-upload')
        .getByTestId('dropzone-input')
        .setInputFiles({ name, mimeType: 'image/png', buffer: png(108, 240, [90, 160, 60]) });
      await page.keyboard.press('Escape');
      await manager.waitFor({ state: 'detached' });
      await tab('library').click();
      const dialog = page.getByRole('dialog');
      await dialog.getByText(text('editor:lateWork.uploadingBody'), { exact: true }).waitFor();
      await snap('leave-while-uploading');
      await button('editor:leaveConfirm.leave', dialog).click();
      await page.getByTestId('view-library').waitFor();
      const said = text('editor:lateWork.uploadAdded').replace('{{file}}', name).replace('{{profile}}', 'Tank');
      const notice = page.getByTestId('upload-notice').filter({ hasText: said });
      await notice.waitFor({ timeout: 15000 });
      await snap('upload-added-after-leaving');
      await button('editor:lateWork.dismiss', notice).click();
      await notice.waitFor({ state: 'detached' });
      await editProfile();
      // Stored re-encoded, under the same name with the new type's extension.
      await page
        .getByTestId('basemap-selector')
        .locator('option', { hasText: `away-${next}.` })
        .waitFor({ state: 'attached' });
      assert.equal(await page.getByTestId('editor-unsaved').count(), 0);
    }
  });

  it('leaving during a slow save is said in Chinese too', async () => {
    await useLanguage('zh-Hans');
    await editProfile();
    await edit();
    await scriptSave({ pass: true, delayMs: 1500 });
    await save();
    await tab('home').click();
    await page.getByRole('dialog').getByText(text('editor:leaveConfirm.savingBody'), { exact: true }).waitFor();
    await snap('leave-while-saving');
    await button('editor:leaveConfirm.stay', page.getByRole('dialog')).click();
    await until('the save ended', async () => (await page.getByTestId('editor-unsaved').count()) === 0);
  });

  it("the window's ✕ asks before unsaved edits are closed away, in the navigation's words", async () => {
    for (const next of ['zh-Hans', 'en']) {
      await useLanguage(next);
      await editProfile();
      await edit();
      await page.getByTestId('titlebar').getByTitle(text('titlebar:window.close'), { exact: true }).click();
      const dialog = page.getByRole('dialog');
      await dialog.getByText(text('editor:leaveConfirm.body'), { exact: true }).waitFor();
      await snap('close-with-unsaved-edits');
      await button('editor:leaveConfirm.stay', dialog).click();
      await dialog.waitFor({ state: 'detached' });
      await page.getByTestId('editor-unsaved').waitFor();
    }
  });

  // Last: the program ends here. A signal (a terminal's Ctrl+C, as the session's end) is an end the person did not
  // choose in the window: the edits are kept for the next start, which offers them back, and nothing asks.
  it("the program's exit by a signal keeps the unsaved edits and ends within seconds, without a question", async () => {
    await useLanguage('zh-Hans');
    await editProfile();
    await edit();
    await page.getByTestId('editor-unsaved').waitFor();
    const signalled = Date.now();
    assert.deepEqual(await tovix.stop('SIGINT', 30000), { code: 0, signal: null }, tovix.stderr());
    assert.ok(Date.now() - signalled < 6000, `ended ${Date.now() - signalled} ms after the signal`);
    assert.equal(await page.getByRole('dialog').count(), 0);
    tovix = null;
  });
});
