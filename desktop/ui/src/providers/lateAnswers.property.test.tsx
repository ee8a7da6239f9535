// @vitest-environment jsdom
// Random interleavings of what the user does and how the cloud answers (at once, late, failing, or with the
// connection dropped before or after the cloud stored the change), driven through the real profile and base-map
// providers and the editor's document. After every step the page is held against a small model of the cloud and of
// the rules the user sees: every change the cloud accepted and answered is in the list, every edit the user made is
// in the document or was reported, a list read before a change never undoes it, and no answer counts twice.
import fc from 'fast-check';
import { act } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => import('../testing/fakeBridge'));

import type { ConfigDocument, Scene } from '../mapping/document';
import { useEditorDocument } from '../editor/page/useEditorDocument';
import { commands, emitNative, resetBridge } from '../testing/fakeBridge';
import { renderWithSession } from '../testing/renderPage';
import { BaseMapsProvider, useBaseMaps, type BaseMapsValue } from './BaseMapsProvider';
import { ProfilesProvider, useProfiles, type ProfilesValue } from './ProfilesProvider';
import { SceneUploadsProvider } from './SceneUploadsProvider';

// 'stored' stores the change and keeps its answer on the way, to come with a later answer step.
type Answer = 'ok' | 'fail' | 'dropBefore' | 'dropAfter' | 'stored';

// A request the cloud has not answered yet. `store` changes the cloud and gives the answer's value; a read took its
// snapshot when it arrived.
interface Pending {
  cmd: string;
  store: () => unknown;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
  stored?: { value: unknown };
}

let pending: Pending[] = [];
// Every request the cloud stored, by its command and what it changed: none may count twice.
const later = (cmd: string, store: () => unknown) =>
  new Promise((resolve, reject) => void pending.push({ cmd, store, resolve, reject }));

function answer(index: number, kind: Answer) {
  if (pending.length === 0) return;
  const at = index % pending.length;
  const request = pending[at];
  const reads = request.cmd === 'profiles_list' || request.cmd === 'basemaps_list';
  if (kind === 'stored' && !reads && !request.stored) {
    try {
      request.stored = { value: request.store() };
    } catch (error) {
      pending.splice(at, 1);
      request.reject(error);
    }
    return;
  }
  pending.splice(at, 1);
  // A change stored already: its answer arrives, or the connection drops before it does.
  if (request.stored) return kind === 'ok' || kind === 'stored' ? request.resolve(request.stored.value) : request.reject({ code: 'network_error' });
  if (kind === 'fail') return request.reject({ code: 'e_refused' });
  if (kind === 'dropBefore') return request.reject({ code: 'network_error' });
  let value: unknown;
  try {
    value = request.store();
  } catch (error) {
    return request.reject(error);
  }
  if (kind === 'dropAfter' && !reads) return request.reject({ code: 'network_error' });
  request.resolve(value);
}

const settle = () => act(() => new Promise<void>((done) => setTimeout(done, 0)));

beforeAll(() => void vi.spyOn(console, 'info').mockImplementation(() => {}));
afterEach(() => {
  pending = [];
  resetBridge();
  localStorage.clear();
});

// ---------------------------------------------------------------------------------------------------------------
// The library: profiles and base maps.

// Answers come as often as actions, and most of them get through.
const how = fc.oneof(
  { arbitrary: fc.constant<Answer>('ok'), weight: 3 },
  { arbitrary: fc.constant<Answer>('stored'), weight: 2 },
  fc.constantFrom<Answer>('fail', 'dropBefore', 'dropAfter'),
);
const answerStep = fc.record({ kind: fc.constant('answer'), pick: fc.nat(), how });
const steps = <T,>(step: fc.Arbitrary<T>) => fc.array(step, { minLength: 4, maxLength: 30, size: 'max' });

const libraryStep = fc.oneof(
  { arbitrary: fc.record({ kind: fc.constantFrom('create', 'importTemplate', 'upload', 'phoneUpload') }), weight: 2 },
  { arbitrary: fc.record({ kind: fc.constantFrom('reloadProfiles', 'reloadBaseMaps') }), weight: 2 },
  fc.record({ kind: fc.constantFrom('duplicate', 'removeProfile', 'removeBaseMap'), pick: fc.nat() }),
  { arbitrary: answerStep, weight: 4 },
);
type LibraryStep = { kind: string; pick?: number; how?: Answer };

// What the page must show, from the cloud's and the user's point of view.
class LibraryModel {
  cloudProfiles = new Set<string>(['a', 'b']);
  cloudMaps = new Set<string>(['m1']);
  profiles = new Set<string>(['a', 'b']);
  maps = new Set<string>(['m1']);
  clock = 0;
  // Answered changes, in the order the page heard of them.
  heard: { at: number; kind: 'profiles' | 'maps'; id: string; present: boolean }[] = [];
  newestLoad = { profiles: 0, maps: 0 };
  nextId = 1;

  hear(kind: 'profiles' | 'maps', id: string, present: boolean) {
    this.heard.push({ at: ++this.clock, kind, id, present });
    const set = kind === 'profiles' ? this.profiles : this.maps;
    if (present) set.add(id);
    else set.delete(id);
  }

  // A list read at `sentAt` and delivered now: what it held, with every change heard since it was read.
  loaded(kind: 'profiles' | 'maps', snapshot: string[], sentAt: number, ticket: number) {
    if (ticket !== this.newestLoad[kind]) return;
    const next = new Set(snapshot);
    for (const change of this.heard) {
      if (change.kind !== kind || change.at <= sentAt) continue;
      if (change.present) next.add(change.id);
      else next.delete(change.id);
    }
    if (kind === 'profiles') this.profiles = next;
    else this.maps = next;
  }
}

let profiles: ProfilesValue;
let baseMaps: BaseMapsValue;
function LibraryProbe() {
  profiles = useProfiles();
  baseMaps = useBaseMaps();
  return null;
}

function serveLibrary(model: LibraryModel) {
  const detail = (id: string) => ({ id, name: id, channels: ['pad'], updatedAt: '2026-01-01T00:00:00Z', currentVersion: 1, configData: null });
  const map = (id: string) => ({ id, source: 'desktop_file', originalFilename: `${id}.png`, width: 1080, height: 2400 });
  const created = (cmd: string) => () =>
    later(cmd, () => {
      const id = `p${model.nextId++}`;
      model.cloudProfiles.add(id);
      return detail(id);
    });
  commands.set('profile_create', created('profile_create'));
  commands.set('profile_duplicate', created('profile_duplicate'));
  commands.set('profile_template_import', created('profile_template_import'));
  commands.set('profile_delete', ({ args }) =>
    later('profile_delete', () => {
      const id = String((args as { profileId: string }).profileId);
      if (!model.cloudProfiles.delete(id)) throw { code: 'not_found' };
      return null;
    }),
  );
  commands.set('basemap_upload', () =>
    later('basemap_upload', () => {
      const id = `m${++model.nextId}`;
      model.cloudMaps.add(id);
      return map(id);
    }),
  );
  commands.set('basemap_delete', ({ args }) =>
    later('basemap_delete', () => {
      const id = String((args as { baseMapId: string }).baseMapId);
      if (!model.cloudMaps.delete(id)) throw { code: 'not_found' };
      return { deleted: true };
    }),
  );
  // Reads take their snapshot when they arrive; the answer may come much later.
  commands.set('profiles_list', () => {
    const snapshot = [...model.cloudProfiles];
    const [sentAt, ticket] = [model.clock, ++model.newestLoad.profiles];
    return later('profiles_list', () => {
      model.loaded('profiles', snapshot, sentAt, ticket);
      return snapshot.map(detail).map(({ configData: _c, ...summary }) => summary);
    });
  });
  let mapsAsked = 0;
  commands.set('basemaps_list', ({ args }) => {
    if ((args as { source?: string }).source) return [];
    const snapshot = [...model.cloudMaps];
    const [sentAt, ticket] = [model.clock, ++model.newestLoad.maps];
    mapsAsked += 1;
    return later('basemaps_list', () => {
      model.loaded('maps', snapshot, sentAt, ticket);
      return snapshot.map(map);
    });
  });
  return { mapsAsked: () => mapsAsked, map };
}

// The page's promise of an action: when it resolves, the page heard the cloud accept it.
function track<T>(promise: Promise<T>, heard: (value: T) => void) {
  promise.then(heard, () => {});
}

async function libraryStepRun(model: LibraryModel, step: LibraryStep, serve: ReturnType<typeof serveLibrary>) {
  const pick = <T,>(list: T[]) => (list.length === 0 ? undefined : list[(step.pick ?? 0) % list.length]);
  await act(async () => {
    switch (step.kind) {
      case 'create':
        track(profiles.create({ schemaVersion: '1.0', name: 'n', channels: [], scenes: [] }), (d) => model.hear('profiles', d.id, true));
        break;
      case 'importTemplate':
        track(profiles.importTemplate('tpl', 'n'), (d) => model.hear('profiles', d.id, true));
        break;
      case 'duplicate': {
        const target = pick(profiles.profiles);
        if (target) track(profiles.duplicate(target.id), (d) => model.hear('profiles', d.id, true));
        break;
      }
      case 'removeProfile': {
        const target = pick(profiles.profiles);
        if (target) track(profiles.remove(target.id), () => model.hear('profiles', target.id, false));
        break;
      }
      case 'reloadProfiles':
        void profiles.reload();
        break;
      case 'upload':
        track(baseMaps.upload(new File([new Uint8Array([1])], 'shot.png'), 'desktop_file'), (r) => model.hear('maps', r.id, true));
        break;
      case 'removeBaseMap': {
        const target = pick(baseMaps.basemaps);
        if (target) track(baseMaps.remove(target.id), (a) => a.deleted && model.hear('maps', target.id, false));
        break;
      }
      case 'reloadBaseMaps':
        void baseMaps.reload();
        break;
      case 'phoneUpload': {
        // The phone's upload is stored and told at once through the LAN server's event.
        const id = `m${++model.nextId}`;
        model.cloudMaps.add(id);
        emitNative('tovix://lan-upload', { phase: 'done', token: 't', basemap: serve.map(id) });
        model.hear('maps', id, true);
        break;
      }
      case 'answer':
        answer(step.pick ?? 0, step.how ?? 'ok');
        break;
    }
  });
  await settle();
}

function checkLibrary(model: LibraryModel) {
  const ids = profiles.profiles.map((p) => p.id);
  expect(new Set(ids).size, 'a profile listed twice').toBe(ids.length);
  expect([...ids].sort()).toEqual([...model.profiles].sort());
  const active = profiles.activeProfileId;
  if (ids.length === 0) expect(active).toBeNull();
  else expect(ids).toContain(active);
  const maps = baseMaps.basemaps.map((m) => m.id);
  expect(new Set(maps).size, 'a base map listed twice').toBe(maps.length);
  expect([...maps].sort()).toEqual([...model.maps].sort());
}

describe('profile and base-map providers under late cloud answers', () => {
  it('keep every change the cloud accepted and answered, whatever order the answers come in', async () => {
    await fc.assert(
      fc.asyncProperty(steps(libraryStep), async (list) => {
        resetBridge();
        pending = [];
        localStorage.clear();
        const model = new LibraryModel();
        const serve = serveLibrary(model);
        const root = await renderWithSession(
          <ProfilesProvider>
            <BaseMapsProvider>
              <LibraryProbe />
            </BaseMapsProvider>
          </ProfilesProvider>,
        );
        try {
          // The first loads answer at once.
          while (pending.length > 0) await act(async () => answer(0, 'ok'));
          await settle();
          checkLibrary(model);
          for (const step of list) {
            await libraryStepRun(model, step, serve);
            checkLibrary(model);
          }
        } finally {
          await act(async () => root.unmount());
        }
      }),
      { numRuns: 150 },
    );
  }, 120000);
});

// ---------------------------------------------------------------------------------------------------------------
// The editor's document: edits, late upload edits, and saves whose answers are slow, refused or lost.

const editorStep = fc.oneof(
  { arbitrary: fc.record({ kind: fc.constantFrom('addScene', 'save') }), weight: 2 },
  { arbitrary: fc.record({ kind: fc.constantFrom('deleteScene', 'startUpload', 'finishUpload'), pick: fc.nat() }), weight: 2 },
  { arbitrary: answerStep, weight: 2 },
);

const scene = (id: string): Scene => ({ id, name: id, baseMapIds: [], defaultBaseMapId: null, mappings: [] });
const startDocument = (): ConfigDocument => ({ schemaVersion: '1.0', profileId: 'p1', name: 'P', channels: ['pad'], scenes: [scene('s0')] });

let editor: ReturnType<typeof useEditorDocument>;
function EditorProbe() {
  editor = useEditorDocument('p1');
  return null;
}

describe("the editor's document under late cloud answers", () => {
  it('holds every edit the user made or says it dropped one, and stands on what the cloud stored', async () => {
    await fc.assert(
      fc.asyncProperty(steps(editorStep), async (list: LibraryStep[]) => {
        resetBridge();
        pending = [];
        const cloud = { config: startDocument() as unknown, version: 3, refusedVersions: 0 };
        // The user's side: scenes that must be there, and base maps that must be in their scene.
        const scenes = new Set(['s0']);
        const uploads: { id: string; scene: string }[] = [];
        const placed: { id: string; scene: string }[] = [];
        let dropped = false;
        let counter = 0;
        commands.set('profiles_list', () => []);
        commands.set('basemaps_list', () => []);
        commands.set('profile_get', () => ({ id: 'p1', name: 'P', channels: ['pad'], currentVersion: cloud.version, configData: cloud.config }));
        commands.set('profile_save', ({ args }) => {
          const { baseVersion, config } = args as { baseVersion: number; config: unknown };
          return later('profile_save', () => {
            // Only this page saves: a refused version means the page lost track of what it stored.
            if (baseVersion !== cloud.version) {
              cloud.refusedVersions += 1;
              throw { code: 'version_conflict' };
            }
            cloud.config = config;
            cloud.version += 1;
            return { id: 'p1', name: 'P', channels: ['pad'], currentVersion: cloud.version, configData: config };
          });
        });
        const root = await renderWithSession(
          <ProfilesProvider>
            <SceneUploadsProvider>
              <EditorProbe />
            </SceneUploadsProvider>
          </ProfilesProvider>,
        );
        const documentNow = () => editor.state.profile!.config;
        const check = () => {
          const state = editor.state;
          expect(state.status).toBe('ready');
          expect(state.versionConflict, 'a conflict with no other writer').toBe(false);
          expect(cloud.refusedVersions).toBe(0);
          const shown = documentNow().scenes;
          expect(shown.map((s) => s.id).sort()).toEqual([...scenes].sort());
          for (const upload of placed) {
            if (scenes.has(upload.scene)) expect(shown.find((s) => s.id === upload.scene)?.baseMapIds).toContain(upload.id);
          }
          expect(state.droppedEdit).toBe(dropped);
          expect(state.profile!.baseVersion).toBeLessThanOrEqual(cloud.version);
          if (!state.dirty && !state.saving) {
            // Nothing unsaved: the cloud holds what the page shows, at the version the page stands on.
            expect(state.profile!.baseVersion).toBe(cloud.version);
            const stored = (cloud.config as ConfigDocument).scenes.map((s) => [s.id, s.baseMapIds]);
            expect(shown.map((s) => [s.id, s.baseMapIds])).toEqual(stored);
          }
        };
        try {
          await vi.waitFor(() => expect(editor.state.status).toBe('ready'));
          check();
          for (const step of list) {
            await act(async () => {
              const shown = documentNow().scenes;
              const pick = <T,>(items: T[]) => items[(step.pick ?? 0) % items.length];
              switch (step.kind) {
                case 'addScene': {
                  const id = `s${++counter}`;
                  editor.edit({ ...documentNow(), scenes: [...shown, scene(id)] });
                  scenes.add(id);
                  break;
                }
                case 'deleteScene': {
                  if (shown.length < 2) break;
                  const target = pick(shown.slice(1)).id;
                  editor.edit({ ...documentNow(), scenes: shown.filter((s) => s.id !== target) });
                  scenes.delete(target);
                  break;
                }
                case 'startUpload':
                  uploads.push({ id: `b${++counter}`, scene: pick(shown).id });
                  break;
                case 'finishUpload': {
                  if (uploads.length === 0) break;
                  const [upload] = uploads.splice((step.pick ?? 0) % uploads.length, 1);
                  editor.edit((config) => {
                    const target = config.scenes.find((s) => s.id === upload.scene);
                    if (!target) return null;
                    return { ...config, scenes: config.scenes.map((s) => (s === target ? { ...s, baseMapIds: [...s.baseMapIds, upload.id] } : s)) };
                  });
                  if (scenes.has(upload.scene)) placed.push(upload);
                  else dropped = true;
                  break;
                }
                case 'save':
                  // As the Save button: only with something to save.
                  if (editor.state.dirty) void editor.save();
                  break;
                case 'answer':
                  answer(step.pick ?? 0, step.how ?? 'ok');
                  break;
              }
            });
            await settle();
            check();
          }
        } finally {
          await act(async () => root.unmount());
        }
      }),
      { numRuns: 150 },
    );
  }, 120000);
});
