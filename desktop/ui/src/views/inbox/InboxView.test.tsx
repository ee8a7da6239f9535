// @vitest-environment jsdom
// The base-map inbox against a fake native side when an answer comes after the user closed the dialog that asked:
// it acts on that opening only, and the dialog opened since for another base map stays as the user has it.
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', () => import('../../testing/fakeBridge'));

import { act } from 'react';
import { BaseMapsProvider } from '../../providers/BaseMapsProvider';
import { ProfilesProvider } from '../../providers/ProfilesProvider';
import { commands } from '../../testing/fakeBridge';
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
async function mount() {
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
