// @vitest-environment jsdom
// The editor as a person meets it: the main page with its texts fetched as the page fetches them, the editor's chunk
// inside the page's Suspense, every provider real, and a fake native side. What is typed stays through a change of
// language, accent or zoom and through an undo made while a save is on its way; the program hears "Keep editing".
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => import('../testing/mainWindowBridge'));

import { act, Suspense } from 'react';
import { I18nextProvider } from 'react-i18next';
import { chunksWaitFor } from '../boot/chunks';
import { createPageI18n, loadTexts } from '../boot/i18n';
import type { ConfigDocument } from '../profileModel/document';
import { argsOf, commands, emitNative, resetBridge } from '../testing/fakeBridge';
import { uploadedBaseMap } from '../testing/baseMaps';
import { clearPage, rootOnNewHost, unmountRoots } from '../testing/host';
import { later } from '../testing/later';
import { anonymousSession } from '../testing/renderPage';
import { MainPage } from './MainPage';

const stored: ConfigDocument = {
  schemaVersion: '1.0',
  profileId: 'p1',
  name: 'Tank',
  channels: ['pad', 'keyboard', 'mouse'],
  scenes: [{ id: 'a', name: 'Scene a', baseMapIds: [], defaultBaseMapId: null, mappings: [] }],
};

// One profile in a cloud that stores what is saved and answers each save when the test lets it.
function cloud() {
  const held = { config: stored, version: 3 };
  const answers: Array<() => void> = [];
  const detail = () => ({
    id: 'p1',
    name: held.config.name,
    channels: held.config.channels,
    currentVersion: held.version,
    updatedAt: '2026-01-01T00:00:00Z',
    configData: held.config,
  });
  commands.set('session_bootstrap', () => ({}));
  commands.set('session_ensure', () => anonymousSession);
  commands.set('app_version', () => '0.10.2104');
  commands.set('app_update_check', () => null);
  commands.set('profiles_list', () => [detail()]);
  commands.set('basemaps_list', () => []);
  commands.set('profile_get', detail);
  commands.set('profile_save', ({ args }) => {
    const { config } = args as { config: ConfigDocument };
    const answer = later<unknown>();
    answers.push(() => {
      held.config = config;
      held.version += 1;
      answer.resolve(detail());
    });
    return answer.promise;
  });
  return {
    held,
    /** Stores the oldest save on its way and answers it. */
    answerSave: () => act(async () => answers.shift()!()),
    readsOfTheProfile: () => argsOf('profile_get').length,
  };
}

// Waits for `check` to hold, letting the page take up what arrives meanwhile (chunks, texts, answers) within act.
async function until(check: () => void, limitMs = 5000) {
  const end = Date.now() + limitMs;
  for (;;) {
    try {
      return check();
    } catch (failure) {
      if (Date.now() > end) throw failure;
    }
    await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
  }
}

const byTestId = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const buttonText = (text: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === text);
const click = (element: HTMLElement | null | undefined) => act(async () => element!.click());
const sceneNames = () => [...document.querySelectorAll('[data-testid="tree-scene-name"]')].map((e) => e.textContent);
const unsaved = () => byTestId('editor-unsaved')?.textContent ?? null;
const ctrl = (code: string, shiftKey = false) =>
  act(async () => {
    window.dispatchEvent(
      new KeyboardEvent('keydown', { code, key: code.slice(3).toLowerCase(), ctrlKey: true, shiftKey, bubbles: true }),
    );
  });

async function renameScene(name: string) {
  await click(document.querySelector<HTMLElement>('[data-scene-id="a"] [role="treeitem"]'));
  const input = byTestId('scene-name') as HTMLInputElement;
  await act(async () => {
    input.focus();
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, name);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.blur();
  });
}

// The page as the program boots it, then the home view's "Edit" on the bound profile.
async function openEditor() {
  const i18n = createPageI18n();
  chunksWaitFor(() => loadTexts(i18n));
  const root = rootOnNewHost();
  await act(async () =>
    root.render(
      <I18nextProvider i18n={i18n}>
        <Suspense fallback={null}>
          <MainPage />
        </Suspense>
      </I18nextProvider>,
    ),
  );
  await until(() => expect(buttonText('Edit')).toBeDefined());
  await click(buttonText('Edit'));
  await until(() => expect(sceneNames()).toEqual(['Scene a']));
}

// "Back to home" and whether the page asked before leaving; a question is answered "Keep editing".
async function leavingAsks(): Promise<boolean> {
  await click(byTestId('editor-back'));
  const asked = byTestId('leave-confirm-body') !== null;
  if (asked) await click(buttonText('Keep editing') ?? buttonText('继续编辑'));
  return asked;
}

beforeAll(() => {
  for (const level of ['info', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  Object.defineProperty(window, 'innerWidth', { value: 1280, configurable: true, writable: true });
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  // The page's idle moments never come: the later chunks load when they are shown.
  (window as { requestIdleCallback?: unknown }).requestIdleCallback = () => 0;
});

afterEach(() => {
  unmountRoots();
  clearPage();
  resetBridge();
  document.documentElement.removeAttribute('style');
});

describe('the editor on the main page', () => {
  it('keeps its unsaved edits through a change of language, accent and zoom, and saves them afterwards', async () => {
    const store = cloud();
    await openEditor();
    const reads = store.readsOfTheProfile();
    await renameScene('Lobby');
    expect(unsaved()).toBe('UNSAVED');

    // An upload under way in the editor, landing after the language changed.
    const upload = later<unknown>();
    commands.set('basemap_upload', () => upload.promise);
    await click(buttonText('Manage base maps'));
    const input = document.querySelector<HTMLInputElement>(
      '[data-testid=manager-upload] [data-testid=dropzone-input]',
    )!;
    Object.defineProperty(input, 'files', { value: [new File([new Uint8Array([1])], 'late.png')], configurable: true });
    await act(async () => void input.dispatchEvent(new Event('change', { bubbles: true })));
    await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));

    await click(document.querySelector<HTMLElement>('[data-testid=titlebar] button[title="Settings"]'));
    await until(() => expect(buttonText('中')).toBeDefined());
    await click(document.querySelector<HTMLElement>('button[title="Cyan"]'));
    await click(document.querySelector<HTMLElement>('button[title="Level 4"]'));
    await click(buttonText('中'));
    await until(() => expect(document.documentElement.lang).toBe('zh-Hans'));
    await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    await until(() => expect(unsaved()).toBe('未保存'));
    expect(sceneNames()).toEqual(['Lobby']);

    await act(async () => upload.resolve(uploadedBaseMap('late')));
    await click(byTestId('editor-save'));
    await store.answerSave();
    expect(store.held.config.scenes[0]).toMatchObject({ name: 'Lobby', baseMapIds: ['late'] });
    expect(store.readsOfTheProfile()).toBe(reads);
    expect(unsaved()).toBeNull();
  }, 15000);

  // What is shown against what the cloud holds once the save's answer is in, for each order of undo, redo and edit
  // made while the save travelled.
  it.each([
    { during: ['undo'], shown: 'Scene a', dirty: true },
    { during: ['undo', 'redo'], shown: 'Lobby', dirty: false },
    { during: ['rename Hall', 'undo'], shown: 'Lobby', dirty: false },
    { during: ['rename Hall'], shown: 'Hall', dirty: true },
  ])('a save answered after $during shows $shown, unsaved: $dirty', async ({ during, shown, dirty }) => {
    const store = cloud();
    await openEditor();
    await renameScene('Lobby');
    await ctrl('KeyS');
    for (const step of during) {
      if (step === 'undo') await ctrl('KeyZ');
      else if (step === 'redo') await ctrl('KeyZ', true);
      else await renameScene(step.slice('rename '.length));
    }
    await store.answerSave();
    expect(store.held.config.scenes[0].name).toBe('Lobby');
    expect(sceneNames()).toEqual([shown]);
    expect(unsaved() !== null).toBe(dirty);
    expect(await leavingAsks()).toBe(dirty);
  });

  it('keeps the window open at "Keep editing", and its next close signal asks again', async () => {
    cloud();
    await openEditor();
    await renameScene('Lobby');
    const closeSignal = () => act(async () => emitNative('tovix://window-close-requested', null));

    await closeSignal();
    expect(byTestId('leave-confirm-body')?.textContent).toBe(
      'You have unsaved edits to this profile. Leaving will discard them.',
    );
    await click(buttonText('Keep editing'));
    expect(byTestId('leave-confirm-body')).toBeNull();
    expect(sceneNames()).toEqual(['Lobby']);
    await closeSignal();
    expect(byTestId('leave-confirm-body')).not.toBeNull();
  });
});
