// @vitest-environment jsdom
// The profile library provider against a fake native side: what it loads, which profile it makes active and
// remembers per identity, and what each command leaves in the list.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => import('../testing/fakeBridge'));

import { act } from 'react';
import { argsOf, commands, resetBridge } from '../testing/fakeBridge';
import { later } from '../testing/later';
import { renderWithSession } from '../testing/renderPage';
import { listRetryDelayMs, ProfilesProvider, useProfiles, type ProfilesValue } from './ProfilesProvider';
import type { ProfileDetail, ProfileSummary } from './profileRules';

const storedKey = 'tovix.activeProfileId.anonymous:anon-1';
const summary = (id: string, updatedAt: string): ProfileSummary => ({
  id,
  name: id,
  channels: ['pad'],
  updatedAt,
  currentVersion: 2,
});

let seen: ProfilesValue;
function Probe() {
  seen = useProfiles();
  return null;
}

async function mount(list: ProfileSummary[]) {
  commands.set('profiles_list', () => list);
  await renderWithSession(
    <ProfilesProvider>
      <Probe />
    </ProfilesProvider>,
  );
  await vi.waitFor(() => expect(seen.status).toBe('ready'));
}

const run = <T,>(action: () => Promise<T>) => act(action);

beforeAll(() => void vi.spyOn(console, 'info').mockImplementation(() => {}));

afterEach(() => {
  localStorage.clear();
  resetBridge();
});

describe('ProfilesProvider', () => {
  it('makes the most recently updated profile active when the stored one is gone, and stores it', async () => {
    localStorage.setItem(storedKey, 'deleted-elsewhere');
    await mount([summary('old', '2026-01-01T00:00:00Z'), summary('new', '2026-05-01T00:00:00Z')]);
    expect(seen.profiles.map((p) => p.id)).toEqual(['old', 'new']);
    expect(seen.activeProfileId).toBe('new');
    expect(localStorage.getItem(storedKey)).toBe('new');
    expect(argsOf('profiles_list')).toEqual([{ language: 'en-US' }]);
  });

  it('keeps a stored profile that is still listed', async () => {
    localStorage.setItem(storedKey, 'old');
    await mount([summary('old', '2026-01-01T00:00:00Z'), summary('new', '2026-05-01T00:00:00Z')]);
    expect(seen.activeProfileId).toBe('old');
  });

  it('deleting the active profile of a one-profile list leaves none active and removes the stored key', async () => {
    await mount([summary('only', '2026-01-01T00:00:00Z')]);
    expect(localStorage.getItem(storedKey)).toBe('only');
    commands.set('profile_delete', () => null);
    await run(() => seen.remove('only'));
    expect(seen.profiles).toEqual([]);
    expect(seen.activeProfileId).toBeNull();
    expect(localStorage.getItem(storedKey)).toBeNull();
  });

  it('renames a profile without a document by saving one with no scenes at base version 1', async () => {
    await mount([summary('bare', '2026-01-01T00:00:00Z')]);
    const bare: ProfileDetail = {
      id: 'bare',
      name: 'bare',
      channels: ['mouse'],
      configSchemaVersion: null,
      configData: null,
    };
    commands.set('profile_get', () => bare);
    commands.set('profile_save', ({ args: a }) => ({
      ...bare,
      name: 'Renamed',
      currentVersion: 2,
      configData: (a as { config: unknown }).config,
    }));
    await run(() => seen.rename('bare', 'Renamed'));
    const saved = argsOf('profile_save')[0]!;
    expect(saved.profileId).toBe('bare');
    expect(saved.baseVersion).toBe(1);
    expect(saved.config).toEqual({
      schemaVersion: '1.0',
      name: 'Renamed',
      channels: ['mouse'],
      scenes: [],
      minClientVersion: '0.10.1101',
    });
    expect(seen.profiles.map((p) => [p.id, p.name, 'configData' in p])).toEqual([['bare', 'Renamed', false]]);
  });

  it('puts created, duplicated and imported profiles at the front and makes each active; a failure changes nothing', async () => {
    await mount([summary('a', '2026-01-01T00:00:00Z')]);
    const detail = (id: string): ProfileDetail => ({ ...summary(id, '2026-06-01T00:00:00Z'), configData: null });
    commands.set('profile_create', () => detail('created'));
    commands.set('profile_duplicate', () => detail('copy'));
    commands.set('profile_template_import', () => detail('imported'));
    await run(() => seen.create({ schemaVersion: '1.0', name: 'N', channels: [], scenes: [] }));
    await run(() => seen.duplicate('a'));
    await run(() => seen.importTemplate('tpl-001', 'Mine'));
    expect(seen.profiles.map((p) => p.id)).toEqual(['imported', 'copy', 'created', 'a']);
    expect(seen.activeProfileId).toBe('imported');
    expect(argsOf('profile_template_import')).toEqual([{ slug: 'tpl-001', name: 'Mine', language: 'en-US' }]);

    commands.set('profile_delete', () => Promise.reject({ code: 'network_error' }));
    await expect(run(() => seen.remove('a'))).rejects.toEqual({ code: 'network_error' });
    expect(seen.profiles).toHaveLength(4);
  });

  it('marks a failed load as an error and keeps the old list', async () => {
    await mount([summary('a', '2026-01-01T00:00:00Z')]);
    commands.set('profiles_list', () => Promise.reject({ code: 'network_error' }));
    await run(() => seen.reload());
    expect(seen.status).toBe('error');
    expect(seen.profiles.map((p) => p.id)).toEqual(['a']);
  });

  it('a list load merges with the create, duplicate, import and delete that finished while it ran', async () => {
    await mount([summary('a', '2026-01-01T00:00:00Z'), summary('b', '2026-02-01T00:00:00Z')]);
    const detail = (id: string): ProfileDetail => ({ ...summary(id, '2026-06-01T00:00:00Z'), configData: null });
    const listed = later<ProfileSummary[]>();
    commands.set('profiles_list', () => listed.promise);
    commands.set('profile_template_import', () => detail('imported'));
    commands.set('profile_duplicate', () => detail('copy'));
    commands.set('profile_delete', () => null);
    const loading = seen.reload();
    await run(() => seen.duplicate('a'));
    await run(() => seen.remove('b'));
    await run(() => seen.importTemplate('tpl', 'Mine'));
    // The list was read before any of them landed.
    await run(async () => {
      listed.resolve([summary('a', '2026-01-01T00:00:00Z'), summary('b', '2026-02-01T00:00:00Z')]);
      await loading;
    });
    expect(seen.profiles.map((p) => p.id)).toEqual(['imported', 'copy', 'a']);
    expect(seen.activeProfileId).toBe('imported');
    expect(localStorage.getItem(storedKey)).toBe('imported');
  });

  it('only the newest of two list loads counts', async () => {
    await mount([summary('a', '2026-01-01T00:00:00Z')]);
    const [first, second] = [later<ProfileSummary[]>(), later<ProfileSummary[]>()];
    const answers = [first.promise, second.promise];
    commands.set('profiles_list', () => answers.shift());
    const loads = [seen.reload(), seen.reload()];
    await run(async () => {
      second.resolve([summary('new', '2026-03-01T00:00:00Z')]);
      await loads[1];
    });
    await run(async () => {
      first.resolve([summary('old', '2026-01-01T00:00:00Z')]);
      await loads[0];
    });
    expect(seen.profiles.map((p) => p.id)).toEqual(['new']);
  });

  it('a failed first load is tried again, less and less often, until the cloud answers', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      let reachable = false;
      commands.set('profiles_list', () =>
        reachable ? [summary('back', '2026-01-01T00:00:00Z')] : Promise.reject({ code: 'network_error' }),
      );
      await renderWithSession(
        <ProfilesProvider>
          <Probe />
        </ProfilesProvider>,
      );
      await vi.waitFor(() => expect(seen.status).toBe('error'));
      expect(argsOf('profiles_list')).toHaveLength(1);
      await act(async () => vi.advanceTimersByTimeAsync(listRetryDelayMs(1)));
      expect(argsOf('profiles_list')).toHaveLength(2);
      expect(seen.status).toBe('error');
      reachable = true;
      await act(async () => vi.advanceTimersByTimeAsync(listRetryDelayMs(2)));
      expect(seen.status).toBe('ready');
      expect(seen.profiles.map((p) => p.id)).toEqual(['back']);
      expect(argsOf('profiles_list')).toHaveLength(3);
      // Loaded, it asks no more.
      await act(async () => vi.advanceTimersByTimeAsync(60000));
      expect(argsOf('profiles_list')).toHaveLength(3);
    } finally {
      vi.useRealTimers();
    }
    expect([1, 2, 3, 4, 5, 6].map(listRetryDelayMs)).toEqual([2000, 4000, 8000, 16000, 30000, 30000]);
  });

  it('a read of a profile waits for its save under way, and what it reads is listed', async () => {
    await mount([summary('a', '2026-01-01T00:00:00Z')]);
    const answer = later<ProfileDetail>();
    let stored: ProfileDetail = { ...summary('a', '2026-01-01T00:00:00Z'), configData: null };
    commands.set('profile_save', () => answer.promise.then((detail) => (stored = detail)));
    commands.set('profile_get', () => stored);
    const saving = seen.save('a', 2, { schemaVersion: '1.0', name: 'Saved', channels: [], scenes: [] });
    const read = seen.getDetail('a');
    await run(async () => {
      answer.resolve({ ...summary('a', '2026-04-01T00:00:00Z'), name: 'Saved', currentVersion: 3, configData: null });
      await saving;
    });
    expect((await read).currentVersion).toBe(3);
    expect(seen.profiles.map((p) => [p.name, p.currentVersion])).toEqual([['Saved', 3]]);
  });

  it('a read that tells nothing newer leaves the list as it is, so views that read again on a change do not loop', async () => {
    await mount([summary('a', '2026-01-01T00:00:00Z')]);
    const before = seen.profiles;
    commands.set('profile_get', () => ({ ...summary('a', '2026-01-01T00:00:00Z'), configData: null }));
    await run(() => seen.getDetail('a'));
    expect(seen.profiles).toBe(before);
  });
});
