// The page's settings belong to the program, not to one origin: the page's local storage is the origin's, and the
// origin changes with the port the program serves on. Run A chooses its settings; run B, started while another
// listener holds A's port, serves on another port and opens with them; a second start beside B hands over to it;
// and once A's port is free again, its origin (whose storage still holds A's choices) opens with the latest ones.
// One browser profile throughout, as the program's own browser keeps one.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser } from './lib/browser.mjs';
import { startTovix } from './lib/tovix.mjs';
import { texts } from './lib/texts.mjs';
import { until } from './lib/until.mjs';

const en = texts('en');
const zh = texts('zh-Hans');
const portOf = (url) => Number(new URL(url).port);

async function openMain(browser, tovix) {
  const url = await tovix.windowUrl('main');
  const page = await browser.context.newPage();
  page.on('pageerror', (error) => console.error('[page]', error.message));
  await page.goto(url);
  await page.getByTestId('titlebar').waitFor();
  return { page, port: portOf(url) };
}

// What the page shows and holds of the settings this test chooses.
const look = (page) =>
  page.evaluate(() => ({
    accent: getComputedStyle(document.documentElement).getPropertyValue('--accent').trim().toUpperCase(),
    language: document.documentElement.lang,
    transport: localStorage.getItem('tovix.output.transport'),
    diagnostics: localStorage.getItem('tovix.diagnosticsUnlocked'),
  }));

function holdPort(port) {
  const server = createServer();
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

describe("the page's settings over a start on another port", () => {
  const run = {};
  before(() => {
    run.home = mkdtempSync(join(tmpdir(), 'tovix-e2e-storage-'));
    run.profile = mkdtempSync(join(tmpdir(), 'tovix-e2e-storage-profile-'));
  });
  after(async () => {
    await run.browser?.close();
    for (const tovix of [run.a, run.b, run.c, run.d]) await tovix?.stop();
    await new Promise((resolve) => (run.holder ? run.holder.close(resolve) : resolve()));
    rmSync(run.home, { recursive: true, force: true });
    rmSync(run.profile, { recursive: true, force: true });
  });

  it('keeps accent, language, output method and diagnostics unlock wherever the page is served', async () => {
    run.browser = await launchBrowser({ profile: run.profile });
    run.a = await startTovix(undefined, { home: run.home });
    const a = await openMain(run.browser, run.a);
    await a.page.getByTitle(en.get('titlebar:settings'), { exact: true }).click();
    const dialog = a.page.getByRole('dialog');
    await dialog.getByTitle(en.get('settings:accents.amber'), { exact: true }).click();
    await dialog.getByRole('button', { name: '中' }).click();
    await dialog.getByRole('tab', { name: zh.get('settings:tabs.about') }).click();
    const name = dialog.getByRole('button', { name: zh.get('common:appName'), exact: true });
    for (let i = 0; i < 5; i++) await name.click();
    await dialog.getByText(zh.get('settings:about.diagnosticsUnlocked')).waitFor();
    await a.page.keyboard.press('Escape');
    await a.page
      .getByTestId('navbar')
      .getByRole('button', { name: zh.get('nav:usb'), exact: true })
      .click();
    await a.page.getByRole('radio', { name: zh.get('usb:connection.esp32'), exact: true }).click();
    const chosen = { accent: '#F59E0B', language: 'zh-Hans', transport: 'serial', diagnostics: '1' };
    assert.deepEqual(await look(a.page), chosen);
    // Written through to the program's copy as they were chosen.
    const store = join(run.home, 'roaming', 'com.wexlo.tovix', 'page-storage.json');
    const entries = await until("the choices in the program's copy", () => {
      try {
        const { entries: held } = JSON.parse(readFileSync(store, 'utf8'));
        return held['tovix.output.transport'] === 'serial' ? held : null;
      } catch {
        return null;
      }
    });
    assert.equal(entries['tovix.accent'], 'amber');
    assert.equal(entries['tovix.language'], 'zh-Hans');
    assert.equal(entries['tovix.diagnosticsUnlocked'], '1');
    await a.page.close();
    await run.a.stop();
    run.a = null;

    // Another listener on the remembered port: the program serves on another one, another origin.
    run.holder = await holdPort(a.port);
    run.b = await startTovix(undefined, { home: run.home });
    const b = await openMain(run.browser, run.b);
    assert.notEqual(b.port, a.port);
    assert.deepEqual(await look(b.page), chosen);
    await b.page
      .getByTestId('navbar')
      .getByRole('button', { name: zh.get('nav:diagnostics'), exact: true })
      .waitFor();
    // A change there, then a second instance beside it.
    await b.page.getByTitle(zh.get('titlebar:settings'), { exact: true }).click();
    await b.page.getByRole('dialog').getByTitle(zh.get('settings:accents.cyan'), { exact: true }).click();
    await b.page.keyboard.press('Escape');
    const changed = { ...chosen, accent: (await look(b.page)).accent };
    assert.notEqual(changed.accent, chosen.accent);

    // A second start beside it opens no second copy on the same data: it hands over to B and ends.
    run.c = await startTovix(undefined, { home: run.home });
    assert.deepEqual(await run.c.exited, { code: 0, signal: null });
    assert.deepEqual(await look(b.page), changed);
    await b.page.close();
    await run.c.stop();
    await run.b.stop();
    run.b = run.c = null;

    // The first port free again: its origin still holds amber, and opens with the latest choice.
    await new Promise((resolve) => run.holder.close(resolve));
    run.holder = null;
    run.d = await startTovix(undefined, { home: run.home });
    const d = await openMain(run.browser, run.d);
    assert.equal(d.port, a.port);
    assert.deepEqual(await look(d.page), changed);
  });
});
