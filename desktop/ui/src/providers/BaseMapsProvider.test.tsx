// @vitest-environment jsdom
// The base-map provider against a fake native side: the two lists it loads, the phone's uploads it takes in from
// the LAN server's events, and deletes.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

const { invoke, commands, listeners } = vi.hoisted(() => {
  const commands = new Map<string, (args: Record<string, unknown>) => unknown>();
  const listeners = new Map<string, (payload: unknown) => void>();
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    const handler = commands.get(cmd);
    if (!handler) throw { code: 'not_implemented' };
    return handler(args);
  });
  return { invoke, commands, listeners };
});
vi.mock('../bridge', () => ({
  invoke,
  listen: vi.fn((event: string, handler: (payload: unknown) => void) => {
    listeners.set(event, handler);
    return Promise.resolve(() => listeners.delete(event));
  }),
}));

import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { createI18n } from '../boot/i18n';
import { SessionProvider } from './SessionProvider';
import { BaseMapsProvider, useBaseMaps, type BaseMapsValue } from './BaseMapsProvider';
import type { BaseMap } from './baseMapRules';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let seen: BaseMapsValue;
function Probe() {
  seen = useBaseMaps();
  return null;
}

const map = (id: string, source = 'desktop_file', originalFilename = `${id}.jpg`): BaseMap => ({ id, source, originalFilename });
const ids = (list: BaseMap[]) => list.map((m) => m.id);

async function mount(all: BaseMap[], guides: BaseMap[]) {
  commands.set('session_bootstrap', () => ({}));
  commands.set('session_ensure', () => ({ identityType: 'anonymous', subjectId: 'a', user: null, expiresAt: null, mergeStatus: null }));
  commands.set('basemaps_list', ({ args }) => ((args as { source?: string }).source === 'guide_generated' ? guides : all));
  const root = createRoot(document.createElement('div'));
  await act(async () =>
    root.render(
      <I18nextProvider i18n={createI18n()}>
        <SessionProvider>
          <BaseMapsProvider>
            <Probe />
          </BaseMapsProvider>
        </SessionProvider>
      </I18nextProvider>,
    ),
  );
  await vi.waitFor(() => expect(seen.status).toBe('ready'));
}

beforeAll(() => void vi.spyOn(console, 'info').mockImplementation(() => {}));

afterEach(() => {
  commands.clear();
  listeners.clear();
  invoke.mockClear();
});

describe('BaseMapsProvider', () => {
  it('loads both lists, asking for every source and for the guide source', async () => {
    await mount([map('a'), map('g2', 'desktop_file', 'Guide-01.png')], [map('g1', 'guide_generated')]);
    expect(ids(seen.basemaps)).toEqual(['a']);
    expect(ids(seen.guideBasemaps)).toEqual(['g1', 'g2']);
    const lists = invoke.mock.calls.filter(([cmd]) => cmd === 'basemaps_list').map(([, a]) => (a as { args: unknown }).args);
    expect(lists).toEqual([
      { inbox: false, source: undefined, language: 'en-US' },
      { inbox: false, source: 'guide_generated', language: 'en-US' },
    ]);
    expect(seen.byId('g2')?.originalFilename).toBe('Guide-01.png');
  });

  it('takes in every finished phone upload whatever its token, and only finished ones', async () => {
    await mount([map('a')], []);
    const emit = listeners.get('tovix://lan-upload')!;
    await act(async () => {
      emit({ phase: 'uploading', token: 't1', filename: 'x.png' });
      emit({ phase: 'done', token: 'someone-else', filename: 'x.png', basemap: map('phone') });
      emit({ phase: 'done', token: null, filename: 'y.png', basemap: map('trusted') });
      emit({ phase: 'done', token: 't1', filename: 'y.png', basemap: map('phone') });
    });
    expect(ids(seen.basemaps)).toEqual(['phone', 'trusted', 'a']);
  });

  it('drops a deleted map from both lists only when the answer says deleted, and passes failures on', async () => {
    await mount([map('a'), map('b')], [map('g', 'guide_generated')]);
    commands.set('basemap_delete', ({ args }) => ({ deleted: (args as { confirm: boolean }).confirm, referenceCount: 2 }));
    await act(async () => void (await seen.remove('a')));
    expect(ids(seen.basemaps)).toEqual(['a', 'b']);
    await act(async () => void (await seen.remove('a', true)));
    expect(ids(seen.basemaps)).toEqual(['b']);
    commands.set('basemap_delete', () => Promise.reject({ code: 'basemap_in_use', details: { referenceCount: 3 } }));
    await expect(act(() => seen.remove('g'))).rejects.toMatchObject({ code: 'basemap_in_use' });
    expect(ids(seen.guideBasemaps)).toEqual(['g']);
  });
});
