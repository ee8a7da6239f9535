// The page bridge against the real shell: headless Chromium runs the fixture page, which calls the fixture
// program's commands through desktop/ui/src/bridge.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openPage, startBrowser, startFixture } from './fixture.mjs';

describe('page bridge in headless Chromium', () => {
  let fixture;
  let browser;
  let main;
  let other;

  before(async () => {
    fixture = await startFixture();
    browser = await startBrowser();
    main = await openPage(browser, fixture.urls.main);
    other = await openPage(browser, fixture.urls.other);
  });

  after(async () => {
    await browser?.close();
    if (fixture && fixture.child.exitCode === null) fixture.child.kill();
  });

  test('a command resolves with the JSON its handler wrote, member order kept', async () => {
    const text = await main.evaluate(() =>
      window.tovixBridge.invoke('echo', { zeta: 1, alpha: { b: 2, a: 1 } }).then((r) => JSON.stringify(r)),
    );
    assert.equal(text, '{"zeta":1,"alpha":{"b":2,"a":1}}');
  });

  test('a request made before the socket opened was queued and answered', async () => {
    assert.equal(await main.evaluate(() => window.early), '{"early":true,"order":[3,1,2]}');
  });

  test('rejections carry the JSON error value; unknown and dropped commands are rejected by the shell', async () => {
    const cases = [
      ['fail', { error: { code: 'device_busy', status: 409 } }, { code: 'device_busy', status: 409 }],
      ['fail', { error: 'session_not_running' }, 'session_not_running'],
      ['no_such_command', {}, 'Command no_such_command not found'],
      ['Echo', {}, 'Command Echo not found'],
      ['drop', {}, 'Command drop was dropped without an answer'],
      ['plugin:nothing|here', {}, 'Command plugin:nothing|here not found'],
    ];
    for (const [cmd, args, expected] of cases) {
      const error = await main.evaluate(
        ([c, a]) =>
          window.tovixBridge.invoke(c, a).then(
            () => 'resolved',
            (e) => e,
          ),
        [cmd, args],
      );
      assert.deepEqual(error, expected, cmd);
    }
  });

  test('async commands run on the runtime and answer', async () => {
    const text = await main.evaluate(() =>
      window.tovixBridge.invoke('async_echo', { b: 1, a: [1, 2] }).then((r) => JSON.stringify(r)),
    );
    assert.equal(text, '{"b":1,"a":[1,2]}');
  });

  test('an event emitted to a label reaches that window only; one emitted to all reaches both', async () => {
    const emit = (args) => main.evaluate((a) => window.tovixBridge.invoke('emit', a), args);
    await emit({ label: 'other', event: 'fixture://ping', payload: { to: 'other' } });
    await emit({ label: 'main', event: 'fixture://ping', payload: { to: 'main' } });
    await emit({ event: 'fixture://ping', payload: { to: 'all' } });
    await main.waitForFunction(() => window.received.length >= 2);
    await other.waitForFunction(() => window.received.length >= 2);
    assert.deepEqual(await main.evaluate(() => window.received), [{ to: 'main' }, { to: 'all' }]);
    assert.deepEqual(await other.evaluate(() => window.received), [{ to: 'other' }, { to: 'all' }]);
  });

  test('emitTo carries an event from page to page, and unlisten stops delivery', async () => {
    await other.evaluate(async () => {
      window.fromMain = [];
      window.stopFromMain = await window.tovixBridge.listen('fixture://hello', (p) => window.fromMain.push(p));
    });
    await main.evaluate(() => window.tovixBridge.emitTo('other', 'fixture://hello', { n: 1 }));
    await other.waitForFunction(() => window.fromMain.length === 1);
    await other.evaluate(() => window.stopFromMain());
    await main.evaluate(() => window.tovixBridge.emitTo('other', 'fixture://hello', { n: 2 }));
    await main.evaluate(() => window.tovixBridge.emitTo('other', 'fixture://ping', 'after'));
    await other.waitForFunction(() => window.received.includes('after'));
    assert.deepEqual(await other.evaluate(() => window.fromMain), [{ n: 1 }]);
  });

  test('show sets the shell visibility flag; the page reports its metrics', async () => {
    const state = await main.evaluate(() => window.tovixBridge.invoke('window_state', {}));
    assert.equal(state.visible, true);
    assert.ok(state.scale > 0);
    assert.ok(state.innerWidth > 0);
    const maximized = await main.evaluate(() => window.tovixBridge.currentWindow.toggleMaximize());
    assert.equal(maximized, true);
    assert.equal(await main.evaluate(() => window.tovixBridge.currentWindow.isMaximized()), true);
  });

  test('the opener plug-in opens allowed URLs through the platform hook only', async () => {
    const open = (url) =>
      main.evaluate(
        (u) =>
          window.tovixBridge.openUrl(u).then(
            () => 'ok',
            (e) => e,
          ),
        url,
      );
    assert.equal(await open('https://example.com/a?b=1'), 'ok');
    assert.equal(await open('javascript:alert(1)'), 'opener_url_not_allowed');
    await fixture.waitFor((l) => l.opened === 'https://example.com/a?b=1');
    // "other" holds no opener permission.
    const refused = await other.evaluate(() => window.tovixBridge.openUrl('https://example.com').catch((e) => e));
    assert.equal(refused, 'Command plugin:opener|open_url not allowed for window other');
  });

  test('a reload within the grace keeps the window; closing the pages destroys each once and ends the shell', async () => {
    await other.reload();
    await other.waitForFunction(() => window.fixtureReady === true);
    assert.equal(
      await other.evaluate(() => window.tovixBridge.invoke('echo', { back: 1 }).then(JSON.stringify)),
      '{"back":1}',
    );

    await main.close();
    await other.close();
    await fixture.waitFor((l) => l.windowEvent === 'destroyed' && l.label === 'main', 5000);
    await fixture.waitFor((l) => l.windowEvent === 'destroyed' && l.label === 'other', 5000);
    assert.equal(await fixture.exited, 0);
    const destroyed = fixture.lines.filter((l) => l.windowEvent === 'destroyed');
    assert.deepEqual(destroyed.map((l) => l.label).sort(), ['main', 'other']);
    const opened = fixture.lines.filter((l) => l.windowEvent === 'opened').map((l) => l.label);
    assert.deepEqual(opened.sort(), ['main', 'other']);
    const run = fixture.lines.filter((l) => l.runEvent).map((l) => l.runEvent);
    assert.deepEqual(run, ['ready', 'exitRequested', 'exit']);
  });
});
