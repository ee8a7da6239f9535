// @vitest-environment jsdom
// The base-map provider against a fake native side: the two lists it loads, the phone's uploads it takes in from
// the LAN server's events, and deletes.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => import('../testing/fakeBridge'));

import { act } from 'react';
import { argsOf, commands, emitNative, resetBridge } from '../testing/fakeBridge';
import { later } from '../testing/later';
import { renderWithSession } from '../testing/renderPage';
import { BaseMapsProvider, useBaseMaps, type BaseMapsValue } from './BaseMapsProvider';
import { useSession } from './SessionProvider';
import type { BaseMap } from './baseMapRules';

let seen: BaseMapsValue;
let session: ReturnType<typeof useSession>;
function Probe() {
  seen = useBaseMaps();
  session = useSession();
  return null;
}

const map = (id: string, source = 'desktop_file', originalFilename = `${id}.jpg`): BaseMap => ({
  id,
  source,
  originalFilename,
});
const ids = (list: BaseMap[]) => list.map((m) => m.id);

async function mount(all: BaseMap[], guides: BaseMap[]) {
  commands.set('basemaps_list', ({ args }) =>
    (args as { source?: string }).source === 'guide_generated' ? guides : all,
  );
  await renderWithSession(
    <BaseMapsProvider>
      <Probe />
    </BaseMapsProvider>,
  );
  await vi.waitFor(() => expect(seen.status).toBe('ready'));
}

beforeAll(() => void vi.spyOn(console, 'info').mockImplementation(() => {}));

afterEach(() => {
  resetBridge();
});

describe('BaseMapsProvider', () => {
  it('loads both lists, asking for every source and for the guide source', async () => {
    await mount([map('a'), map('g2', 'desktop_file', 'Guide-01.png')], [map('g1', 'guide_generated')]);
    expect(ids(seen.basemaps)).toEqual(['a']);
    expect(ids(seen.guideBasemaps)).toEqual(['g1', 'g2']);
    expect(argsOf('basemaps_list')).toEqual([
      { inbox: false, source: undefined, language: 'en-US' },
      { inbox: false, source: 'guide_generated', language: 'en-US' },
    ]);
    expect(seen.byId('g2')?.originalFilename).toBe('Guide-01.png');
  });

  it("keeps the signed-in identity's maps when the list asked before the sign-in answers last", async () => {
    // Each list answer waits until the test releases it.
    const answers: Array<() => void> = [];
    const listFor = (owner: string) => (args: { source?: string }) =>
      new Promise((resolve) => answers.push(() => resolve(args.source ? [] : [map(`${owner}-map`)])));
    let owner = 'anon';
    commands.set('basemaps_list', ({ args }) => listFor(owner)(args as { source?: string }));
    commands.set('auth_login_username', () => ({
      identityType: 'user',
      subjectId: 's-u',
      user: { id: 'u1', username: 'ana' },
      mergeStatus: null,
    }));
    await renderWithSession(
      <BaseMapsProvider>
        <Probe />
      </BaseMapsProvider>,
    );
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    owner = 'user';
    await act(async () => void (await session.loginUsername('ana', 'secret-pass')));
    await vi.waitFor(() => expect(answers).toHaveLength(4));
    await act(async () => [answers[2], answers[3]].forEach((answer) => answer()));
    await vi.waitFor(() => expect(ids(seen.basemaps)).toEqual(['user-map']));
    await act(async () => [answers[0], answers[1]].forEach((answer) => answer()));
    await act(async () => {});
    expect(ids(seen.basemaps)).toEqual(['user-map']);
    expect(seen.status).toBe('ready');
  });

  it('takes in every finished phone upload whatever its token, and only finished ones', async () => {
    await mount([map('a')], []);
    const emit = (payload: unknown) => emitNative('tovix://lan-upload', payload);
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
    commands.set('basemap_delete', ({ args }) => ({
      deleted: (args as { confirm: boolean }).confirm,
      referenceCount: 2,
    }));
    await act(async () => void (await seen.remove('a')));
    expect(ids(seen.basemaps)).toEqual(['a', 'b']);
    await act(async () => void (await seen.remove('a', true)));
    expect(ids(seen.basemaps)).toEqual(['b']);
    commands.set('basemap_delete', () => Promise.reject({ code: 'basemap_in_use', details: { referenceCount: 3 } }));
    await expect(act(() => seen.remove('g'))).rejects.toMatchObject({ code: 'basemap_in_use' });
    expect(ids(seen.guideBasemaps)).toEqual(['g']);
  });

  it('an upload, a phone upload and a delete that finish while the list reloads all stay done', async () => {
    await mount([map('a'), map('b')], []);
    const listed = later<BaseMap[]>();
    commands.set('basemaps_list', ({ args }) => ((args as { source?: string }).source ? [] : listed.promise));
    commands.set('basemap_upload', () => map('up'));
    commands.set('basemap_delete', () => ({ deleted: true }));
    const reloading = seen.reload();
    await act(async () => void (await seen.upload(new File([new Uint8Array([1])], 'up.png'), 'desktop_file')));
    await act(async () => emitNative('tovix://lan-upload', { phase: 'done', token: 't', basemap: map('phone') }));
    await act(async () => void (await seen.remove('b')));
    await act(async () => {
      listed.resolve([map('a'), map('b')]);
      await reloading;
    });
    expect(ids(seen.basemaps)).toEqual(['phone', 'up', 'a']);
  });
});
