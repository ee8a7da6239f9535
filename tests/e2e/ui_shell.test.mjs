// The web UI's frame in headless Chromium against the real `tovix`: boot, languages, the generic error text and
// the page chosen by the window label. Screenshots of the main page land in SCREENSHOT_DIR for a person to look at.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser } from './lib/browser.mjs';
import { startTovix, unknownCloudCode } from './lib/tovix.mjs';
import { pattern, texts } from './lib/texts.mjs';
import { until } from './lib/until.mjs';

const screenshots = process.env.SCREENSHOT_DIR ?? new URL('../../build/e2e/', import.meta.url).pathname;
const en = texts('en');
const zh = texts('zh-Hans');
// Texts that are the same in both languages or not texts of the resources: symbols, the language labels and the
// product's version.
const neutral = [/^[✕⚙?–□❐A—·]$/, /^EN$/, /^中$/, /^v\d+(\.\d+)*$/, /^Tovix$/, /^https?:\/\//];
const enOnly = [...en].filter(([key, text]) => zh.get(key) !== text).map(([, text]) => pattern(text));
const enPatterns = [...en.values()].map(pattern);
const zhPatterns = [...zh.values()].map(pattern);

// Every text node and tooltip a person can see, outside the splash.
const visibleTexts = (page) =>
  page.evaluate(() => {
    const seen = [];
    const visible = (el) => {
      if (!el || el.closest('#tovix-splash')) return false;
      const style = getComputedStyle(el);
      return style.visibility !== 'hidden' && style.display !== 'none' && el.getClientRects().length > 0;
    };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent.trim();
      if (text && visible(node.parentElement)) seen.push(text);
    }
    for (const el of document.querySelectorAll('[title]'))
      if (visible(el) && el.title.trim()) seen.push(el.title.trim());
    return seen;
  });

const matchesAny = (text, patterns) => patterns.some((p) => p.test(text));

function assertAllIn(seen, patterns, language) {
  const strangers = seen.filter((text) => !matchesAny(text, neutral) && !matchesAny(text, patterns));
  assert.deepEqual(strangers, [], `texts that are not ${language} texts`);
}

// The font families Chromium drew `text` with, in the page's own font stack and language.
const cjkFonts = ['WenQuanYi Micro Hei', 'Microsoft YaHei', 'Noto Sans CJK SC'];
async function fontsDrawing(page, text) {
  await page.evaluate(async (probe) => {
    const span = document.createElement('span');
    span.id = 'font-probe';
    span.textContent = probe;
    document.body.append(span);
    void span.offsetWidth; // laid out now, so the browser has chosen its fonts
    await document.fonts.ready;
  }, text);
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument');
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#font-probe' });
    // On a busy machine the text may not be painted yet: the fonts are known once it is.
    const deadline = Date.now() + 5000;
    for (;;) {
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      if (fonts.length > 0 || Date.now() > deadline) return fonts.map((font) => font.familyName);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  } finally {
    await cdp.detach();
    await page.evaluate(() => document.getElementById('font-probe')?.remove());
  }
}
// Punctuation that both Latin and CJK fonts hold: a CJK font draws it full-width.
const sharedPunctuation = '“Default” ‘x’ … —';

async function openMain(context, url) {
  const page = await context.newPage();
  // When the page's sockets are made, by the state of the document.
  await page.addInitScript(() => {
    const Native = window.WebSocket;
    window.__socketsMadeWhile = [];
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        window.__socketsMadeWhile.push(document.readyState);
      }
    };
  });
  const sent = [];
  page.on('websocket', (ws) => ws.on('framesent', (frame) => sent.push(String(frame.payload))));
  const requested = [];
  page.on('request', (request) => requested.push(new URL(request.url()).pathname));
  await page.goto(url);
  await page.getByTestId('titlebar').waitFor();
  await page.waitForFunction(() => !document.getElementById('tovix-splash'));
  return { page, sent, requested };
}

// One running program with its main page open for the whole group: closing the main window's page would end the
// program, as closing the window does.
function withMainPage(locale) {
  const run = {};
  before(async () => {
    mkdirSync(screenshots, { recursive: true });
    run.tovix = await startTovix();
    run.url = await run.tovix.windowUrl('main');
    run.browser = await launchBrowser({ locale });
    Object.assign(run, await openMain(run.browser.context, run.url));
  });
  after(async () => {
    await run.browser?.close();
    await run.tovix?.stop();
  });
  return run;
}

// Runs last in its group: ends the program under the open page, which must then say that it is gone.
async function assertOfflineNoticeAfterStop(run, language) {
  const { page } = run;
  assert.equal(await page.getByTestId('offline-notice').count(), 0, 'no notice while the program runs');
  await run.tovix.stop();
  const notice = page.getByTestId('offline-notice');
  await notice.waitFor();
  const shown = await notice.innerText();
  assert.ok(shown.includes(language.get('common:offline.title')), shown);
  assert.ok(shown.includes(language.get('common:offline.hint')), shown);
}

describe('main page in an English system', () => {
  const run = withMainPage('en-US');

  it('boots, shows its window and removes the splash', async () => {
    const { page, sent } = run;
    await page.waitForFunction(() => document.title === 'Tovix');
    const asked = (frame) => {
      try {
        return JSON.parse(frame).window === 'show';
      } catch {
        return false; // the token, sent first
      }
    };
    assert.ok(sent.some(asked), 'the page asks the shell to show its window');
    // One socket, opened by the document while it still loads, so that its handshake overlaps the bundle's
    // loading and the first commands need not wait for it.
    assert.deepEqual(await page.evaluate(() => window.__socketsMadeWhile), ['loading']);
    // What the document preloads for the first view is what the view then takes: a preload the bundle's own
    // request does not match is fetched again while the first view waits for it.
    const preloaded = await page.evaluate(() =>
      [...document.querySelectorAll('link[rel="preload"], link[rel="modulepreload"]')].map(
        (link) => new URL(link.href).pathname,
      ),
    );
    assert.ok(
      preloaded.some((path) => path.endsWith('.css')),
      `${preloaded}`,
    );
    assert.ok(
      preloaded.some((path) => path.endsWith('.js')),
      `${preloaded}`,
    );
    for (const path of preloaded) {
      const times = run.requested.filter((asked) => asked === path).length;
      assert.equal(times, 1, `${path} asked ${times} times`);
    }
    await page.getByText('v0.10.2104').waitFor();
    for (const tab of ['home', 'usb', 'library', 'inbox', 'app'])
      await page.getByText(en.get(`nav:${tab}`), { exact: true }).waitFor();
    assert.equal(await page.getByText(en.get('nav:diagnostics'), { exact: true }).count(), 0);
  });

  it('shows the generic error text for a rejection whose code has no text', async () => {
    const alert = run.page.getByTestId('session-error');
    await alert.waitFor();
    const text = await alert.textContent();
    const code = /^Something went wrong \((.+)\)\.$/.exec(text)?.[1];
    assert.ok(code, `generic error text, got ${JSON.stringify(text)}`);
    assert.ok(!en.has(`common:errors.${code}`), `${code} has a text of its own`);
    assert.ok(code === unknownCloudCode || code === 'not_implemented', `unexpected code ${code}`);
  });

  it('switches every visible text with the language, and keeps the choice over a reload', async () => {
    const { page } = run;
    await page.getByText(en.get('home:title')).waitFor();
    assertAllIn(await visibleTexts(page), enPatterns, 'English');
    await page.screenshot({ path: join(screenshots, 'main-en.png') });

    await page.getByTitle(en.get('titlebar:settings')).click();
    await page.getByRole('button', { name: '中' }).click();
    await page.getByText(zh.get('settings:title'), { exact: true }).waitFor();
    const inDialog = await visibleTexts(page);
    assertAllIn(inDialog, zhPatterns, 'Chinese');
    assert.deepEqual(
      inDialog.filter((text) => matchesAny(text, enOnly)),
      [],
    );
    await page.keyboard.press('Escape');

    await page.getByText(zh.get('home:title')).waitFor();
    const seen = await visibleTexts(page);
    assert.ok(seen.length > 10, 'the frame shows its texts');
    assert.deepEqual(
      seen.filter((text) => matchesAny(text, enOnly)),
      [],
      'English texts left after switching',
    );
    assertAllIn(seen, zhPatterns, 'Chinese');
    await page.screenshot({ path: join(screenshots, 'main-zh-Hans.png') });
    assert.equal(await page.evaluate(() => localStorage.getItem('tovix.language')), 'zh-Hans');

    await page.reload();
    await page.getByText(zh.get('home:title')).waitFor();
    await page.getByTitle(zh.get('titlebar:settings')).click();
    await page.getByRole('button', { name: 'EN' }).click();
    await page.keyboard.press('Escape');
    await page.getByText(en.get('home:title')).waitFor();
  });

  it('draws curly quotes, the ellipsis and dashes of English texts in a Latin font', async () => {
    const { page } = run;
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    const fonts = await fontsDrawing(page, sharedPunctuation);
    assert.ok(fonts.length > 0 && fonts.every((font) => !cjkFonts.includes(font)), `drawn with ${fonts.join(', ')}`);
  });

  it('applies the stored accent and zoom at boot, repairs them, and blocks the context menu', async () => {
    const { page, sent } = run;
    await page.evaluate(() => {
      localStorage.setItem('tovix.accent', 'cyan');
      localStorage.setItem('tovix.fontScale', '9');
      localStorage.setItem('tovix.probe', '1');
    });
    await page.reload();
    await page.getByTestId('titlebar').waitFor();
    const style = await page.evaluate(() => {
      const root = document.documentElement.style;
      return [
        root.getPropertyValue('--accent'),
        root.getPropertyValue('zoom'),
        localStorage.getItem('tovix.fontScale'),
      ];
    });
    assert.deepEqual(style, ['#06B6D4', '1', '2']);
    const blocked = () =>
      page.evaluate(
        () => !document.body.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })),
      );
    assert.equal(await blocked(), true);
    await page.evaluate(() => localStorage.setItem('tovix_block_context_menu_off', '1'));
    assert.equal(await blocked(), false);

    sent.length = 0;
    await page.keyboard.press('Control+Alt+F9');
    await until(
      'Ctrl+Alt+F9 asking for the probe window',
      () => sent.some((frame) => frame.includes('"native_probe_window_open"')),
      15000,
      20,
    );
    assert.ok(
      sent.some((frame) => frame.includes('"native_probe_window_open"')),
      'Ctrl+Alt+F9 asks for the probe window',
    );
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    await page.getByTestId('titlebar').waitFor();
  });

  it('renders the mapping page frame for the label "mapping"', async () => {
    const page = await run.browser.context.newPage();
    await page.goto(run.url.replace('label=main', 'label=mapping'));
    await page.getByTestId('mapping-page').waitFor();
    // Nothing holds the page's mouse here: the hint asks for a click, or says why it cannot be captured.
    const uncaptured = ['clickToCapture', 'problem.noXServer', 'problem.noWindow', 'problem.refused'].map((key) =>
      en.get(`runtime:hint.${key}`),
    );
    await page.waitForFunction(
      (texts) => texts.includes(document.querySelector('[data-testid=capture-hint]')?.textContent ?? ''),
      uncaptured,
    );
    assert.equal(await page.getByTestId('titlebar').count(), 0);
    await page.waitForFunction(() => !document.getElementById('tovix-splash'));
    await page.close();
  });

  it('says that the program is no longer running once it stopped', async () => {
    await assertOfflineNoticeAfterStop(run, en);
  });
});

describe('main page in a Chinese system', () => {
  const run = withMainPage('zh-CN');

  it('boots in the language of the system with the default accent', async () => {
    const { page } = run;
    await page.getByText(zh.get('home:title')).waitFor();
    assertAllIn(await visibleTexts(page), zhPatterns, 'Chinese');
    assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--accent')), '#10B981');
    assert.equal(await page.evaluate(() => localStorage.getItem('tovix.language')), 'zh-Hans');
  });

  it('keeps the full-width punctuation of Chinese texts', async () => {
    const { page } = run;
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-Hans');
    const fonts = await fontsDrawing(page, sharedPunctuation);
    assert.ok(fonts.length > 0 && fonts.every((font) => cjkFonts.includes(font)), `drawn with ${fonts.join(', ')}`);
  });

  it('says in its language that the program is no longer running once it stopped', async () => {
    await assertOfflineNoticeAfterStop(run, zh);
  });
});

// On a loaded machine the bundle can take longer to come and start than the shell waits for a socket's token. The
// page's socket opens with the document and shows the token at once, so a late bundle still finds its shell.
describe('a main page whose bundle comes late', () => {
  const run = {};
  before(async () => {
    run.tovix = await startTovix();
    run.browser = await launchBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.tovix?.stop();
  });

  it('keeps its socket and reaches the program', async () => {
    const page = await run.browser.context.newPage();
    // Longer than the shell's 5 s wait for the token: the bundle's own pace, the case under test, not a wait.
    await page.route(/\/assets\/.*\.js$/, async (route) => {
      await new Promise((resolve) => setTimeout(resolve, 6500));
      await route.continue();
    });
    await page.goto(await run.tovix.windowUrl('main'));
    // The shell takes the page's socket once its token is shown; a socket turned away never opens the window.
    await until('the program has the main window open', () => /shell: window main opened/.test(run.tovix.log()), 30000);
    await page.getByTestId('titlebar').waitFor();
    assert.equal(page.isClosed(), false);
    assert.doesNotMatch(run.tovix.log(), /sent no token in time/);
  });
});
