// Draws the application icons from their SVG source with headless Chromium. Run by hand when the logo changes:
//   node scripts/render-icons.mjs
// The PNGs it writes under src/assets are committed; the build never runs this.

import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../../../tests/e2e/package.json'));
const { chromium } = require('playwright-core');

// The mark: a "T" whose stem ends in a touch point.
const mark = (ink) => `
  <rect x="18" y="20" width="64" height="14" rx="7" fill="${ink}"/>
  <rect x="43" y="20" width="14" height="44" rx="7" fill="${ink}"/>
  <circle cx="50" cy="76" r="9" fill="none" stroke="${ink}" stroke-width="5"/>`;

const svgs = {
  'logo-white': {
    size: 192,
    svg: `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">${mark('#ffffff')}</svg>`,
  },
  icon: {
    size: 256,
    svg: `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">
      <rect x="2" y="2" width="96" height="96" rx="22" fill="#0e0f12" stroke="#25282f" stroke-width="2"/>
      <g transform="translate(10 8) scale(0.8)">${mark('#10B981')}</g></svg>`,
  },
  '32x32': {
    size: 32,
    svg: `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">
      <rect x="0" y="0" width="100" height="100" rx="22" fill="#0e0f12"/>
      <g transform="translate(6 4) scale(0.88)">${mark('#10B981')}</g></svg>`,
  },
};

const profile = mkdtempSync(join(tmpdir(), 'tovix-icons-'));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
});
try {
  const page = await browser.newPage();
  for (const [name, { size, svg }] of Object.entries(svgs)) {
    await page.setViewportSize({ width: size, height: size });
    await page.setContent(
      `<html><body style="margin:0;background:transparent"><img style="display:block" width="${size}" height="${size}" src="data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}"></body></html>`,
    );
    await page.screenshot({ path: join(here, '../src/assets', `${name}.png`), omitBackground: true });
  }
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
