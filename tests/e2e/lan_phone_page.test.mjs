// The LAN upload page in headless Chromium as a phone would load it (a phone-sized touch viewport, Chinese): the
// page pings with its token, two screenshots chosen at once are posted raw and go through the program's base-map
// upload into the fake cloud service, every row reads done, and the events come in order.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { launchBrowser } from './lib/browser.mjs';
import { startFakeCloud } from './lib/fake_cloud.mjs';
import { png } from './lib/png.mjs';
import { until } from './lib/until.mjs';

const HOST = process.env.LAN_UPLOAD_HOST;

describe('LAN upload page on a phone', () => {
  let host;
  let browser;
  let cloud;
  let home;
  const lines = [];

  before(async () => {
    assert.ok(HOST, 'LAN_UPLOAD_HOST names the host program');
    cloud = await startFakeCloud();
    home = mkdtempSync(join(tmpdir(), 'tovix-lan-e2e-'));
    host = spawn(HOST, [`${cloud.origin}/api/v1`], {
      stdio: ['pipe', 'pipe', 'inherit'],
      env: { ...process.env, HOME: home, APPDATA: join(home, 'roaming'), LOCALAPPDATA: join(home, 'local') },
    });
    createInterface({ input: host.stdout }).on('line', (line) => lines.push(JSON.parse(line)));
    browser = await launchBrowser({
      locale: 'zh-CN',
      viewport: { width: 390, height: 844 },
      isMobile: true,
      hasTouch: true,
      deviceScaleFactor: 3,
    });
  });

  after(async () => {
    await browser?.close();
    host?.stdin.end();
    cloud?.child.kill();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  it('uploads two screenshots into the cloud base maps with the events in order', async () => {
    const { port, token } = (await until('the server listening', () => lines.find((l) => l.listening))).listening;
    const page = await browser.context.newPage();
    await page.goto(`http://127.0.0.1:${port}/?t=${encodeURIComponent(token)}`);
    assert.equal(await page.title(), 'Tovix');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh');
    assert.equal(await page.textContent('#sub'), '上传截图作为底图。');
    assert.equal(await page.textContent('#pick'), '选择截图…');
    assert.equal(await page.isVisible('#banner'), false);
    await until('the ping', () => lines.some((l) => l.event?.phase === 'connected'));

    await page.setInputFiles('#file', [
      { name: '截图 1.png', mimeType: 'image/png', buffer: png(64, 128, [20, 120, 200]) },
      { name: 'shot two.png', mimeType: 'image/png', buffer: png(32, 32, [200, 40, 40]) },
    ]);
    await until(
      'two rows done',
      async () =>
        (await page.$$eval('#list li .state', (cells) => cells.map((c) => c.textContent))).filter((t) => t === '完成')
          .length === 2,
    );
    assert.equal(await page.$eval('#list li .ok', (el) => getComputedStyle(el).color), 'rgb(74, 222, 128)');

    const uploads = lines.filter((l) => l.upload).map((l) => l.upload);
    assert.deepEqual(uploads.map((u) => u.name).sort(), ['shot two.png', '截图 1.png'].sort());
    for (const u of uploads) {
      assert.equal(u.source, 'mobile_qr');
      assert.equal(u.language, 'zh-CN');
      assert.equal(u.pngSignature, true);
    }
    const events = lines.filter((l) => l.event).map((l) => l.event);
    assert.equal(events[0].phase, 'connected');
    const done = [];
    for (const name of ['截图 1.png', 'shot two.png']) {
      const mine = events.filter((e) => e.filename === name);
      assert.deepEqual(
        mine.map((e) => e.phase),
        ['uploading', 'done'],
        name,
      );
      assert.equal(mine[1].token, token);
      assert.equal(mine[1].basemap.originalFilename, name.replace('.png', '.jpg'));
      assert.equal(mine[1].basemap.source, 'mobile_qr');
      done.push(mine[1].basemap.id);
    }

    // The cloud holds the two maps the events announced, and storage received both pictures without a fault.
    const fake = await (await fetch(`${cloud.origin}/_control/basemaps`)).json();
    assert.deepEqual(fake.maps.map((m) => m.id).sort(), done.sort());
    assert.deepEqual(fake.maps.map((m) => m.originalFilename).sort(), ['shot two.jpg', '截图 1.jpg'].sort());
    for (const m of fake.maps) assert.equal(m.source, 'mobile_qr');
    assert.equal(fake.storage.length, 2);
    for (const s of fake.storage) assert.deepEqual(s.problems, [], JSON.stringify(s));
  });

  it('without a token shows the banner and the refused uploads read failed', async () => {
    const { port } = lines.find((l) => l.listening).listening;
    const page = await browser.context.newPage();
    await page.goto(`http://127.0.0.1:${port}/`);
    assert.equal(await page.isVisible('#banner'), true);
    assert.equal(await page.textContent('#banner'), '请在桌面端打开「扫码上传」并重新扫码配对。');
    await page.setInputFiles('#file', [{ name: 'x.png', mimeType: 'image/png', buffer: png(4, 4, [0, 0, 0]) }]);
    await until(
      'the row failed',
      async () => (await page.textContent('#list li .state')) === '失败 (lan_token_invalid)',
    );
  });
});
