// The profile library and the base-map inbox in headless Chromium against the real `tovix` and the fake cloud
// service: a person lists, creates, renames, duplicates and deletes profiles, imports a template, drops a screenshot
// into the inbox, uploads another from a second page acting as the phone through the QR code's address, sees both
// in the inbox, adds one to a profile's scene and deletes a map that scenes use.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser } from './lib/browser.mjs';
import { startFakeCloud } from './lib/fake_cloud.mjs';
import { png } from './lib/png.mjs';
import { snap as snapPage } from './lib/snap.mjs';
import { texts } from './lib/texts.mjs';
import { startTovix } from './lib/tovix.mjs';
import { until } from './lib/until.mjs';
import { endAll } from './lib/endAll.mjs';

const en = texts('en');
const zh = texts('zh-Hans');
const fill =
  (language) =>
  (key, values = {}) =>
    language.get(key).replace(/\{\{\s*(\w+)\s*\}\}/g, (_, name) => String(values[name]));
const text = fill(en);
const zhText = fill(zh);

// Templates whose pictures the fake cloud serves itself, so the program fetches nothing beyond loopback: the
// catalogue answers with three of them (one needing a newer client) and the detail of the first.
async function scriptTemplates(cloud) {
  const script = (body) =>
    fetch(`${cloud.origin}/_control/script`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
    });
  const file = (name) => `${cloud.origin}/files/${name}.png`;
  const picture = png(64, 36, [90, 90, 160]).toString('base64');
  const template = (i, members = {}) => ({
    slug: `tpl-00${i}`,
    title: `Template ${i}`,
    subtitle: '',
    category: 'fps',
    locale: 'en-US',
    tags: [],
    channels: ['keyboard', 'mouse'],
    minClientVersion: null,
    coverThumbnailUrl: file(`cover-${i}`),
    assetCount: 2,
    sortOrder: i,
    updatedAt: '2026-01-01T00:00:00Z',
    popularity: { stars: i },
    ...members,
  });
  const json = { 'Content-Type': 'application/json' };
  const results = [template(4), template(5, { minClientVersion: '0.11' }), template(6)];
  await script({
    method: 'GET',
    path: '/profile-templates',
    headers: json,
    times: 10,
    bodyJson: { count: results.length, next: null, previous: null, results },
  });
  const asset = (assetKey) => ({
    assetKey,
    contentType: 'image/png',
    width: 64,
    height: 36,
    thumbnailUrl: file(`${assetKey}-thumb`),
    originalUrl: file(assetKey),
  });
  await script({
    method: 'GET',
    path: '/profile-templates/tpl-004',
    headers: json,
    times: 10,
    bodyJson: {
      ...template(4),
      description: 'The seeded template number 4.',
      configSchemaVersion: '1.0',
      previewConfigData: {
        schemaVersion: '1.0',
        name: 'Template 4',
        channels: ['keyboard', 'mouse'],
        scenes: [
          { id: 'scene-4', name: 'Main', baseMapIds: [], mappings: [], guideImages: [{ guideAssetKey: 'guide' }] },
        ],
      },
      assets: [asset('cover'), asset('guide')],
    },
  });
  for (const name of ['cover-4', 'cover-5', 'cover-6', 'cover-thumb', 'cover', 'guide-thumb', 'guide'])
    await script({
      method: 'GET',
      path: `/files/${name}.png`,
      headers: { 'Content-Type': 'image/png' },
      bodyBase64: picture,
      times: 10,
    });
}

// The cloud's answer for profile `id` as another client left it: its second mapping has no type, so the editor
// cannot read it.
async function scriptUnreadableProfile(cloud, id, times) {
  const configData = {
    schemaVersion: '1.0',
    profileId: id,
    name: 'Tank Mk2',
    channels: ['keyboard', 'pad'],
    scenes: [
      {
        id: 'scene-1',
        name: 'Main',
        mappings: [
          {
            id: 'tap-a',
            mappingType: 'Tap',
            position: { x: 50, y: 80 },
            shortcuts: [{ keyName: 'KEYCODE_A' }],
            shortcut: { keyName: 'KEYCODE_A' },
            mode: 'Sync',
          },
          { type: 'tap', key: 'KeyF' },
        ],
      },
    ],
  };
  await fetch(`${cloud.origin}/_control/script`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      method: 'GET',
      path: `/profiles/${id}`,
      headers: { 'Content-Type': 'application/json' },
      times,
      bodyJson: {
        id,
        name: 'Tank Mk2',
        appName: '',
        packageName: '',
        channels: configData.channels,
        status: 'active',
        currentVersion: 3,
        currentVersionId: 'ver-3',
        configSchemaVersion: '1.0',
        minClientVersion: null,
        createdAt: '2026-01-01T00:00:00Z',
        updatedAt: '2026-01-01T00:00:00Z',
        configData,
      },
    }),
  });
}

// The text a real decoder reads from the QR code as the page draws it.
async function readQr(locator, dir) {
  const file = join(dir, 'qr.png');
  await locator.screenshot({ path: file });
  return execFileSync('zbarimg', ['--raw', '-q', file], { encoding: 'utf8' }).trim();
}

describe('profile library and base-map inbox', () => {
  let cloud;
  let tovix;
  let desk;
  let phone;
  let page;
  let scratch;

  const cards = () => page.getByTestId('profile-card');
  const card = (name) => cards().filter({ has: page.getByTestId('profile-name').getByText(name, { exact: true }) });
  const cardNames = async () => (await page.getByTestId('profile-name').allTextContents()).sort();
  const tab = (key) => page.getByTestId('navbar').getByRole('button', { name: en.get(`nav:${key}`), exact: true });
  const button = (key, scope = page) => scope.getByRole('button', { name: en.get(key), exact: true });
  const snap = (name) => snapPage(page, name);
  const dialogs = () => page.getByRole('dialog');

  // The detail's guide gallery, then one guide enlarged over it: three dialogs stacked. Each Escape closes only the
  // topmost one.
  const stackAndUnstack = async (detail, words, language) => {
    await detail.getByRole('button', { name: words('library:templates.viewAllGuides', { n: 1 }), exact: true }).click();
    await until('the gallery over the library', async () => (await dialogs().count()) === 2);
    await page.getByTitle(words('library:templates.guideEnlarge'), { exact: true }).click();
    await until('the enlarged guide over the gallery', async () => (await dialogs().count()) === 3);
    await snap(`template-dialogs-three-${language}.png`);
    await page.keyboard.press('Escape');
    await until('the enlarged guide closed', async () => (await dialogs().count()) === 2);
    await dialogs().last().getByText(words('library:templates.guideGallery'), { exact: true }).waitFor();
    await snap(`template-dialogs-two-${language}.png`);
    await page.keyboard.press('Escape');
    await until('the gallery closed', async () => (await dialogs().count()) === 1);
    await detail.waitFor();
  };
  const cardMenu = async (name, itemKey) => {
    await card(name).getByTitle(en.get('library:more')).click();
    await page.getByRole('menuitem', { name: en.get(itemKey), exact: true }).click();
  };

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'tovix-library-e2e-'));
    cloud = await startFakeCloud();
    await scriptTemplates(cloud);
    tovix = await startTovix(undefined, { env: { TOVIX_API_BASE_URL: cloud.apiBase } });
    desk = await launchBrowser();
    phone = await launchBrowser({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
    page = await desk.context.newPage();
    page.setDefaultTimeout(10000);
    page.setDefaultTimeout(10000);
    await page.goto(await tovix.windowUrl('main'));
    await page.getByTestId('titlebar').waitFor();
  });

  after(() => endAll(phone, desk, tovix, cloud, scratch));

  it('creates, renames, duplicates, searches and deletes profiles', async () => {
    // The home view's "New profile" opens the library with its wizard.
    await page.getByText(en.get('home:noProfiles')).waitFor();
    await button('home:newProfile', page.getByTestId('view-home')).click();
    const wizard = page.getByTestId('create-wizard');
    await wizard.waitFor();
    await page
      .getByTestId('library-count')
      .getByText(text('library:count', { n: 0 }))
      .waitFor();
    await wizard.getByText(text('library:wizard.stepLabel', { step: 1, total: 4 })).waitFor();
    assert.equal(await button('library:wizard.next', wizard).isDisabled(), true);
    await page.getByTestId('wizard-name').fill('  Tank  ');
    await button('library:wizard.next', wizard).click();
    // Without the pad there is no base-map step.
    await wizard.locator('[data-channel-toggle=pad]').click();
    await wizard.getByText(text('library:wizard.stepLabel', { step: 2, total: 3 })).waitFor();
    await wizard.locator('[data-channel-toggle=pad]').click();
    await wizard.locator('[data-channel-toggle=gamepad]').click({ force: true });
    assert.equal(await wizard.locator('[data-channel-toggle=gamepad]').getAttribute('aria-pressed'), 'false');
    await button('library:wizard.next', wizard).click();
    await wizard.getByText(en.get('library:wizard.baseMap.title')).waitFor();
    await button('library:wizard.baseMap.skip', wizard).click();
    const review = page.getByTestId('wizard-review');
    assert.deepEqual(await review.locator('dd').allTextContents(), [
      'Tank',
      'Keyboard, Pad',
      en.get('library:wizard.baseMap.skip'),
    ]);
    await button('library:wizard.finish', wizard).click();
    await wizard.waitFor({ state: 'detached' });

    // Creating opens the editor; the library holds the new profile as the current one.
    await tab('library').click();
    await card('Tank').waitFor();
    assert.equal(await card('Tank').getAttribute('data-current'), 'true');
    assert.deepEqual(
      await card('Tank')
        .locator('[data-channel]')
        .evaluateAll((chips) => chips.map((c) => c.dataset.channel)),
      ['keyboard', 'pad'],
    );
    await card('Tank')
      .getByText(text('library:version', { version: 1 }))
      .waitFor();

    // "⋯" opens the menu and closes it again.
    await card('Tank').getByTitle(en.get('library:more')).click();
    await page.getByRole('menu').waitFor();
    await card('Tank').getByTitle(en.get('library:more')).click();
    await page.getByRole('menu').waitFor({ state: 'detached' });

    await cardMenu('Tank', 'library:menu.rename');
    await page.getByTestId('rename-field').fill('  Tank Mk2 ');
    await button('library:save').click();
    await card('Tank Mk2')
      .getByText(text('library:version', { version: 2 }))
      .waitFor();

    await cardMenu('Tank Mk2', 'library:menu.duplicate');
    await card('Tank Mk2 (copy)').waitFor();
    await page
      .getByTestId('library-count')
      .getByText(text('library:count', { n: 2 }))
      .waitFor();
    assert.equal(await card('Tank Mk2 (copy)').getAttribute('data-current'), 'true');

    await page.getByTestId('library-search').fill(' COPY ');
    await until('one card left by the search', async () => (await cards().count()) === 1);
    assert.deepEqual(await cardNames(), ['Tank Mk2 (copy)']);
    await page.getByTestId('library-search').fill('');

    await cardMenu('Tank Mk2 (copy)', 'library:menu.delete');
    const dialog = page.getByRole('dialog');
    await dialog.getByText(text('library:deleteBody', { name: 'Tank Mk2 (copy)' })).waitFor();
    await snap('library-delete-en.png');
    await button('library:menu.delete', dialog).click();
    await until('the copy gone', async () => (await cards().count()) === 1);
    assert.deepEqual(await cardNames(), ['Tank Mk2']);
    assert.equal(await card('Tank Mk2').getAttribute('data-current'), 'true');

    // The cloud holds what the page shows.
    await page.reload();
    await tab('library').click();
    await card('Tank Mk2').waitFor();
    assert.deepEqual(await cardNames(), ['Tank Mk2']);
  });

  it('imports a template under a name of the person', async () => {
    await button('library:templates.button').click();
    const library = page.getByTestId('template-library');
    await library.getByTestId('template-card').nth(2).waitFor();
    // The template that needs a newer client is marked.
    assert.deepEqual(
      await library
        .getByTestId('template-card')
        .evaluateAll((all) =>
          all.map((c) => [c.dataset.slug, Boolean(c.querySelector('[data-testid=template-incompatible]'))]),
        ),
      [
        ['tpl-004', false],
        ['tpl-005', true],
        ['tpl-006', false],
      ],
    );
    await library.locator('[data-testid=template-card][data-slug=tpl-004]').click();
    const detail = page.getByTestId('template-detail');
    await detail.getByText('The seeded template number 4.').waitFor();
    await detail
      .getByText(
        `${text('library:templates.assets', { n: 2 })} · ${text('library:templates.scenes_one', { count: 1 })}`,
      )
      .waitFor();
    await snap('template-detail-en.png');
    assert.equal(await page.getByTestId('template-import-name').inputValue(), 'Template 4');
    await page.getByTestId('template-import-name').fill('From template');
    await button('library:templates.import', detail).click();
    await library.waitFor({ state: 'detached' });

    await tab('library').click();
    await card('From template').waitFor();
    assert.deepEqual(await cardNames(), ['From template', 'Tank Mk2']);
    assert.equal(await card('From template').getAttribute('data-current'), 'true');
  });

  it('drops a screenshot into the inbox and refuses what it cannot take without a call', async () => {
    await tab('inbox').click();
    await page.getByText(en.get('inbox:empty')).waitFor();

    const dataTransfer = await page.evaluateHandle(
      (b64) => {
        const transfer = new DataTransfer();
        const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        transfer.items.add(new File([bytes], 'dropped shot.png', { type: 'image/png' }));
        transfer.items.add(new File(['not a picture'], 'notes.txt', { type: 'text/plain' }));
        return transfer;
      },
      png(1080, 2400, [30, 140, 90]).toString('base64'),
    );
    await page.getByTestId('dropzone-area').dispatchEvent('drop', { dataTransfer });
    const entries = page.getByTestId('dropzone-entry');
    await entries.filter({ hasText: en.get('inbox:dropzone.done') }).waitFor();
    assert.equal(await entries.count(), 1, 'the text file is not taken');

    // Over 8 MiB travels to the page through DevTools as text, which a busy machine takes longer than the usual
    // 10 s to carry: the page's answer is what is tested, not how fast the bytes get there.
    await page.getByTestId('dropzone-input').setInputFiles(
      [
        { name: 'huge.png', mimeType: 'image/png', buffer: Buffer.alloc(8388609) },
        { name: 'shot', mimeType: 'image/png', buffer: Buffer.alloc(10) },
      ],
      { timeout: 60000 },
    );
    await entries.filter({ hasText: en.get('common:errors.basemap_too_large') }).waitFor();
    await entries.filter({ hasText: en.get('common:errors.basemap_unsupported_type') }).waitFor();

    const group = page.locator('[data-testid=resolution-group][data-resolution="1080×2400"]');
    await group.getByTestId('basemap-name').getByText('dropped shot.jpg').waitFor();
    await group.getByText(en.get('inbox:latest')).waitFor();
    const maps = await (await fetch(`${cloud.origin}/_control/basemaps`)).json();
    assert.deepEqual(
      maps.maps.map((m) => [m.originalFilename, m.source]),
      [['dropped shot.jpg', 'desktop_drag']],
    );
  });

  it('takes an upload from the phone through the QR code and shows both maps', async () => {
    await button('inbox:dropzone.qr').click();
    const dialog = page.getByTestId('scan-upload');
    await dialog.getByTestId('scan-qr').waitFor();
    const address = new URL(await readQr(dialog.getByTestId('scan-qr').locator('xpath=..'), scratch));
    const token = address.searchParams.get('t');
    assert.match(token, /^[0-9a-f-]{36}$/);
    assert.equal(await dialog.getByTestId('scan-bookmark').textContent(), `${address.origin}/`);
    assert.equal(await dialog.locator('[aria-current=step]').getAttribute('data-phase'), 'waiting');

    // Tests reach only loopback: the phone opens the code's page and token on 127.0.0.1.
    const phonePage = await phone.context.newPage();
    await phonePage.goto(`http://127.0.0.1:${address.port}/${address.search}`);
    await until(
      'the dialog sees the phone',
      async () => (await dialog.locator('[aria-current=step]').getAttribute('data-phase')) === 'connected',
    );
    await phonePage.setInputFiles('#file', [
      { name: 'phone shot.png', mimeType: 'image/png', buffer: png(720, 1600, [200, 60, 60]) },
    ]);
    await dialog.getByTestId('scan-received').getByText('phone shot.jpg').waitFor();
    await dialog.getByText(text('inbox:qr.received', { count: 1 })).waitFor();
    assert.equal(await dialog.locator('[aria-current=step]').getAttribute('data-phase'), 'done');

    await button('inbox:qr.done', dialog).click();
    await dialog.waitFor({ state: 'detached' });
    const groups = page.getByTestId('resolution-group');
    await until('two groups', async () => (await groups.count()) === 2);
    assert.deepEqual(
      await groups.evaluateAll((all) => all.map((g) => g.dataset.resolution)),
      ['720×1600', '1080×2400'],
      'the newest group first',
    );
    assert.deepEqual((await page.getByTestId('basemap-name').allTextContents()).sort(), [
      'dropped shot.jpg',
      'phone shot.jpg',
    ]);
    // Both thumbnails come from the program's base-map cache.
    await until(
      'both thumbnails drawn',
      async () => (await page.locator('[data-testid=basemap-card] img[src^="data:image/"]').count()) === 2,
    );

    // The token was revoked when the dialog closed.
    const refused = await fetch(`http://127.0.0.1:${address.port}/api/ping?t=${token}`);
    assert.equal(refused.status, 401);
  });

  // Cards are at least 220 px wide: their details stay on one line (shortened at the end when they must be), and the
  // newest map's badge stands clear of its picture, in both languages, in the window's largest and smallest sizes.
  it("lays out each card's details on one line and the badge clear of the picture", async () => {
    const layout = () =>
      page.evaluate(() =>
        [...document.querySelectorAll('[data-testid=basemap-card]')].map((card) => {
          const box = (el) => el?.getBoundingClientRect();
          const details = card.querySelector('[data-testid=basemap-details]');
          const picture = box(card.firstElementChild);
          const badge = box(card.querySelector('[data-testid=basemap-latest]'));
          const lineHeight = details ? parseFloat(getComputedStyle(details).fontSize) * 1.6 : 0;
          return {
            oneLine:
              Boolean(details) &&
              box(details).height <= lineHeight &&
              [...details.children].every((d) => d.getClientRects().length === 1),
            badgeClear:
              !badge ||
              badge.top >= picture.bottom ||
              badge.bottom <= picture.top ||
              badge.left >= picture.right ||
              badge.right <= picture.left,
            cardWidth: Math.round(box(card).width),
          };
        }),
      );
    const look = async (language, size) => {
      await page.setViewportSize(size);
      await until(
        'both cards laid out',
        async () => (await page.locator('[data-testid=basemap-card] img[src^="data:image/"]').count()) === 2,
      );
      const cards = await layout();
      assert.deepEqual(
        cards.map(({ oneLine, badgeClear }) => ({ oneLine, badgeClear })),
        cards.map(() => ({ oneLine: true, badgeClear: true })),
        `${language} at ${size.width}×${size.height}: ${JSON.stringify(cards)}`,
      );
      await snap(`inbox-${language}-${size.width}x${size.height}.png`);
    };
    const sizes = [
      { width: 1280, height: 820 },
      { width: 1024, height: 640 },
    ];
    for (const [language, words] of [
      ['zh-Hans', zh],
      ['en', en],
    ]) {
      await page.evaluate((tag) => localStorage.setItem('tovix.language', tag), language);
      await page.reload();
      await page
        .getByTestId('navbar')
        .getByRole('button', { name: words.get('nav:inbox'), exact: true })
        .click();
      for (const size of sizes) await look(language, size);
    }
    await page.setViewportSize(sizes[0]);
  });

  it('adds a base map to the scene of a profile, and deletes one that scenes use after confirming', async () => {
    const dropped = page.locator('[data-testid=basemap-card]', {
      has: page.getByText('dropped shot.jpg', { exact: true }),
    });
    await button('inbox:addToScene.open', dropped).click();
    const adding = page.getByTestId('add-to-scene');
    await adding.getByRole('combobox').first().selectOption({ label: 'Tank Mk2' });
    await until(
      'the scene of Tank Mk2 offered',
      async () => (await adding.getByRole('combobox').nth(1).locator('option').allTextContents()).join() === 'Default',
    );
    await button('inbox:addToScene.confirm', adding).click();
    await adding.waitFor({ state: 'detached' });

    // The profile now has the map in its scene, and the library shows it as the profile's cover.
    await tab('library').click();
    await card('Tank Mk2')
      .getByText(text('library:version', { version: 3 }))
      .waitFor();
    await card('Tank Mk2').locator('img[src^="data:image/"]').waitFor();

    await fetch(`${cloud.origin}/_control/basemaps/seed`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({
        maps: [{ id: 'used-map', originalFilename: 'used.jpg', referenceCount: 2, createdAt: '2026-01-01T00:00:00Z' }],
      }),
    });
    await tab('inbox').click();
    await button('inbox:reload').click();
    const used = page.locator('[data-testid=basemap-card][data-basemap-id=used-map]');
    await button('inbox:delete', used).click();
    const confirm = page.getByRole('dialog');
    await confirm.getByText(text('inbox:deleteConfirm.inUse', { count: 2 })).waitFor();
    await button('inbox:deleteConfirm.confirm', confirm).click();
    await used.waitFor({ state: 'detached' });
    const maps = await (await fetch(`${cloud.origin}/_control/basemaps`)).json();
    assert.equal(
      maps.maps.some((m) => m.id === 'used-map'),
      false,
    );
  });

  // Opens the editor on a profile whose stored document holds a mapping it cannot read; gives the banner.
  const editUnreadable = async (words) => {
    const tank = card('Tank Mk2');
    await scriptUnreadableProfile(cloud, await tank.getAttribute('data-profile-id'), 3);
    await tank.getByRole('button', { name: words('library:edit'), exact: true }).click();
    const banner = page.getByTestId('editor-unreadable');
    await banner.waitFor();
    return banner;
  };

  it('says which mappings of a stored profile the editor could not read', async () => {
    await tab('library').click();
    const banner = await editUnreadable(text);
    const item = text('editor:unreadable.item', { scene: 'Main', index: 2 });
    assert.equal(await banner.innerText(), text('editor:unreadable.body_one', { count: 1, list: item }));
    await snap('editor-unreadable-en.png');
  });

  it('closes only the topmost of stacked dialogs with each Escape', async () => {
    await tab('library').click();
    await button('library:templates.button').click();
    await page.getByTestId('template-library').locator('[data-testid=template-card][data-slug=tpl-004]').click();
    await stackAndUnstack(page.getByTestId('template-detail'), text, 'en');
    await page.keyboard.press('Escape');
    await until('the library closed', async () => (await dialogs().count()) === 0);
  });

  it('shows the template detail, its counts and its stacked dialogs in Chinese', async () => {
    await page.evaluate(() => localStorage.setItem('tovix.language', 'zh-Hans'));
    await page.reload();
    await page
      .getByTestId('navbar')
      .getByRole('button', { name: zh.get('nav:library'), exact: true })
      .click();
    await page.getByRole('button', { name: zh.get('library:templates.button'), exact: true }).click();
    await page.getByTestId('template-library').locator('[data-testid=template-card][data-slug=tpl-004]').click();
    const detail = page.getByTestId('template-detail');
    await detail
      .getByText(
        `${zhText('library:templates.assets', { n: 2 })} · ${zhText('library:templates.scenes_one', { count: 1 })}`,
      )
      .waitFor();
    await snap('template-detail-zh-Hans.png');
    await stackAndUnstack(detail, zhText, 'zh-Hans');
    await page.keyboard.press('Escape');
    await until('the library closed', async () => (await dialogs().count()) === 0);

    const banner = await editUnreadable(zhText);
    const item = zhText('editor:unreadable.item', { scene: 'Main', index: 2 });
    assert.equal(await banner.innerText(), zhText('editor:unreadable.body_one', { count: 1, list: item }));
    await snap('editor-unreadable-zh-Hans.png');
  });
});
