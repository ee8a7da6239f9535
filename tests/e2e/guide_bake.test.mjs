// A guide baked for real in headless Chromium: the page's canvas draws a 1080 × 2400 screenshot with a scene's
// glyphs, its WebP encoder writes the picture, and the upload receives a WebP of the guide's size under the guide
// source. The picture is decoded again to see the darkening layer over the screenshot.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { launchBrowser } from './lib/browser.mjs';

const { TOVIX_GUIDE_BUNDLE: bundle } = process.env;

// The size a WebP file declares: a lossy, lossless or extended first chunk.
function webpSize(bytes) {
  const text = (start, end) => bytes.subarray(start, end).toString('latin1');
  assert.equal(text(0, 4), 'RIFF');
  assert.equal(text(8, 12), 'WEBP');
  const chunk = text(12, 16);
  if (chunk === 'VP8 ') return { width: bytes.readUInt16LE(26) & 0x3fff, height: bytes.readUInt16LE(28) & 0x3fff };
  if (chunk === 'VP8L') {
    const bits = bytes.readUInt32LE(21);
    return { width: (bits & 0x3fff) + 1, height: ((bits >> 14) & 0x3fff) + 1 };
  }
  assert.equal(chunk, 'VP8X');
  return { width: bytes.readUIntLE(24, 3) + 1, height: bytes.readUIntLE(27, 3) + 1 };
}

describe('the guide bake in Chromium', () => {
  let server;
  let browser;
  let page;

  before(async () => {
    assert.ok(bundle, 'TOVIX_GUIDE_BUNDLE is set');
    // A loopback origin is a secure context, as the program's own pages are: hashing and random ids need one.
    server = createServer((_, res) =>
      res.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><body></body>'),
    );
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    browser = await launchBrowser();
    page = await browser.context.newPage();
    page.on('pageerror', (error) => console.error('[page]', error.message));
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.addScriptTag({ path: bundle });
  });

  after(async () => {
    await browser?.close();
    server?.close();
  });

  it('uploads a WebP of 288 × 640 named after the base map, darkened, with the guide record to match', async () => {
    const outcome = await page.evaluate(async () => {
      const g = window.tovixGuide;
      // A noisy screenshot (so the encoder has work to do) with a plain white band at the top.
      const shot = document.createElement('canvas');
      [shot.width, shot.height] = [1080, 2400];
      const ctx = shot.getContext('2d');
      const noise = ctx.createImageData(1080, 2400);
      for (let i = 0; i < noise.data.length; i += 4) {
        noise.data.set([(i * 7) % 251, (i * 13) % 241, (i * 17) % 239, 255], i);
      }
      ctx.putImageData(noise, 0, 0);
      ctx.fillStyle = '#fff';
      ctx.fillRect(0, 0, 1080, 200);
      const picture = shot.toDataURL('image/png');

      const mapping = (type, x, y, key, extra = {}) =>
        g.normalizeMapping({ ...g.createMapping(type, { x, y }, g.plainShortcut(key)), id: `${type}-${x}`, ...extra });
      const scene = {
        id: 's1',
        name: 'Lobby',
        baseMapIds: ['base-1'],
        defaultBaseMapId: 'base-1',
        mappings: [
          mapping('Tap', 30, 70, 'KEYCODE_E', { description: 'open' }),
          mapping('Dpad', 25, 75, 'KEYCODE_W', { enableRadiusChange: true }),
          mapping('Aiming', 70, 60, 'BUTTON_SECONDARY'),
          mapping('Tap', 80, 80, 'BUTTON_PRIMARY', { mode: 'Long' }),
        ],
      };
      let received = null;
      const baseMaps = {
        imageDataUrl: async () => picture,
        upload: async (file, source) => {
          const bytes = new Uint8Array(await file.arrayBuffer());
          const decoded = await createImageBitmap(file);
          const check = document.createElement('canvas');
          [check.width, check.height] = [decoded.width, decoded.height];
          const checkCtx = check.getContext('2d');
          checkCtx.drawImage(decoded, 0, 0);
          received = {
            name: file.name,
            type: file.type,
            source,
            bytes: btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join('')),
            decoded: [decoded.width, decoded.height],
            // A pixel of the white band, away from every glyph.
            band: Array.from(checkCtx.getImageData(144, 10, 1, 1).data),
          };
          return { id: 'asset-1', source };
        },
      };
      const deps = g.pageBakeDeps({ baseMaps, channels: ['pad', 'keyboard'], typeName: (t) => t });
      const baked = await g.bakeGuide(scene, { id: 'base-1', width: 1080, height: 2400 }, deps);
      return { baked, received };
    });

    const { baked, received } = outcome;
    assert.deepEqual(
      [received.name, received.type, received.source],
      ['guide-base-1.webp', 'image/webp', 'guide_generated'],
    );
    const bytes = Buffer.from(received.bytes, 'base64');
    assert.deepEqual(webpSize(bytes), { width: 288, height: 640 });
    assert.deepEqual(received.decoded, [288, 640]);
    assert.equal(baked.overBudget, bytes.length > 300 * 1024);
    // White under the 30 % black layer: about 179 in each channel, whatever the encoder's rounding.
    for (const channel of received.band.slice(0, 3))
      assert.ok(Math.abs(channel - 179) <= 8, `darkened white, got ${received.band}`);
    assert.equal(received.band[3], 255);
    assert.deepEqual(
      [
        baked.guide.guideAssetId,
        baked.guide.sourceBaseMapId,
        baked.guide.generatedFromBaseMapId,
        baked.guide.width,
        baked.guide.height,
      ],
      ['asset-1', 'base-1', 'base-1', 288, 640],
    );
    assert.match(baked.guide.contentHash, /^[0-9a-f]{64}$/);
  });
});
