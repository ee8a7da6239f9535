// The mapping window's page in headless Chromium against the real `tovix`, at the sizes the editor opens its window
// with: the header keeps its window buttons and every chip in view however narrow the window, and the capture hint
// stays readable at every size (whole, shortened, or on a line of its own over the stage); a landscape profile without a base map gets a landscape window whose frame fills it. The
// configuration comes as the editor sends it, over a socket of the test's own. Screenshots land in SCREENSHOT_DIR.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './lib/browser.mjs';
import { snap } from './lib/snap.mjs';
import { texts } from './lib/texts.mjs';
import { startTovix } from './lib/tovix.mjs';

const languages = { en: texts('en'), 'zh-Hans': texts('zh-Hans') };

// A profile with every chip: the pad with the keyboard and the mouse in dual use, the cursor waiting for the App.
const message = (screenOrientation) => ({
  config: {
    schemaVersion: '1.0',
    profileId: 'p-header',
    name: 'Header',
    channels: ['pad', 'keyboard', 'mouse'],
    scenes: [{ id: 's1', name: 'Main', baseMapIds: [], defaultBaseMapId: null, mappings: [] }],
  },
  activeSceneId: 's1',
  displayBaseMapId: null,
  displayBaseMapDims: null,
  globalSettings: { screenOrientation, cursorMode: 'app' },
  hidStream: null,
});

// The editor's formula: 80 % of the screen's available height; the stage below the 28 px header at the aspect. The
// window cannot be made narrower than 280 px.
const windowFor = (available, aspect) => {
  const height = Math.round(0.8 * available);
  return { width: Math.max(280, Math.round((height - 28) * aspect)), height };
};

describe('the mapping window at the sizes it opens with', () => {
  let tovix;
  let browser;
  let page;

  let editor;

  // The editor's side: a socket of the test's own that holds the main window's place (so the shell keeps the
  // mapping window) and sends the configuration to the window "mapping" as the editor does.
  const connectEditor = async (mainUrl) => {
    editor = await browser.context.newPage();
    await editor.goto(new URL('/e2e-editor', mainUrl).href);
    await editor.evaluate(
      (token) =>
        new Promise((resolve, reject) => {
          const socket = new WebSocket(`ws://${location.host}/ipc?label=main`);
          const replies = new Map();
          socket.onopen = () => {
            socket.send(token);
            let next = 1;
            window.__send = (request) =>
              new Promise((done, fail) => {
                const id = next++;
                replies.set(id, (reply) =>
                  reply.ok ? done(reply.result) : fail(new Error(JSON.stringify(reply.error))),
                );
                socket.send(JSON.stringify({ id, ...request }));
              });
            resolve();
          };
          socket.onmessage = (event) => {
            const reply = JSON.parse(event.data);
            replies.get(reply.id)?.(reply);
          };
          socket.onerror = () => reject(new Error('the socket failed'));
        }),
      new URLSearchParams(new URL(mainUrl).hash.slice(1)).get('token'),
    );
  };
  const send = (request) => editor.evaluate((request) => window.__send(request), request);
  const sendConfig = (payload) => send({ emitTo: 'mapping', event: 'tovix://mapping-config', payload });

  const openMapping = async (language, orientation) => {
    await page.evaluate((tag) => localStorage.setItem('tovix.language', tag), language);
    await page.reload();
    await page.getByTestId('mapping-page').waitFor();
    await page.waitForFunction(() => !document.getElementById('tovix-splash'));
    await sendConfig(message(orientation));
    await page.getByTestId('chip-cursor').waitFor();
  };

  // The page has laid itself out for the window's new size: the frame stands inside the stage.
  const settled = async () => {
    await page.waitForFunction(() => {
      const stage = document.querySelector('[data-testid=stage-area]')?.getBoundingClientRect();
      const frame = document.querySelector('[data-testid=phone-frame]')?.getBoundingClientRect();
      return (
        stage &&
        frame &&
        stage.width === innerWidth &&
        frame.left >= stage.left &&
        frame.right <= stage.right + 0.5 &&
        frame.top >= stage.top &&
        frame.bottom <= stage.bottom + 0.5
      );
    });
    // The hint picks its form from what the header measured: one more frame for that to be drawn.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  };

  // Where the header's parts stand, and whether each shows its whole text.
  const header = () =>
    page.evaluate(() => {
      const box = (el) => {
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + Math.min(6, r.width / 2), r.top + r.height / 2);
        return {
          left: r.left,
          right: r.right,
          top: r.top,
          bottom: r.bottom,
          width: r.width,
          shown: el.contains(hit),
          hit: hit ? `${hit.tagName}.${hit.className}#${hit.dataset?.testid ?? ''}` : null,
          whole: el.scrollWidth <= el.clientWidth,
        };
      };
      const head = document.querySelector('[data-testid=mapping-page] header');
      const chips = [...head.querySelectorAll('[data-testid^=chip-]')];
      const buttons = [...head.querySelectorAll('.tovix-window-button')];
      return {
        height: head.getBoundingClientRect().height,
        hint: (() => {
          const el = document.querySelector('[data-testid=capture-hint]');
          const r = el.getBoundingClientRect();
          return {
            left: r.left,
            right: r.right,
            top: r.top,
            bottom: r.bottom,
            width: r.width,
            fit: el.dataset.fit,
            text: el.textContent,
            inHeader: head.contains(el),
            whole: el.scrollWidth <= el.clientWidth,
            visible: getComputedStyle(el).visibility === 'visible',
          };
        })(),
        // The captured state's short form, in the type of the line that carries it: the way out fits the narrowest window.
        releaseWidth: (() => {
          const probe = document.createElement('span');
          Object.assign(probe.style, {
            position: 'absolute',
            fontSize: '11px',
            whiteSpace: 'nowrap',
            padding: '0 8px',
          });
          probe.textContent = window.__releaseText;
          document.body.append(probe);
          const width = probe.getBoundingClientRect().width;
          probe.remove();
          return width;
        })(),
        parts: [...chips, ...buttons].map((el) => ({ name: el.dataset.testid ?? el.title, ...box(el) })),
        chipsWhole: chips.every((el) => [el, ...el.children].every((part) => part.scrollWidth <= part.clientWidth)),
        // How far the chips gave way, and each part they still show, with whether it is cut.
        chipFit: head.dataset.chipFit,
        chipTitles: chips.map((el) => el.title),
        chipParts: chips.flatMap((el) =>
          [...el.querySelectorAll('[data-chip-part]')].map((part) => ({
            chip: el.dataset.testid,
            part: part.dataset.chipPart,
            text: part.textContent,
            cut: part.scrollWidth > part.clientWidth,
          })),
        ),
        // What tells a chip from the others however narrow it is: its symbol, drawn whole inside the chip.
        symbols: chips.map((el) => {
          const chip = el.getBoundingClientRect();
          const icon = el.querySelector('svg[data-icon]');
          const r = icon?.getBoundingClientRect();
          return {
            name: el.dataset.testid,
            icon: icon?.dataset.icon ?? null,
            whole: !!r && r.width >= 11.5 && r.left >= chip.left && r.right <= chip.right,
          };
        }),
        innerWidth,
      };
    });

  before(async () => {
    tovix = await startTovix();
    browser = await launchBrowser();
    const mainUrl = await tovix.windowUrl('main');
    await connectEditor(mainUrl);
    // The window as the editor opens it; its page then gets what the editor sends.
    await send({ cmd: 'mapping_window_open', args: { args: { width: 353, height: 656 } } });
    page = await browser.context.newPage();
    await page.goto(await tovix.windowUrl('mapping'));
  });

  after(async () => {
    await browser?.close();
    await tovix?.stop();
  });

  for (const [language, words] of Object.entries(languages)) {
    it(`keeps the window buttons, every chip and the capture hint in view at every width (${language})`, async () => {
      await page.setViewportSize({ width: 1280, height: 820 });
      await openMapping(language, 'portrait');
      await page.evaluate((text) => {
        window.__releaseText = text;
      }, words.get('runtime:hint.toggleMouseShort'));
      // No X window holds this page's mouse here, so the uncaptured hint says why, whole or in its short form.
      const hintTexts = [
        'runtime:hint.clickToCapture',
        'runtime:hint.problem.noXServer',
        'runtime:hint.problem.noWindow',
      ].flatMap((key) => [words.get(key), words.get(`${key}Short`)]);
      const fits = new Set();
      const chipFits = new Set();
      // Screens of 640, 820 and 1040 px; a portrait window without a base map, phones of 1080 × 2400 and 1080 × 2340,
      // and landscape ones.
      const sizes = [640, 820, 1040].flatMap((available) =>
        [9 / 16, 1080 / 2400, 1080 / 2340, 16 / 9].map((aspect) => windowFor(available, aspect)),
      );
      // The main window's two usual sizes too, for the pictures.
      const pictured = [
        { width: 1280, height: 820 },
        { width: 1024, height: 640 },
      ];
      for (const size of [...sizes, ...pictured, { width: 272, height: 512 }]) {
        await page.setViewportSize(size);
        await settled();
        const seen = await header();
        const at = `${language} at ${size.width}×${size.height}: ${JSON.stringify(seen)}`;
        assert.equal(seen.height, 28, at);
        assert.equal(seen.parts.length, 7, at);
        for (const part of seen.parts) {
          assert.ok(
            part.left >= 0 && part.right <= seen.innerWidth + 0.5 && part.width >= 24 && part.shown,
            `${part.name} in view, ${at}`,
          );
          assert.ok(part.top >= 0 && part.bottom <= 28, `${part.name} inside the header, ${at}`);
        }
        for (let i = 1; i < seen.parts.length; i++)
          assert.ok(seen.parts[i].left >= seen.parts[i - 1].right - 0.5, `no overlap, ${at}`);
        // The hint is read whole at every size: in the header before the chips, or on its own line over the stage.
        fits.add(seen.hint.fit);
        if (process.env.HINT_FITS) console.log(language, size, seen.hint.fit);
        assert.ok(
          hintTexts.includes(seen.hint.text) && seen.hint.whole && seen.hint.visible,
          `the hint is readable, ${at}`,
        );
        assert.ok(
          seen.hint.left >= 0 && seen.hint.right <= seen.innerWidth + 0.5 && seen.hint.width > 20,
          `the hint in view, ${at}`,
        );
        if (seen.hint.inHeader)
          assert.ok(
            seen.hint.right <= seen.parts[0].left + 0.5 && seen.hint.bottom <= 28,
            `the hint before the chips, ${at}`,
          );
        else
          assert.ok(
            seen.hint.top >= 28 && seen.hint.bottom <= 28 + 24,
            `the hint's line at the top of the stage, ${at}`,
          );
        // The whole sentence only where the chips are whole too: the hint shortens before a chip does.
        if (seen.hint.fit === 'whole') assert.ok(seen.chipsWhole, `a chip shortened before the hint, ${at}`);
        // A chip gives way a whole part at a time, so what it shows reads whole ("C… OFF" said nothing): its label
        // goes first, then the keys, then the values, which its symbol's tooltip keeps.
        chipFits.add(seen.chipFit);
        for (const part of seen.chipParts) assert.ok(!part.cut, `${part.chip} shows its ${part.part} whole, ${at}`);
        const shown = (chip, kind) => seen.chipParts.some((p) => p.chip === chip && p.part === kind);
        const order = ['whole', 'noLabel', 'valueOnly', 'symbol'].indexOf(seen.chipFit);
        for (const chip of ['chip-orientation', 'chip-keyboard', 'chip-mouse', 'chip-cursor']) {
          assert.equal(shown(chip, 'label'), order === 0, `${chip}: its label in the whole form only, ${at}`);
          assert.equal(shown(chip, 'value'), order < 3, `${chip}: its value until the symbols alone, ${at}`);
        }
        for (const chip of ['chip-keyboard', 'chip-mouse'])
          assert.equal(shown(chip, 'key'), order < 2, `${chip}: its key, ${at}`);
        if (order === 3)
          assert.deepEqual(
            seen.chipTitles,
            [
              `${words.get('runtime:orientation.label')} ${words.get('runtime:orientation.portrait')}`,
              `${words.get('runtime:device.keyboard')} ${words.get('runtime:mode.mapping')}`,
              `${words.get('runtime:device.mouse')} ${words.get('runtime:mode.mapping')}`,
              `${words.get('runtime:cursor.label')} ${words.get('runtime:cursor.appWaiting')}`,
            ],
            at,
          );
        // Captured, the hint names the release key in its short form; that fits every window the editor opens.
        assert.ok(seen.releaseWidth <= seen.innerWidth - 12, `the release key fits, ${at}`);
        // Each chip keeps a symbol of its own: the keyboard's and the mouse's modes read alike once their labels give way.
        assert.deepEqual(
          seen.symbols.map((c) => [c.name, c.icon, c.whole]),
          [
            ['chip-orientation', 'phone', true],
            ['chip-keyboard', 'keyboard', true],
            ['chip-mouse', 'mouse', true],
            ['chip-cursor', 'pointer', true],
          ],
          at,
        );
        if (pictured.includes(size)) await snap(page, `mapping-window-${language}-${size.width}x${size.height}.png`);
      }
      // The wide windows show the chips whole, the narrow ones in a shorter form.
      assert.ok(chipFits.has('whole') && chipFits.size > 1, `the chips' forms met: ${[...chipFits]}`);
      if (process.env.HINT_FITS) console.log(language, 'chip forms', [...chipFits]);
      // A capture problem's whole sentence may be too long for any header; its short form then stands there.
      assert.ok(
        fits.has('line') && (fits.has('whole') || fits.has('short')),
        'the hint is met in the header and on a line of its own',
      );
      await page.setViewportSize(windowFor(820, 9 / 16));
      await settled();
      await snap(
        page,
        `mapping-window-${language}-${windowFor(820, 9 / 16).width}x${windowFor(820, 9 / 16).height}.png`,
      );
      await page.setViewportSize(windowFor(640, 9 / 16));
      await settled();
      await snap(
        page,
        `mapping-window-${language}-${windowFor(640, 9 / 16).width}x${windowFor(640, 9 / 16).height}.png`,
      );
      // No X window holds this page's mouse here: the hint says why, in the page's language.
      assert.ok(
        [words.get('runtime:hint.problem.noXServer'), words.get('runtime:hint.problem.noWindow')].includes(
          await page.getByTestId('capture-hint').getAttribute('title'),
        ),
        'the uncaptured hint says why the mouse is not captured',
      );
    });

    it(`fills a landscape window with the frame of a landscape profile without a base map (${language})`, async () => {
      for (const available of [820, 640]) {
        const size = windowFor(available, 16 / 9);
        await page.setViewportSize(size);
        await openMapping(language, 'landscapeRight');
        await settled();
        const frame = await page.evaluate(() => {
          const stage = document.querySelector('[data-testid=stage-area]').getBoundingClientRect();
          const drawn = document.querySelector('[data-testid=phone-frame]').getBoundingClientRect();
          return { stage: [stage.width, stage.height], frame: [drawn.width, drawn.height] };
        });
        // 90 % of the stage's width and height alike: the window has the frame's own shape.
        assert.ok(
          Math.abs(frame.frame[0] / frame.stage[0] - 0.9) < 0.01 &&
            Math.abs(frame.frame[1] / frame.stage[1] - 0.9) < 0.02,
          JSON.stringify(frame),
        );
        await snap(page, `mapping-window-landscape-${language}-${size.width}x${size.height}.png`);
      }
    });
  }
});
