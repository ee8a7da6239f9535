// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => import('../testing/mainWindowBridge'));
// The update dialog's chunk: whether the page has fetched it, and a dialog that says it shows.
const updateChunk = vi.hoisted(() => ({ fetched: false }));
vi.mock('../views/update/UpdateDialog', () => {
  updateChunk.fetched = true;
  return { UpdateDialog: () => <p data-testid="update-dialog">update dialog</p> };
});

import { createI18n } from '../boot/i18n';
import { commands, resetBridge } from '../testing/fakeBridge';
import { anonymousSession } from '../testing/renderPage';
import { MainPage } from './MainPage';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
  resetBridge();
});

const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));

describe('main page', () => {
  it("fetches the update dialog's chunk only once an update is to be shown, and shows it then", async () => {
    // The page's idle moments never come here, so its preloading of later chunks cannot fetch the dialog first.
    const idle = window as unknown as { requestIdleCallback?: (run: () => void) => number };
    idle.requestIdleCallback = () => 0;
    let answer!: (update: unknown) => void;
    commands.set('session_bootstrap', () => ({}));
    commands.set('session_ensure', () => anonymousSession);
    commands.set('app_version', () => '0.10.2104');
    commands.set('app_update_check', () => new Promise((resolve) => (answer = resolve)));
    document.body.innerHTML = '<div id="tovix-splash"></div><div id="host"></div>';
    root = createRoot(document.getElementById('host')!);
    await act(async () =>
      root!.render(
        <I18nextProvider i18n={createI18n()}>
          <MainPage />
        </I18nextProvider>,
      ),
    );
    await settle();
    // Fading, or already gone once its fade's timer ran (a slow machine gets there before this line).
    const splash = document.getElementById('tovix-splash');
    expect(splash === null || splash.classList.contains('tovix-splash-hide')).toBe(true);
    expect(answer).toBeTypeOf('function');
    expect(updateChunk.fetched).toBe(false);

    answer({
      versionName: '9.9.9',
      url: 'https://tovix.example/setup.exe',
      size: 1,
      md5: 'abc',
      contentType: 1,
      notices: '',
      force: false,
    });
    await settle();
    await settle();
    expect(updateChunk.fetched).toBe(true);
    expect(document.querySelector('[data-testid="update-dialog"]')?.textContent).toBe('update dialog');
    delete idle.requestIdleCallback;
  });
});
