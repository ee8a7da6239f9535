// Links that would open a new window go to the system's handler: the real `tovix` runs its opener, here a stand-in
// `xdg-open` first on the PATH that writes down what it was asked to open.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './lib/browser.mjs';
import { fakeOpener } from './lib/fakeOpener.mjs';
import { startTovix } from './lib/tovix.mjs';
import { until } from './lib/until.mjs';
import { endAll } from './lib/endAll.mjs';

describe('link opener', () => {
  const run = {};
  before(async () => {
    run.opener = fakeOpener();
    run.tovix = await startTovix(undefined, { env: { PATH: run.opener.path } });
    run.browser = await launchBrowser();
    run.page = await run.browser.context.newPage();
    await run.page.goto(await run.tovix.windowUrl('main'));
    await run.page.getByTestId('titlebar').waitFor();
  });
  after(() => endAll(run.browser, run.tovix, run.opener));

  const opened = () => run.opener.opened();
  const waitForOpened = (count) => until(`${count} links opened`, () => opened().length >= count && opened(), 5000, 20);

  it('sends _blank, Ctrl- and Shift-clicks on web, mail and phone links to the system, and nothing else', async () => {
    const { page } = run;
    await page.evaluate(() => {
      const add = (id, href, target) => {
        const link = Object.assign(document.createElement('a'), { id, href, textContent: id });
        if (target) link.target = target;
        document.body.prepend(link);
      };
      add('blank', 'https://example.invalid/blank', '_blank');
      add('plain', 'https://example.invalid/plain');
      add('mail', 'mailto:help@example.invalid', '_blank');
      add('tel', 'tel:+100', '_blank');
      add('stay', '#stay');
      add('file', 'file:///etc/hostname', '_blank');
    });
    await page.click('#blank');
    await page.click('#plain', { modifiers: ['Control'] });
    await page.click('#plain', { modifiers: ['Shift'] });
    await page.click('#mail');
    assert.deepEqual(await waitForOpened(4), [
      'https://example.invalid/blank',
      'https://example.invalid/plain',
      'https://example.invalid/plain',
      'mailto:help@example.invalid',
    ]);
    // The page's own handling: a plain click and a file link never reach the opener. The clicks reach the program
    // in order, so the phone link coming next shows that they did not.
    await page.click('#stay');
    await page.click('#file');
    await page.bringToFront();
    await page.click('#tel');
    assert.deepEqual((await waitForOpened(5)).slice(4), ['tel:+100']);
  });
});
