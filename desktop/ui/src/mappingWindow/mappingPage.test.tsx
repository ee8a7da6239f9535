// @vitest-environment jsdom
// The mapping window's page against a fake native side: the editor's message loads the engine with the device
// size of the displayed base map, falling back to the message's dimensions and then to 1080 × 1920.
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => {
  const fake = await import('../testing/fakeBridge');
  return { ...fake, emitTo: vi.fn(async () => {}), currentWindow: fake.stillWindow('mapping') };
});

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { createI18n } from '../boot/i18n';
import { mappingConfigEvent, type MappingConfigMessage } from '../editorLink/message';
import { normalizeGlobalSettings } from '../profileModel/globalSettings';
import { MappingPage } from '../windows/MappingPage';
import { argsOf, commands, emitNative, resetBridge } from '../testing/fakeBridge';
import { quietConsole } from '../testing/host';
import { anonymousSession } from '../testing/renderPage';

quietConsole('info', 'log', 'error', 'warn');

let root: Root | null = null;
let page: HTMLElement | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  resetBridge();
});

const message = (more: Partial<MappingConfigMessage>): MappingConfigMessage => ({
  config: { schemaVersion: '1.0', profileId: 'p', name: 'P', channels: ['pad'], scenes: [] },
  activeSceneId: null,
  displayBaseMapId: null,
  displayBaseMapDims: null,
  globalSettings: normalizeGlobalSettings({}),
  hidStream: null,
  ...more,
});

async function showPage(given: MappingConfigMessage) {
  commands.set('session_bootstrap', () => ({}));
  commands.set('session_ensure', () => anonymousSession);
  commands.set('basemaps_list', () => [{ id: 'listed', width: 720, height: 1600 }]);
  for (const cmd of [
    'runtime_engine_start',
    'runtime_engine_load',
    'runtime_engine_set_trails',
    'runtime_engine_set_orientation',
  ])
    commands.set(cmd, () => null);
  page = document.createElement('div');
  root = createRoot(page);
  await act(async () =>
    root!.render(
      <I18nextProvider i18n={createI18n()}>
        <MappingPage />
      </I18nextProvider>,
    ),
  );
  await act(async () => emitNative(mappingConfigEvent, given));
}

// The size of the engine's last load; the base-map list may arrive after the message and load it once more.
const loadedSize = () => {
  const payload = (
    argsOf('runtime_engine_load').at(-1) as { payload: { deviceWidth: number; deviceHeight: number } } | undefined
  )?.payload;
  return payload && { width: payload.deviceWidth, height: payload.deviceHeight };
};

describe('the mapping window page', () => {
  it.each([
    [
      'a listed base map gives its own size',
      message({ displayBaseMapId: 'listed', displayBaseMapDims: { width: 1, height: 2 } }),
      { width: 720, height: 1600 },
    ],
    [
      'an unlisted one gives the message’s dimensions',
      message({ displayBaseMapId: 'gone', displayBaseMapDims: { width: 1200, height: 2000 } }),
      { width: 1200, height: 2000 },
    ],
    [
      'an unlisted one without dimensions gives 1080 × 1920',
      message({ displayBaseMapId: 'gone' }),
      { width: 1080, height: 1920 },
    ],
  ])('%s to the engine', async (_, given, size) => {
    await showPage(given);
    await vi.waitFor(() => expect(loadedSize()).toEqual(size));
  });

  // On XWayland the visible cursor is held by a grab whose events reach the page through the browser, and a
  // control's pop-up (a list's options, a date or colour picker) is a window of its own that gets none of them.
  it('says how far the desktop holds the mouse, and has no control with a pop-up the held pointer would miss', async () => {
    commands.set('mapping_native_capture_start', () => null);
    commands.set('mapping_native_capture_stop', () => null);
    await showPage(message({}));
    const hint = () => page!.querySelector('[data-testid="capture-hint"]')?.getAttribute('title');
    await vi.waitFor(() => expect(hint()).toBe('Mouse locked to the phone screen — press Right Alt to release'));
    await act(async () => emitNative('tovix://mapping-native-hold', { hold: 'window' }));
    expect(hint()).toBe(
      'Mouse held in the window: this desktop cannot hold it to the phone screen alone — press Right Alt to release',
    );
    await act(async () => emitNative('tovix://mapping-native-hold', { hold: 'none' }));
    expect(hint()).toMatch(/^This desktop lets the mouse leave the window/);
    expect(page!.querySelector('select, datalist, input[type="date"], input[type="color"], input[list]')).toBeNull();
  });
});
