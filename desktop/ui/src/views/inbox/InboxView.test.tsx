// @vitest-environment jsdom
// The base-map inbox against a fake native side when an answer comes after the user closed the dialog that asked:
// it acts on that opening only, and the dialog opened since for another base map stays as the user has it.
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', () => import('../../testing/fakeBridge'));

import { act } from 'react';
import { createI18n, switchLanguage } from '../../boot/i18n';
import { BaseMapsProvider } from '../../providers/BaseMapsProvider';
import { ProfilesProvider } from '../../providers/ProfilesProvider';
import { argsOf, commands } from '../../testing/fakeBridge';
import { uploadedBaseMap } from '../../testing/baseMaps';
import { later } from '../../testing/later';
import { buttonLabelled, clearPage, quietConsole } from '../../testing/host';
import { renderWithSession } from '../../testing/renderPage';
import { InboxView } from './InboxView';

const map = (id: string) => uploadedBaseMap(id, { createdAt: '2026-01-01T00:00:00Z' });
const profile = { id: 'p1', name: 'Tank', channels: ['pad'], currentVersion: 2 };
const config = {
  schemaVersion: '1.0',
  name: 'Tank',
  channels: ['pad'],
  scenes: [{ id: 's1', name: 'Lobby', baseMapIds: [], defaultBaseMapId: null, mappings: [] }],
};

let host: HTMLDivElement;
async function mount(i18n = createI18n()) {
  commands.set('profiles_list', () => [profile]);
  commands.set('basemaps_list', ({ args }) => ((args as { source?: string }).source ? [] : [map('one'), map('two')]));
  commands.set('basemap_cached_image', () => ({
    dataUrl: 'data:image/png;base64,AAAA',
    mimeType: 'image/png',
    cacheHit: true,
  }));
  commands.set('profile_get', () => ({ ...profile, configData: config }));
  host = document.createElement('div');
  document.body.append(host);
  await renderWithSession(
    <ProfilesProvider>
      <BaseMapsProvider>
        <InboxView />
      </BaseMapsProvider>
    </ProfilesProvider>,
    host,
    i18n,
  );
  await vi.waitFor(() => expect(host.querySelectorAll('[data-testid=basemap-card]')).toHaveLength(2));
}

const card = (id: string) => host.querySelector<HTMLElement>(`[data-testid=basemap-card][data-basemap-id=${id}]`)!;
const buttonIn = (scope: Element | Document, text: string) => buttonLabelled(scope, text)!;
const click = (element: HTMLElement) => act(async () => element.click());
const dialog = () => document.querySelector<HTMLElement>('[role=dialog]');

quietConsole('info');
afterEach(clearPage);

describe('adding a base map to a scene', () => {
  it('offers the profiles and the chosen profile’s scenes by name, each valued by its id', async () => {
    await mount();
    await click(buttonIn(card('one'), 'Add to scene…'));
    await vi.waitFor(() => expect(buttonIn(dialog()!, 'Add').disabled).toBe(false));
    const choices = [...dialog()!.querySelectorAll('select')].map((select) =>
      [...select.options].map((option) => [option.value, option.textContent]),
    );
    expect(choices).toEqual([[['p1', 'Tank']], [['s1', 'Lobby']]]);
  });

  // The dialog's read of the profile makes the list fresher, and the language may change while it is open: neither
  // reads the profile again over the scene the user chose.
  it('keeps the chosen scene through a fresher profile list and a change of language', async () => {
    const scenes = [...config.scenes, { ...config.scenes[0], id: 's2', name: 'Arena' }];
    const i18n = createI18n();
    await mount(i18n);
    commands.set('profile_get', () => ({ ...profile, currentVersion: 3, configData: { ...config, scenes } }));
    await click(buttonIn(card('one'), 'Add to scene…'));
    await vi.waitFor(() => expect(buttonIn(dialog()!, 'Add').disabled).toBe(false));
    const sceneChoice = dialog()!.querySelectorAll('select')[1];
    await act(async () => {
      sceneChoice.value = 's2';
      sceneChoice.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await act(() => switchLanguage(i18n, 'zh-Hans'));
    expect(dialog()!.querySelectorAll('select')[1].value).toBe('s2');
    expect(argsOf('profile_get')).toHaveLength(1);
  });
});

describe('inbox answers after their dialog closed', () => {
  it('an add to a scene whose dialog was closed leaves the dialog opened since for another base map open', async () => {
    const saved = later<unknown>();
    commands.set('profile_save', () => saved.promise);
    await mount();
    await click(buttonIn(card('one'), 'Add to scene…'));
    await vi.waitFor(() => expect(buttonIn(dialog()!, 'Add').disabled).toBe(false));
    await click(buttonIn(dialog()!, 'Add'));
    await click(buttonIn(dialog()!, 'Cancel'));
    expect(dialog()).toBeNull();

    // The new dialog reads the profile once the save on its way has landed.
    await click(buttonIn(card('two'), 'Add to scene…'));
    await act(async () => saved.resolve({ ...profile, currentVersion: 3, configData: config }));
    await vi.waitFor(() => expect(buttonIn(dialog()!, 'Add').disabled).toBe(false));
    expect(dialog()?.textContent).toContain('Add to a scene');
  });

  it('a deletion whose confirmation was closed neither closes nor disables the confirmation opened since', async () => {
    const deleted = later<unknown>();
    commands.set('basemap_delete', ({ args }) =>
      (args as { confirm?: boolean }).confirm
        ? deleted.promise
        : Promise.reject({ code: 'basemap_in_use', details: { referenceCount: 1 } }),
    );
    await mount();
    await click(buttonIn(card('one'), 'Delete'));
    await vi.waitFor(() => expect(dialog()).not.toBeNull());
    await click(buttonIn(dialog()!, 'Delete'));
    expect(buttonIn(dialog()!, 'Deleting…').disabled).toBe(true);
    await click(buttonIn(dialog()!, 'Cancel'));

    await click(buttonIn(card('two'), 'Delete'));
    await vi.waitFor(() => expect(dialog()).not.toBeNull());
    expect(buttonIn(dialog()!, 'Delete').disabled).toBe(false);
    await act(async () => deleted.resolve({ deleted: true }));
    await vi.waitFor(() => expect(host.querySelector('[data-testid=basemap-card][data-basemap-id=one]')).toBeNull());
    expect(dialog()?.textContent).toContain('Delete base map?');
    expect(buttonIn(dialog()!, 'Delete').disabled).toBe(false);
  });
});
