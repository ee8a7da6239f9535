// The main window as a new user meets it, in English and Chinese at the window's two usual sizes, against the real
// `tovix` and the fake cloud: the browser never offers to translate the page over the window's buttons, a double
// click on a button that opens a dialog leaves the dialog open, the template library scrolls in one place, the
// create wizard keeps one height from step to step, a profile made from a portrait screenshot starts in
// portrait, the editor saying so when the orientation and the base map disagree, and once its screenshot is deleted
// the editor's footer says so in words and offers another. Screenshots land in SCREENSHOT_DIR.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './lib/browser.mjs';
import { startFakeCloud } from './lib/fake_cloud.mjs';
import { png } from './lib/png.mjs';
import { snap } from './lib/snap.mjs';
import { texts } from './lib/texts.mjs';
import { startTovix } from './lib/tovix.mjs';
import { until } from './lib/until.mjs';

const languages = { en: texts('en'), 'zh-Hans': texts('zh-Hans') };
const sizes = [
  { width: 1280, height: 820 },
  { width: 1024, height: 640 },
];
const sizeName = ({ width, height }) => `${width}x${height}`;

// A catalogue long enough to fill the template library at either size, its pictures served by the fake cloud.
async function scriptTemplates(cloud) {
  const script = (body) =>
    fetch(`${cloud.origin}/_control/script`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
    });
  const results = Array.from({ length: 9 }, (_, i) => ({
    slug: `walk-${i}`,
    title: `Template ${i + 1}`,
    subtitle: '',
    category: 'fps',
    locale: 'en-US',
    tags: [],
    channels: ['keyboard', 'mouse'],
    minClientVersion: null,
    coverThumbnailUrl: `${cloud.origin}/files/walk-cover.png`,
    assetCount: i % 2 ? 1 : 3,
    sortOrder: i,
    updatedAt: '2026-01-01T00:00:00Z',
    popularity: { stars: i },
  }));
  await script({
    method: 'GET',
    path: '/profile-templates',
    headers: { 'Content-Type': 'application/json' },
    times: 20,
    bodyJson: { count: results.length, next: null, previous: null, results },
  });
  await script({
    method: 'GET',
    path: '/files/walk-cover.png',
    headers: { 'Content-Type': 'image/png' },
    times: 200,
    bodyBase64: png(64, 36, [90, 90, 160]).toString('base64'),
  });
}

// The elements inside `root` that scroll: content taller than their box, and a style that lets them scroll.
const settleFrames = (page) =>
  page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

const scrollers = (root) =>
  root.evaluate((el) => {
    const all = [el, ...el.querySelectorAll('*')];
    return all
      .filter((e) => ['auto', 'scroll'].includes(getComputedStyle(e).overflowY) && e.scrollHeight > e.clientHeight + 1)
      .map((e) => `${e.tagName}${e.dataset.testid ? `#${e.dataset.testid}` : ''}`);
  });

for (const [language, words] of Object.entries(languages)) {
  const text = (key, values = {}) => words.get(key).replace(/\{\{\s*(\w+)\s*\}\}/g, (_, name) => String(values[name]));
  const shot = (page, name, size) => snap(page, `walk-${name}-${language}-${sizeName(size)}.png`);

  describe(`the main window in ${language}`, () => {
    let cloud;
    let tovix;
    let browser;
    let page;
    const tab = (key) => page.getByTestId('navbar').getByRole('button', { name: text(`nav:${key}`), exact: true });
    const button = (key, scope = page) => scope.getByRole('button', { name: text(key), exact: true });
    const dialog = () => page.getByRole('dialog');
    const closeDialogs = async () => {
      while ((await dialog().count()) > 0) {
        await page.keyboard.press('Escape');
        await until('a dialog closed by Escape', async () => true);
      }
    };

    before(async () => {
      cloud = await startFakeCloud();
      await scriptTemplates(cloud);
      tovix = await startTovix(undefined, { env: { TOVIX_API_BASE_URL: cloud.apiBase } });
      browser = await launchBrowser({ locale: 'en-US' });
      page = await browser.context.newPage();
      page.setDefaultTimeout(15000);
      await page.goto(await tovix.windowUrl('main'));
      await page.getByTestId('titlebar').waitFor();
      await page.evaluate((tag) => localStorage.setItem('tovix.language', tag), language);
      await page.reload();
      await page.getByTestId('titlebar').waitFor();
      await page.waitForFunction(() => !document.getElementById('tovix-splash'));
    });

    after(async () => {
      await browser?.close();
      await tovix?.stop();
      await cloud?.stop();
    });

    it('tells the browser never to offer a translation of the page', async () => {
      // The browser runs in English: a page in Chinese that said nothing would get the translation bubble, which lies
      // over the title bar's buttons.
      const seen = await page.evaluate(() => ({
        lang: document.documentElement.lang,
        translate: document.documentElement.translate,
        google: document.querySelector('meta[name=google]')?.getAttribute('content') ?? null,
      }));
      assert.deepEqual(seen, { lang: language, translate: false, google: 'notranslate' });
      for (const size of sizes) {
        await page.setViewportSize(size);
        await shot(page, 'home', size);
      }
    });

    it('leaves a dialog open under the second click of the double click that opened it', async () => {
      for (const size of sizes) {
        await page.setViewportSize(size);
        await page.getByTestId('titlebar').getByTitle(text('titlebar:settings'), { exact: true }).dblclick();
        await page.getByRole('dialog').getByText(text('settings:title'), { exact: true }).waitFor();
        // The dialog's own window for a second press: still there once the page has handled the double click.
        await page.evaluate(
          () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))),
        );
        assert.equal(await dialog().count(), 1, `the settings dialog stays open at ${sizeName(size)}`);
        await shot(page, 'settings', size);
        await closeDialogs();

        // A dialog takes no click in its first moments: a press at once on a tab of the dialog just opened selects
        // nothing; once the dialog takes input (Playwright's click waits for that) the same press acts.
        await page.getByTestId('titlebar').getByTitle(text('titlebar:settings'), { exact: true }).click();
        const about = dialog().getByRole('tab', { name: text('settings:tabs.about'), exact: true });
        const box = await about.boundingBox();
        await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
        assert.equal(
          await about.getAttribute('aria-selected'),
          'false',
          `a press at once is not taken at ${sizeName(size)}`,
        );
        await about.click();
        assert.equal(
          await about.getAttribute('aria-selected'),
          'true',
          `a press afterwards is taken at ${sizeName(size)}`,
        );
        // One height for every tab.
        const heights = [];
        for (const name of ['account', 'appearance', 'about']) {
          await dialog()
            .getByRole('tab', { name: text(`settings:tabs.${name}`), exact: true })
            .click();
          await settleFrames(page);
          heights.push((await dialog().boundingBox()).height);
          if (name === 'account') await shot(page, 'settings-account', size);
        }
        assert.ok(
          heights.every((h) => Math.abs(h - heights[0]) < 1),
          `the settings dialog's height at ${sizeName(size)}: ${heights}`,
        );
        await closeDialogs();

        await tab('inbox').click();
        await button('inbox:dropzone.qr').dblclick();
        await page.getByTestId('scan-upload').waitFor();
        await page.evaluate(
          () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))),
        );
        assert.equal(
          await page.getByTestId('scan-upload').count(),
          1,
          `the scan dialog stays open at ${sizeName(size)}`,
        );
        await shot(page, 'scan-upload', size);
        await closeDialogs();
        // A single press on the backdrop still closes a dialog.
        await button('inbox:dropzone.qr').click();
        await page.getByTestId('scan-upload').waitFor();
        await page.locator('[role=dialog]:not([aria-disabled])').waitFor();
        await page.mouse.click(4, size.height - 4);
        await page.getByTestId('scan-upload').waitFor({ state: 'detached' });
        await tab('home').click();
      }
    });

    it('scrolls the template library in one place', async () => {
      for (const size of sizes) {
        await page.setViewportSize(size);
        await tab('library').click();
        await button('library:templates.button').click();
        const library = page.getByTestId('template-library');
        await library.getByText('Template 9', { exact: true }).waitFor();
        const scrolling = await scrollers(dialog());
        assert.ok(scrolling.length <= 1, `one scrolling area at ${sizeName(size)}: ${scrolling.join(', ')}`);
        await shot(page, 'templates', size);
        await closeDialogs();
      }
    });

    it('shows the phone App view and the pairing dialog', async () => {
      for (const size of sizes) {
        await page.setViewportSize(size);
        await tab('app').click();
        await page.getByTestId('view-app').waitFor();
        await shot(page, 'app', size);
        await page
          .getByTestId('view-app')
          .getByRole('button', { name: text('app:connection.pair'), exact: true })
          .click();
        await page
          .getByTestId('pairing-step-calibrate')
          .getByText(text('editor:global.cursor.calibrate.needsApp'))
          .waitFor();
        await shot(page, 'pairing', size);
        await closeDialogs();
      }
    });

    it('keeps the create wizard one height, and starts a portrait profile from a portrait screenshot', async () => {
      const size = sizes[1];
      await page.setViewportSize(size);
      await tab('library').click();
      await button('library:new').click();
      const wizard = page.getByTestId('create-wizard');
      await wizard.waitFor();
      const heights = [];
      const measure = async (step) => {
        await wizard.locator(`xpath=self::*[@data-step="${step}"]`).waitFor();
        heights.push([step, (await dialog().boundingBox()).height]);
      };
      await measure('name');
      await page.getByTestId('wizard-name').fill(`Portrait ${language}`);
      await button('library:wizard.next', wizard).click();
      await measure('channels');
      await button('library:wizard.next', wizard).click();
      await measure('baseMap');
      await page
        .getByTestId('dropzone-input')
        .setInputFiles([{ name: 'portrait.png', mimeType: 'image/png', buffer: png(1080, 2400, [40, 120, 160]) }]);
      await wizard.getByText(text('library:wizard.baseMap.count_one', { n: 1 }), { exact: true }).waitFor();
      await shot(page, 'wizard-basemap', size);
      await button('library:wizard.next', wizard).click();
      await measure('review');
      await shot(page, 'wizard-review', size);
      const [first] = heights;
      for (const [step, height] of heights)
        assert.ok(Math.abs(height - first[1]) < 1, `the wizard's height at ${step}: ${JSON.stringify(heights)}`);
      await button('library:wizard.finish', wizard).click();
      await wizard.waitFor({ state: 'detached' });

      // The editor opens on the new profile: portrait, as its base map is, and nothing to point out.
      await page.getByTestId('editor-global').waitFor();
      if ((await page.getByTestId('editor-global').getAttribute('aria-pressed')) !== 'true')
        await page.getByTestId('editor-global').click();
      const orientation = (name) => page.locator(`[data-choice="${name}"]`);
      await orientation('portrait').waitFor();
      assert.equal(await orientation('portrait').getAttribute('aria-pressed'), 'true');
      assert.equal(await page.getByTestId('orientation-mismatch').count(), 0);
      for (const size of sizes) {
        await page.setViewportSize(size);
        await orientation('landscapeRight').click();
        await page
          .getByTestId('orientation-mismatch')
          .getByText(text('editor:global.screen.mismatch.portraitMap'))
          .waitFor();
        await page.getByTestId('orientation-mismatch').scrollIntoViewIfNeeded();
        await shot(page, 'editor-orientation', size);
        await orientation('portrait').click();
        await page.getByTestId('orientation-mismatch').waitFor({ state: 'detached' });
      }

      // Mappings added from "Add key" each stand on their own, and a tap added to a macro stands beside its glyph.
      const addKey = async (type, key) => {
        await page.getByTestId('editor-add').click();
        await page.locator(`[data-reader-type="${type}"]`).click();
        await page.keyboard.press(key);
        await button('editor:reader.confirm').click();
        await dialog().waitFor({ state: 'detached' });
      };
      for (const key of ['KeyA', 'KeyS', 'KeyD']) await addKey('Tap', key);
      const spots = await page
        .getByTestId('glyph')
        .evaluateAll((glyphs) => glyphs.map((g) => `${g.style.left} ${g.style.top}`));
      assert.equal(new Set(spots).size, 3, `three mappings apart: ${spots}`);
      await addKey('Macro', 'KeyQ');
      await page.getByTestId('macro-add-keyDownCommands').selectOption('TapCommand');
      const handle = page.getByTestId('macro-handle').first();
      await handle.waitFor();
      const macroId = await page.locator('[data-testid=glyph][data-selected]').getAttribute('data-mapping-id');
      const disc = await page
        .locator(`[data-testid=glyph][data-mapping-id="${macroId}"] [data-testid=glyph-disc]`)
        .boundingBox();
      const label = await handle.boundingBox();
      assert.ok(
        label.x >= disc.x + disc.width,
        `the tap's label beside the macro's disc: ${JSON.stringify({ disc, label })}`,
      );
      for (const size of sizes) {
        await page.setViewportSize(size);
        await shot(page, 'editor-mappings', size);
      }

      // The inspector's field tags are in the page's language: the mapping's and the global settings'.
      const englishTags = /\b(KEY|POSITION|DURATION|MODE|NAME|ORIENT|CHANNELS)\b/;
      const inspectorTags = () => page.getByTestId('inspector').innerText();
      assert.equal(englishTags.test(await inspectorTags()), language === 'en', `the mapping's tags in ${language}`);
      await page.getByTestId('editor-global').click();
      await orientation('portrait').waitFor();
      assert.equal(
        englishTags.test(await inspectorTags()),
        language === 'en',
        `the global settings' tags in ${language}`,
      );

      // The phone frame keeps its room at either size: a portrait frame its full height beside the card, a
      // landscape one at least half the window's width; at 1024 × 640 the scene tree folds into a rail and the
      // card into a button, at 1280 × 820 both stand as they were.
      const layout = () =>
        page.evaluate(() => {
          const box = (id) => document.querySelector(`[data-testid=${id}]`)?.getBoundingClientRect() ?? null;
          const canvas = box('editor-canvas');
          const frame = box('canvas-frame');
          return {
            canvas: [canvas.width, canvas.height],
            frame: [frame.width, frame.height],
            tree: !!box('scene-tree'),
            rail: !!box('scene-tree-rail'),
            folded: !!document.querySelector('[data-testid=onboarding-card][data-folded]'),
            innerWidth,
          };
        });
      // The frame follows the card, which follows the room it measures: each step lands a frame or more later, more
      // under load, so the layout is read once it has held still for a few frames.
      const steadyLayout = async () => {
        const deadline = Date.now() + 5000;
        let last = '';
        let still = 0;
        for (;;) {
          await settleFrames(page);
          const seen = await layout();
          const now = JSON.stringify(seen);
          still = now === last ? still + 1 : 0;
          last = now;
          if (still >= 4 || Date.now() > deadline) return seen;
        }
      };
      for (const size of sizes) {
        await page.setViewportSize(size);
        const seen = await steadyLayout();
        const at = `portrait at ${sizeName(size)}: ${JSON.stringify(seen)}`;
        assert.ok(Math.abs(seen.frame[1] - 0.9 * seen.canvas[1]) < 1.5, `the frame's full height, ${at}`);
        assert.deepEqual([seen.tree, seen.rail], size.width < 1200 ? [false, true] : [true, false], at);
        await shot(page, 'editor-portrait', size);
      }
      // A scene without a base map, in landscape: a 16:9 frame.
      if (await page.getByTestId('scene-tree-toggle').count()) await page.getByTestId('scene-tree-toggle').click();
      await page.getByTestId('scene-add').click();
      if (await page.getByTestId('scene-tree-toggle').count()) await page.getByTestId('scene-tree-toggle').click();
      if ((await page.getByTestId('editor-global').getAttribute('aria-pressed')) !== 'true')
        await page.getByTestId('editor-global').click();
      await orientation('landscapeRight').click();
      for (const size of sizes) {
        await page.setViewportSize(size);
        const seen = await steadyLayout();
        const at = `landscape at ${sizeName(size)}: ${JSON.stringify(seen)}`;
        assert.ok(Math.abs(seen.frame[0] / seen.frame[1] - 16 / 9) < 0.01, `a 16:9 frame, ${at}`);
        if (size.width < 1200) assert.ok(seen.frame[0] >= seen.innerWidth / 2, `half the window's width, ${at}`);
        assert.equal(seen.folded, size.width < 1200, `the card folded only in the small window, ${at}`);
        await shot(page, 'editor-landscape', size);
      }
      await page.getByTestId('onboarding-unfold').click();
      await page.getByTestId('onboarding-card').locator('xpath=self::*[not(@data-folded)]').waitFor();
      await shot(page, 'editor-landscape-card', sizes[1]);
      await page.setViewportSize(sizes[0]);

      // Ctrl+S saves the edits, as the Save button does.
      await page.getByTestId('onboarding-card').waitFor({ state: 'attached' });
      await orientation('portrait').click();
      await page.keyboard.press('Control+s');
      await page.getByTestId('editor-unsaved').waitFor({ state: 'detached' });
    });

    it('says in words that a scene lost its base map, offers another, and keeps the portrait frame', async () => {
      // The portrait profile's screenshot (kept as a JPEG), deleted in the inbox while the profile still uses it.
      const { maps } = await (await fetch(`${cloud.origin}/_control/basemaps`)).json();
      const used = maps.find((m) => m.originalFilename === 'portrait.jpg');
      assert.ok(used, `the portrait screenshot is in the cloud: ${JSON.stringify(maps)}`);
      await tab('inbox').click();
      const card = page.locator(`[data-testid=basemap-card][data-basemap-id="${used.id}"]`);
      await button('inbox:delete', card).click();
      await card.waitFor({ state: 'detached' });

      await tab('library').click();
      const profile = page
        .getByTestId('profile-card')
        .filter({ has: page.getByTestId('profile-name').getByText(`Portrait ${language}`, { exact: true }) });
      await button('library:edit', profile).click();
      const footer = page.getByTestId('basemap-selector');
      for (const size of sizes) {
        await page.setViewportSize(size);
        await footer
          .getByTestId('basemap-deleted')
          .getByText(text('editor:basemap.deleted'), { exact: true })
          .waitFor();
        // Said once, with no choice whose only entry is the loss beside it.
        assert.equal(
          (await footer.innerText()).split(text('editor:basemap.deleted')).length,
          2,
          `the loss said once at ${sizeName(size)}`,
        );
        assert.equal(
          (await footer.innerText()).includes(used.id),
          false,
          `no raw id in the footer at ${sizeName(size)}`,
        );
        await button('editor:basemap.pickAnother', footer).waitFor();
        await settleFrames(page);
        const frame = await page.getByTestId('canvas-frame').boundingBox();
        assert.ok(
          Math.abs(frame.width / frame.height - 9 / 16) < 0.01,
          `a 9:16 frame at ${sizeName(size)}: ${JSON.stringify(frame)}`,
        );
        await shot(page, 'editor-basemap-deleted', size);
      }
      await button('editor:basemap.pickAnother', footer).click();
      const manager = page.getByTestId('basemap-manager');
      await manager.getByTestId('scene-basemap').getByText(text('editor:basemap.deleted'), { exact: true }).waitFor();
      assert.equal((await manager.innerText()).includes(used.id.slice(0, 8)), false, 'no raw id in the manager');
      // Its only screenshot gone, the inbox is empty: the manager says so, and how to fill it, under "Add from inbox".
      await manager.getByTestId('manager-inbox').getByText(text('editor:manage.inboxEmpty'), { exact: true }).waitFor();
      await shot(page, 'editor-basemap-pick', sizes[1]);
      await closeDialogs();
      await page.setViewportSize(sizes[0]);
    });
  });
}
