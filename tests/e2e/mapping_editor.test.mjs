// The mapping editor as a person uses it, end to end: the real `tovix` shows its windows in Chromium under an X
// server of the test's own, keeps its profiles in the fake cloud (with its version check) and reaches the emulated
// phone on umockdev's bus. A profile made in the library is built in the editor (a scene with a base map, one
// mapping of each of the six types) and saved; a save from a copy that another device made stale shows the conflict
// and keeps the edits until "Reload latest"; the mapping runs from the editor's button and a Tap's key reaches the
// phone as touch reports. Screenshots of the editor in English and Chinese go to build/e2e.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { request as httpRequest } from 'node:http';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startCloud } from './lib/cloud.mjs';
import { startDesktopOnPhone } from './lib/desktopOnPhone.mjs';
import { png } from './lib/png.mjs';
import { texts } from './lib/texts.mjs';
import { until as untilWithin } from './lib/until.mjs';

const en = texts('en');
const zh = texts('zh-Hans');
const text = (key, values = {}) => en.get(key).replace(/\{\{\s*(\w+)\s*\}\}/g, (_, name) => String(values[name]));
const run = promisify(execFile);
const screenshots = process.env.SCREENSHOT_DIR ?? new URL('../../build/e2e/', import.meta.url).pathname;
// Generous: a loaded machine starts Chromium slowly, and a passing run never waits this long.
const until = (what, probe, timeoutMs = 30000) => untilWithin(what, probe, timeoutMs, 20);
const hidUnits = (pct) => Math.min(32767, Math.max(0, Math.round((pct / 100) * 32767)));

// One mapping of each type, each on a key of its own (a new Dpad takes its key as "up" and keeps A, S and D).
const sixTypes = [
  ['Tap', 'KeyT'],
  ['SimpleSwipe', 'KeyE'],
  ['Dpad', 'KeyI'],
  ['Aiming', 'KeyG'],
  ['FreeLook', 'KeyF'],
  ['Macro', 'KeyQ'],
];

const touch = (r) => ({ tip: r[0], contact: r[1], x: r[2] | (r[3] << 8), y: r[6] | (r[7] << 8) });
const touchesAfter = (phone, from) =>
  phone.events
    .slice(from)
    .filter((e) => e.hid === 3)
    .map((e) => touch(e.report));

describe('the mapping editor', () => {
  const s = {};
  const x = (...args) => run('xdotool', args, { env: { ...process.env, DISPLAY: s.xvfb.display } });
  const button = (scope, key) => scope.getByRole('button', { name: en.get(key), exact: true });
  const sceneNames = (page) => page.getByTestId('tree-scene-name').allTextContents();
  const lastSave = async () => {
    const log = await s.cloud.control('GET', '/_control/log');
    const put = log.filter((r) => r.method === 'PUT' && r.target.startsWith('/api/v1/profiles/')).at(-1);
    return { status: put.status, body: JSON.parse(put.body) };
  };

  // A save as another device of the same identity makes it: the program's last save sent again, with the same
  // identity and headers, on the version the cloud holds and with the document changed.
  const saveElsewhere = async (change) => {
    const log = await s.cloud.control('GET', '/_control/log');
    const last = log
      .filter((r) => r.method === 'PUT' && r.target.startsWith('/api/v1/profiles/') && r.status === 200)
      .at(-1);
    const sent = JSON.parse(last.body);
    const configData = change(sent.configData);
    const body = Buffer.from(
      JSON.stringify({ ...sent, baseVersion: sent.baseVersion + 1, name: configData.name, configData }),
    );
    const headers = last.headers.filter(([k]) => !['content-length', 'host', 'connection'].includes(k.toLowerCase()));
    const url = new URL(s.cloud.baseUrl);
    const answer = await new Promise((resolve, reject) => {
      const request = httpRequest(
        {
          host: url.hostname,
          port: url.port,
          method: 'PUT',
          path: last.target,
          headers: [...headers.flat(), 'Content-Length', String(body.length)],
        },
        (response) => {
          let text = '';
          response.on('data', (chunk) => (text += chunk));
          response.on('end', () => resolve({ status: response.statusCode, text }));
        },
      );
      request.on('error', reject);
      request.end(body);
    });
    assert.equal(answer.status, 200, answer.text);
    return JSON.parse(answer.text);
  };

  before(async () => {
    mkdirSync(screenshots, { recursive: true });
    s.cloud = await startCloud();
    Object.assign(s, await startDesktopOnPhone({ env: { TOVIX_API_BASE_URL: s.cloud.baseUrl } }));
    s.main.setDefaultTimeout(15000);
  });

  after(async () => {
    await s.stop?.();
    await s.cloud?.stop();
  });

  it('builds a new profile: a scene with a base map and one mapping of each type, saved as the next version', async () => {
    const page = s.main;
    // A new profile from the library's wizard, with the mouse besides the keyboard and the pad; it opens the editor.
    await button(page.getByTestId('view-home'), 'home:newProfile').click();
    const wizard = page.getByTestId('create-wizard');
    await page.getByTestId('wizard-name').fill('Arena');
    await button(wizard, 'library:wizard.next').click();
    await wizard.locator('[data-channel-toggle=mouse]').click();
    await button(wizard, 'library:wizard.next').click();
    await button(wizard, 'library:wizard.baseMap.skip').click();
    await button(wizard, 'library:wizard.finish').click();
    const editor = page.getByTestId('view-editor');
    await editor.getByTestId('editor-topbar').waitFor();
    assert.equal(await page.getByTestId('editor-profile-name').innerText(), 'Arena');
    assert.equal(await page.getByTestId('editor-version').innerText(), 'v1');
    assert.deepEqual(await sceneNames(page), ['Default']);

    // The global panel is open at first: the phone cursor off, so the run needs no phone App.
    await page.getByTestId('inspector').locator('[data-choice=off]').click();
    await page.screenshot({ path: join(screenshots, 'editor-global-en.png') });

    // A second scene, and its base map uploaded through the manager that the onboarding card opens.
    await page.getByTestId('scene-add').click();
    assert.deepEqual(await sceneNames(page), ['Default', 'Scene 2']);
    await page.getByTestId('onboarding-baseMap').getByRole('button').click();
    const manager = page.getByTestId('basemap-manager');
    await manager
      .getByTestId('dropzone-input')
      .setInputFiles({ name: 'arena.png', mimeType: 'image/png', buffer: png(1200, 540, [40, 90, 140]) });
    await manager.getByTestId('scene-basemap').first().waitFor();
    await page.keyboard.press('Escape');
    await manager.waitFor({ state: 'detached' });
    await page.locator('[data-testid=canvas-frame] img').waitFor();
    assert.equal(await page.getByTestId('onboarding-baseMap').count(), 0);

    // Each type through "Add key" and the key reader, created at the centre and selected.
    for (const [i, [type, code]] of sixTypes.entries()) {
      await page.getByTestId('editor-add').click();
      const reader = page.getByRole('dialog');
      await reader.locator(`[data-reader-type=${type}]`).click();
      await page.keyboard.press(code);
      await button(reader, 'editor:reader.confirm').click();
      await reader.waitFor({ state: 'detached' });
      await until(`the ${type} in the tree`, async () => (await page.getByTestId('tree-mapping').count()) === i + 1);
      assert.match(
        await page.getByTestId('mapping-card-channel').innerText(),
        new RegExp(en.get(`editor:types.${type}`)),
      );
    }
    assert.equal(await page.getByTestId('footer-mappings').innerText(), text('editor:footer.mappings', { count: 6 }));
    assert.equal(await page.getByTestId('editor-invalid').count(), 0);

    await page.getByTestId('editor-save').click();
    await until('the saved version', async () => (await page.getByTestId('editor-version').innerText()) === 'v2');
    assert.equal(await page.getByTestId('editor-unsaved').count(), 0);
    const { status, body } = await lastSave();
    assert.equal(status, 200);
    const [first, second] = body.configData.scenes;
    assert.deepEqual(
      [first.name, second.name, second.baseMapIds.length, first.mappings.length],
      ['Default', 'Scene 2', 1, 0],
    );
    assert.deepEqual(
      second.mappings.map((m) => m.mappingType),
      sixTypes.map(([type]) => type),
    );
    assert.equal(body.configData.globalSettings.cursorMode, 'off');

    await page.locator('[data-testid=tree-mapping]').first().click();
    await page.screenshot({ path: join(screenshots, 'editor-en.png') });
  });

  it('a save from a copy another device made stale shows the conflict and keeps the edits until "Reload latest"', async () => {
    const page = s.main;
    // Another device of the same person renames the profile: the cloud is at version 3.
    assert.equal((await saveElsewhere((doc) => ({ ...doc, name: 'Arena (renamed elsewhere)' }))).currentVersion, 3);

    // Here the editor still stands on version 2.
    await page.locator('[data-testid=tree-scene-name]', { hasText: 'Scene 2' }).click();
    await page.getByTestId('scene-name').fill('My arena');
    await page.getByTestId('editor-save').click();
    const banner = page.getByTestId('editor-conflict');
    await banner.waitFor();
    // The banner names the two buttons in their own words.
    const body = en
      .get('editor:conflict.body')
      .replace('{{reload}}', en.get('editor:conflict.reload'))
      .replace('{{keep}}', en.get('editor:lateWork.conflictKeep'));
    assert.ok((await banner.innerText()).includes(body), await banner.innerText());
    assert.equal((await lastSave()).status, 409);
    assert.deepEqual(await sceneNames(page), ['Default', 'My arena']);
    assert.equal(await page.getByTestId('editor-unsaved').count(), 1);

    await button(banner, 'editor:conflict.reload').click();
    await banner.waitFor({ state: 'detached' });
    assert.equal(await page.getByTestId('editor-version').innerText(), 'v3');
    assert.equal(await page.getByTestId('editor-profile-name').innerText(), 'Arena (renamed elsewhere)');
    assert.deepEqual(await sceneNames(page), ['Default', 'Scene 2']);
    assert.equal(await page.getByTestId('editor-unsaved').count(), 0);
  });

  it("runs the mapping from the editor: a Tap's key gives its touch at the phone", async () => {
    const page = s.main;
    // The run shows the selected scene.
    await page.locator('[data-testid=tree-scene-name]', { hasText: 'Scene 2' }).click();
    await page.getByTestId('run-button').click();
    const mapping = await until('the mapping window opens', () =>
      s.pages().find((p) => p.url().includes('label=mapping') && !p.isClosed()),
    );
    // The hint says it, shortened to nothing in a narrow window: its title keeps the whole text.
    await mapping
      .getByTestId('capture-hint')
      .and(mapping.getByTitle(en.get('runtime:hint.toggleMouse'), { exact: true }))
      .waitFor({ state: 'attached', timeout: 30000 });
    // The stage draws its own glyphs or the editor's, by the version of the mapping window's page.
    await until(
      'the glyphs are drawn',
      async () => (await mapping.locator('[data-testid=mapping-glyph], [data-testid=glyph]').count()) === 6,
    );
    const { stdout } = await until('the X window of the mapping page', () =>
      x('search', '--onlyvisible', '--name', 'Mapping').catch(() => null),
    );
    const xid = stdout.trim().split('\n').at(-1);
    await x('windowfocus', xid);
    await x('mousemove', '--window', xid, '200', '200');

    const from = s.phone.events.length;
    await x('key', 't');
    const [down, up] = await until('the tap at the phone', () => {
      const t = touchesAfter(s.phone, from);
      return t.length >= 2 && t;
    });
    assert.deepEqual([down.tip, down.x, down.y], [1, hidUnits(50), hidUnits(50)]);
    assert.deepEqual([up.tip, up.contact, up.x, up.y], [0, down.contact, down.x, down.y]);

    // The device monitor is off in this run: the pill moves only by the editor's own reads as the run starts and ends.
    await until(
      'the pill says MAPPING',
      async () => (await page.getByTestId('status-pill').innerText()).includes(en.get('titlebar:states.running')),
      2000,
    );
    await page.getByTestId('run-button').click();
    await until(
      'the run stops',
      async () => (await page.getByTestId('run-button').getAttribute('data-run-state')) === 'idle',
    );
    assert.equal(await page.getByTestId('run-error').count(), 0);
    // The title bar's pill follows at once, not on the device monitor's next round.
    await until(
      'the pill leaves MAPPING',
      async () => !(await page.getByTestId('status-pill').innerText()).includes(en.get('titlebar:states.running')),
      400,
    );
  });

  it('shows the editor in Chinese', async () => {
    const page = s.main;
    await page.getByTitle(en.get('titlebar:settings'), { exact: true }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: '中' }).click();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.getByTestId('editor-save').getByText(zh.get('editor:save')).waitFor();
    await page.locator('[data-testid=tree-mapping]').first().click();
    await page.screenshot({ path: join(screenshots, 'editor-zh-Hans.png') });
  });
});
