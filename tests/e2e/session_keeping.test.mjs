// What a person typed outlives what they did not choose, against the real `tovix` and the fake cloud in headless
// Chromium: a second start while a copy runs hands over to it and leaves its session alone, so a save in the first
// window still goes through; and an end from outside (SIGTERM, as at logout) with unsaved edits ends the program within
// seconds and the next start offers the edits back, in both languages.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser } from './lib/browser.mjs';
import { endAll } from './lib/endAll.mjs';
import { startFakeCloud } from './lib/fake_cloud.mjs';
import { snap } from './lib/snap.mjs';
import { texts } from './lib/texts.mjs';
import { startTovix } from './lib/tovix.mjs';
import { until } from './lib/until.mjs';

const words = { en: texts('en'), 'zh-Hans': texts('zh-Hans') };
// Each case, and the ending, within a limit of its own well inside the file's: a step that waits on a page that never
// answers (an evaluation has no limit of its own) then fails its case with where it stood, and the copies are still
// stopped, rather than the whole file running out its time with nothing said.
const caseLimit = { timeout: 50_000 };
const endLimit = { timeout: 25_000 };

describe('a second start and an end from outside keep what the person typed', () => {
  const run = { copies: [] };
  let language = 'en';
  const text = (key) => words[language].get(key);
  const button = (page, key, scope = page) => scope.getByRole('button', { name: text(key), exact: true });
  const tab = (page, key) => page.getByTestId('navbar').getByRole('button', { name: text(`nav:${key}`), exact: true });
  const start = async () => {
    const copy = await startTovix(undefined, { home: run.home, env: { TOVIX_API_BASE_URL: run.cloud.apiBase } });
    run.copies.push(copy);
    const stop = copy.stop;
    copy.stop = (...how) => {
      run.copies.splice(run.copies.indexOf(copy), 1);
      return stop(...how);
    };
    return copy;
  };
  const openMain = async (copy, size = { width: 1280, height: 820 }) => {
    const page = await run.desk.context.newPage();
    page.setDefaultTimeout(10000);
    await page.setViewportSize(size);
    await page.goto(await copy.windowUrl('main'));
    await page.evaluate((value) => localStorage.setItem('tovix.language', value), language);
    await page.reload();
    await page.getByTestId('titlebar').waitFor();
    // The program's own copy of the page's settings wins at a load: where it still holds another language, the
    // language is chosen in settings, as the person chooses it, which the program keeps for the next start.
    if ((await page.getByTitle(text('titlebar:settings'), { exact: true }).count()) === 0) {
      const other = words[language === 'en' ? 'zh-Hans' : 'en'];
      await page.getByTitle(other.get('titlebar:settings'), { exact: true }).click();
      await page
        .getByRole('dialog')
        .getByRole('button', { name: language === 'en' ? 'EN' : '中', exact: true })
        .click();
      await page.keyboard.press('Escape');
      await page.getByTitle(text('titlebar:settings'), { exact: true }).waitFor();
    }
    return page;
  };
  const scenes = (page) => page.getByTestId('tree-scene').count();
  const saves = async () => (await run.cloud.log()).filter((e) => e.method === 'PUT' && /\/profiles\//.test(e.target));

  before(async () => {
    run.home = mkdtempSync(join(tmpdir(), 'tovix-e2e-keeping-'));
    run.cloud = await startFakeCloud();
    run.desk = await launchBrowser();
  });
  after(async () => {
    // Each stop takes its copy off the list: a copy left running (a test that failed midway) would keep this file's
    // process alive until its time limit, hiding the failure.
    while (run.copies.length) await run.copies[0].stop();
    await endAll(run.desk, run.cloud, run.home);
  }, endLimit);

  it(
    'a second start brings the running copy forward and ends, and a save in the first window still goes through',
    caseLimit,
    async () => {
      const first = await start();
      const page = await openMain(first);
      await button(page, 'home:newProfile', page.getByTestId('view-home')).click();
      const wizard = page.getByTestId('create-wizard');
      await page.getByTestId('wizard-name').fill('Tank');
      await button(page, 'library:wizard.next', wizard).click();
      await button(page, 'library:wizard.next', wizard).click();
      await button(page, 'library:wizard.baseMap.skip', wizard).click();
      await button(page, 'library:wizard.finish', wizard).click();
      await page.getByTestId('editor-topbar').waitFor();
      await page.getByTestId('scene-add').click();

      // The second start: a window it offered would be opened, as its browser would.
      const second = await start();
      const ended = await Promise.race([
        second.exited,
        second.windowUrl('main', 15000).then(async (url) => {
          const other = await run.desk.context.newPage();
          await other.goto(url);
          await other.getByTestId('titlebar').waitFor();
          await until(
            'the second window on its session',
            async () => (await other.getByTestId('view-home').count()) > 0,
          );
          return null;
        }),
      ]);
      assert.deepEqual(ended, { code: 0, signal: null }, 'the second start ended at once');
      await until('the running copy asked for its window', () =>
        first.log().includes('another start asked for the main window'),
      );

      await page.keyboard.press('Control+s');
      await until('the save stored', async () => (await page.getByTestId('editor-version').textContent()) === 'v2');
      assert.equal(await page.getByTestId('editor-save-error').count(), 0);
      await page.close();
      assert.equal((await first.stop()).code, 0);
    },
  );

  for (const lang of ['en', 'zh-Hans']) {
    it(
      `SIGTERM with unsaved edits ends within seconds, and the next start offers them back (${lang})`,
      caseLimit,
      async () => {
        language = lang;
        const size = { width: 1280, height: 820 };
        const first = await start();
        const page = await openMain(first, size);
        await tab(page, 'library').click();
        await page
          .getByTestId('profile-card')
          .first()
          .getByRole('button', { name: text('library:edit'), exact: true })
          .click();
        await page.getByTestId('editor-topbar').waitFor();
        const stored = await scenes(page);
        await page.getByTestId('scene-add').click();
        await page.getByTestId('scene-add').click();
        await page.getByTestId('editor-unsaved').waitFor();
        const savesBefore = (await saves()).length;

        const signalled = Date.now();
        const ended = await first.stop('SIGTERM', 10000);
        assert.deepEqual(ended, { code: 0, signal: null });
        assert.ok(Date.now() - signalled < 6000, `ended ${Date.now() - signalled} ms after the signal`);
        await page.close();

        const next = await start();
        const again = await openMain(next, size);
        const offer = again.getByTestId('kept-edits-offer');
        await offer.getByText(text('common:keptEdits.open'), { exact: true }).waitFor();
        for (const shape of [{ width: 1024, height: 640 }, size]) {
          await again.setViewportSize(shape);
          await snap(again, `kept-edits-offer-${lang}-${shape.width}.png`);
        }
        await button(again, 'common:keptEdits.open', offer).click();
        await again.getByTestId('editor-topbar').waitFor();
        await until('the kept edits in the editor', async () => (await scenes(again)) === stored + 2);
        await again.getByTestId('editor-unsaved').waitFor();
        assert.equal((await saves()).length, savesBefore, 'nothing was saved without the person');
        await again.keyboard.press('Control+s');
        await until('the kept edits saved', async () => (await again.getByTestId('editor-unsaved').count()) === 0);
        await again.close();
        assert.equal((await next.stop()).code, 0);

        // Saved, they are no longer kept to be offered again.
        const kept = JSON.parse(
          readFileSync(join(run.home, 'roaming', 'com.wexlo.tovix', 'unsaved-edits', 'unsaved-edits.json'), 'utf8'),
        );
        assert.deepEqual(kept.profiles, {});
      },
    );
  }
});
