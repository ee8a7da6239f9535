// @vitest-environment jsdom
// Random interleavings of what the user does and how the cloud answers (at once, late, failing, or with the
// connection dropped before or after the cloud stored the change), driven through the real profile and base-map
// providers and the editor's document, with another device saving the same profile and the user leaving the
// editor and coming back. After every step the page is held against a small model of the cloud and of the rules the
// user sees: every change the cloud accepted and answered is in the list, the right profile is active, every edit
// and upload the user made is in the document or the stored profile or was reported, a list read before a change
// never undoes it, no answer counts twice, and every request carries what the user asked for. Runs that random
// draws rarely line up (overlapping loads around an action, an upload ending while the editor loads) are drawn on
// purpose, and each property runs on a fixed seed.
import fc from 'fast-check';
import { act } from 'react';
import { useState } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => import('../testing/fakeBridge'));

import type { ConfigDocument, Scene } from '../profileModel/document';
import { useEditorDocument } from '../editor/page/useEditorDocument';
import { commands, emitNative, resetBridge } from '../testing/fakeBridge';
import { uploadedBaseMap } from '../testing/baseMaps';
import { renderWithSession } from '../testing/renderPage';
import { BaseMapsProvider, useBaseMaps, type BaseMapsValue } from './BaseMapsProvider';
import { ProfilesProvider, useProfiles, type ProfilesValue } from './ProfilesProvider';
import {
  SceneUploadsProvider,
  useSceneUploads,
  type LandedUpload,
  type SceneUploadsValue,
} from './SceneUploadsProvider';
import { addBaseMapToScene } from '../profileModel/sceneBaseMaps';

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
  if (request.stored)
    return kind === 'ok' || kind === 'stored'
      ? request.resolve(request.stored.value)
      : request.reject({ code: 'network_error' });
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

const libraryStep = fc.oneof(
  { arbitrary: fc.record({ kind: fc.constantFrom('create', 'importTemplate', 'upload', 'phoneUpload') }), weight: 2 },
  { arbitrary: fc.record({ kind: fc.constantFrom('reloadProfiles', 'reloadBaseMaps') }), weight: 2 },
  fc.record({ kind: fc.constantFrom('duplicate', 'removeProfile', 'removeBaseMap'), pick: fc.nat() }),
  { arbitrary: answerStep, weight: 4 },
);
type LibraryStep = { kind: string; pick?: number; how?: Answer; cmd?: string; last?: boolean };
// Two overlapping list loads around an action: the action's answer comes first, then the older load's, then the
// newer load's, whose list was read before the action was stored. Random draws rarely line this up.
const answerOf = (cmd: string, last = false): LibraryStep => ({ kind: 'answerCmd', cmd, last });
const overlap = (reload: string, list: string, action: LibraryStep, cmd: string): LibraryStep[] => [
  { kind: reload },
  action,
  { kind: reload },
  answerOf(cmd),
  answerOf(list),
  answerOf(list),
];
const libraryRuns: LibraryStep[][] = [
  overlap('reloadProfiles', 'profiles_list', { kind: 'create' }, 'profile_create'),
  overlap('reloadProfiles', 'profiles_list', { kind: 'removeProfile', pick: 0 }, 'profile_delete'),
  overlap('reloadProfiles', 'profiles_list', { kind: 'duplicate', pick: 1 }, 'profile_duplicate'),
  overlap('reloadBaseMaps', 'basemaps_list', { kind: 'upload' }, 'basemap_upload'),
];
// Sequences of 4 to 30 single steps, with a planned run drawn now and then among them.
const stepsWithRuns = (step: fc.Arbitrary<object>, stepWeight: number, runs: LibraryStep[][]) =>
  fc
    .array(
      fc.oneof(
        { arbitrary: step.map((one) => [one as LibraryStep]), weight: stepWeight },
        { arbitrary: fc.constantFrom(...runs), weight: 1 },
      ),
      { minLength: 4, maxLength: 30, size: 'max' },
    )
    .map((drawn) => drawn.flat());
const librarySteps = stepsWithRuns(libraryStep, 10, libraryRuns);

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
  // The active profile: a new profile becomes it; losing it, or a list without it, makes the most recently updated
  // one active.
  active: string | null = null;

  mostRecent(): string | null {
    let best: string | null = null;
    for (const id of this.profiles) if (best === null || updatedAt(id) > updatedAt(best)) best = id;
    return best;
  }

  hear(kind: 'profiles' | 'maps', id: string, present: boolean) {
    this.heard.push({ at: ++this.clock, kind, id, present });
    const set = kind === 'profiles' ? this.profiles : this.maps;
    if (present) set.add(id);
    else set.delete(id);
    if (kind !== 'profiles') return;
    if (present) this.active = id;
    else if (this.active === id) this.active = this.mostRecent();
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
    if (kind === 'maps') {
      this.maps = next;
      return;
    }
    this.profiles = next;
    if (this.active === null || !next.has(this.active)) this.active = this.mostRecent();
  }
}

// Each profile has its own time of update, later for later ones: which one is the most recent is never a tie.
const updatedAt = (id: string) =>
  new Date(Date.UTC(2026, 0, 1) + (id === 'a' ? 1 : id === 'b' ? 2 : 100 + Number(id.slice(1))) * 1000).toISOString();

let profiles: ProfilesValue;
let baseMaps: BaseMapsValue;
function LibraryProbe() {
  profiles = useProfiles();
  baseMaps = useBaseMaps();
  return null;
}

function serveLibrary(model: LibraryModel) {
  const detail = (id: string) => ({
    id,
    name: id,
    channels: ['pad'],
    updatedAt: updatedAt(id),
    currentVersion: 1,
    configData: null,
  });
  const map = (id: string) => uploadedBaseMap(id);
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
        track(profiles.create({ schemaVersion: '1.0', name: 'n', channels: [], scenes: [] }), (d) =>
          model.hear('profiles', d.id, true),
        );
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
        track(baseMaps.upload(new File([new Uint8Array([1])], 'shot.png'), 'desktop_file'), (r) =>
          model.hear('maps', r.id, true),
        );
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
      case 'answerCmd': {
        const of = pending
          .map((request, index) => (request.cmd === step.cmd ? index : -1))
          .filter((index) => index >= 0);
        if (of.length > 0) answer(step.last ? of[of.length - 1] : of[0], 'ok');
        break;
      }
    }
  });
  await settle();
}

function checkLibrary(model: LibraryModel) {
  const ids = profiles.profiles.map((p) => p.id);
  expect(new Set(ids).size, 'a profile listed twice').toBe(ids.length);
  expect([...ids].sort()).toEqual([...model.profiles].sort());
  // The right profile is active, not only a listed one.
  expect(profiles.activeProfileId).toBe(model.active);
  const maps = baseMaps.basemaps.map((m) => m.id);
  expect(new Set(maps).size, 'a base map listed twice').toBe(maps.length);
  expect([...maps].sort()).toEqual([...model.maps].sort());
}

describe('profile and base-map providers under late cloud answers', () => {
  it('keep every change the cloud accepted and answered, whatever order the answers come in', async () => {
    await fc.assert(
      fc.asyncProperty(librarySteps, async (list) => {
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
      { numRuns: 150, seed: 5112 },
    );
  }, 120000);
});

// ---------------------------------------------------------------------------------------------------------------
// The editor's document: edits, uploads that end while the editor is open, loading or gone, saves whose answers are
// slow, refused or lost, another device saving the same profile, and the user leaving the editor and coming back.

const editorStep = fc.oneof(
  { arbitrary: fc.record({ kind: fc.constantFrom('addScene', 'save') }), weight: 2 },
  {
    arbitrary: fc.record({ kind: fc.constantFrom('deleteScene', 'startUpload', 'finishUpload'), pick: fc.nat() }),
    weight: 2,
  },
  { arbitrary: fc.record({ kind: fc.constantFrom('failUpload', 'otherWrites'), pick: fc.nat() }), weight: 1 },
  { arbitrary: fc.record({ kind: fc.constantFrom('leave', 'comeBack', 'reloadLatest', 'keepAsNew') }), weight: 1 },
  { arbitrary: answerStep, weight: 3 },
);
// Runs of steps that random draws rarely line up, drawn on purpose among the single steps.
const at = (kind: string): LibraryStep => ({ kind });
const first: LibraryStep = { kind: 'answer', pick: 0, how: 'ok' };
const conflict = [at('otherWrites'), at('addScene'), at('save'), first];
const editorRuns: LibraryStep[][] = [
  // An upload ends while the editor opened again is still loading.
  [at('startUpload'), at('leave'), at('comeBack'), at('finishUpload'), first, first],
  // An upload being saved into the profile while the editor opens on it again, then a save.
  [
    at('startUpload'),
    at('leave'),
    at('finishUpload'),
    at('comeBack'),
    first,
    first,
    first,
    at('addScene'),
    at('save'),
    first,
    first,
  ],
  // Two reloads after a conflict, both answered.
  [...conflict, at('reloadLatest'), at('reloadLatest'), first, first],
  // Edits made while the conflict's edits become a new profile.
  [...conflict, at('keepAsNew'), at('addScene'), first, first, first],
  // A save stored whose answer is lost, then the next save.
  [
    at('addScene'),
    at('save'),
    { kind: 'answer', pick: 0, how: 'dropAfter' as Answer },
    at('addScene'),
    at('save'),
    first,
    first,
    first,
  ],
];
const editorSteps = stepsWithRuns(editorStep, 12, editorRuns);

const scene = (id: string): Scene => ({ id, name: id, baseMapIds: [], defaultBaseMapId: null, mappings: [] });
const startDocument = (): ConfigDocument => ({
  schemaVersion: '1.0',
  profileId: 'p1',
  name: 'P',
  channels: ['pad'],
  scenes: [scene('s0')],
});
// What the checks compare of a document: its scenes and their base maps, in order.
const shape = (config: unknown) =>
  ((config as ConfigDocument | null)?.scenes ?? []).map((s) => `${s.id}:${(s.baseMapIds ?? []).join(',')}`);

interface StoredVersion {
  config: ConfigDocument;
  by: 'page' | 'other';
}
interface Upload {
  file: string;
  baseMapId: string;
  sceneId: string;
  profileId: string;
  end: (landed: LandedUpload | null) => void;
}

let editor: ReturnType<typeof useEditorDocument>;
let sceneUploads: SceneUploadsValue;
let showEditor: (shown: { id: string } | null) => void;
function EditorProbe({ id }: { id: string }) {
  editor = useEditorDocument(id);
  return null;
}
function EditorHost() {
  const [shown, setShown] = useState<{ id: string } | null>({ id: 'p1' });
  showEditor = setShown;
  sceneUploads = useSceneUploads();
  return shown ? <EditorProbe id={shown.id} /> : null;
}

describe("the editor's document under late cloud answers", () => {
  it('holds every edit the user made or says it dropped one, and stands on what the cloud stored', async () => {
    await fc.assert(
      fc.asyncProperty(editorSteps, async (list: LibraryStep[]) => {
        resetBridge();
        pending = [];
        // Every stored version of every profile, and who wrote it: a conflict is the page's only after another
        // device saved.
        const cloud = new Map<string, { version: number; versions: Map<number, StoredVersion> }>([
          ['p1', { version: 3, versions: new Map([[3, { config: startDocument(), by: 'page' }]]) }],
        ]);
        const latestOf = (id: string) => cloud.get(id)!.versions.get(cloud.get(id)!.version)!.config;
        const otherSince = (id: string, base: number) =>
          [...cloud.get(id)!.versions].some(([version, stored]) => version > base && stored.by === 'other');
        const faults: string[] = [];
        let counter = 0;
        // The user's side of the open editor, adopted from the document whenever a load lands.
        let shown: string | null = 'p1';
        let adoptedDetail: unknown = null;
        let docScenes = new Set<string>();
        let placed: Upload[] = [];
        let dropped = false;
        // The edits went with the editor onto the profile they were kept as.
        let carried = false;
        // A load the user started (opening the editor, Reload latest, Retry) that has not landed yet: no other load
        // may replace the document.
        let loadAwaited = true;
        // Uploads under way, those that ended while the editor was loading, and those the stored profile must take.
        const running: Upload[] = [];
        let waiting: Upload[] = [];
        let background: Upload[] = [];
        // What the page was asked to send: an editor save of this document, a new profile of these edits.
        const editorSaves: string[][] = [];
        const creates: string[][] = [];

        commands.set('profiles_list', () => []);
        commands.set('basemaps_list', () => []);
        commands.set('profile_get', ({ args }) => {
          const id = String((args as { profileId: string }).profileId);
          const record = cloud.get(id);
          const snapshot = record && { version: record.version, config: latestOf(id) };
          return later('profile_get', () => {
            if (!snapshot) throw { code: 'not_found' };
            return { id, name: 'P', channels: ['pad'], currentVersion: snapshot.version, configData: snapshot.config };
          });
        });
        commands.set('profile_save', ({ args }) => {
          const {
            profileId: id,
            baseVersion,
            config,
          } = args as { profileId: string; baseVersion: number; config: ConfigDocument };
          // The request carries either the editor's document as it was when Save was pressed, or the stored
          // version it was read from with one finished upload added to its scene.
          const sent = shape(config);
          const asked = editorSaves.findIndex((expected) => expected.join('|') === sent.join('|'));
          const base = cloud.get(id)?.versions.get(baseVersion)?.config;
          const upload = background.find(
            (u) =>
              u.profileId === id &&
              base &&
              shape(addBaseMapToScene(base, u.sceneId, u.baseMapId)).join('|') === sent.join('|'),
          );
          if (asked >= 0) editorSaves.splice(asked, 1);
          else if (!upload)
            faults.push(`a save that carries neither the editor's document nor an upload: ${sent.join(' ')}`);
          return later('profile_save', () => {
            const record = cloud.get(id)!;
            if (baseVersion !== record.version) {
              if (!otherSince(id, baseVersion))
                faults.push(`a save on version ${baseVersion} refused with no other writer`);
              throw { code: 'version_conflict' };
            }
            record.version += 1;
            record.versions.set(record.version, { config, by: 'page' });
            return { id, name: 'P', channels: ['pad'], currentVersion: record.version, configData: config };
          });
        });
        commands.set('profile_create', ({ args }) => {
          const { config } = args as { config: ConfigDocument };
          const asked = creates.findIndex((expected) => expected.join('|') === shape(config).join('|'));
          if (asked >= 0) creates.splice(asked, 1);
          else faults.push(`a new profile that does not carry the edits: ${shape(config).join(' ')}`);
          if ('profileId' in config) faults.push('a new profile that names the old one');
          return later('profile_create', () => {
            const id = `n${++counter}`;
            cloud.set(id, { version: 1, versions: new Map([[1, { config, by: 'page' }]]) });
            return { id, name: config.name, channels: ['pad'], currentVersion: 1, configData: config };
          });
        });

        const host = document.createElement('div');
        const root = await renderWithSession(
          <ProfilesProvider>
            <SceneUploadsProvider>
              <EditorHost />
            </SceneUploadsProvider>
          </ProfilesProvider>,
          host,
        );
        const ready = () => shown !== null && editor.state.status === 'ready' && editor.state.profile !== null;
        const documentNow = () => editor.state.profile!.config;
        const notices = () => [...host.querySelectorAll('[data-testid=upload-notice]')].map((n) => n.textContent ?? '');
        const inScene = (config: ConfigDocument, upload: Upload) =>
          config.scenes.find((s) => s.id === upload.sceneId)?.baseMapIds.includes(upload.baseMapId) ?? false;

        const check = () => {
          expect(faults).toEqual([]);
          if (shown !== null && editor.state.movedTo && editor.state.movedTo !== shown) {
            // The view goes on with the profile the edits were kept as, with the edits made since.
            shown = editor.state.movedTo;
            showEditor({ id: shown });
            adoptedDetail = null;
            carried = true;
            loadAwaited = true;
            return;
          }
          if (ready()) {
            const state = editor.state;
            const doc = documentNow();
            const id = shown!;
            if (state.detail !== adoptedDetail) {
              // A load landed: the document is the stored version it names, with the uploads that ended meanwhile.
              expect(loadAwaited, 'a load nobody waits for any more replaced the document').toBe(true);
              loadAwaited = false;
              adoptedDetail = state.detail;
              const stored = cloud.get(id)!.versions.get(state.profile!.baseVersion)?.config;
              expect(stored, 'the document names a version the cloud never stored').toBeDefined();
              if (carried) {
                expect(doc.scenes.map((s) => s.id).sort(), 'edits lost on the way to the new profile').toEqual(
                  [...docScenes].sort(),
                );
                carried = false;
              } else {
                expect(doc.scenes.map((s) => s.id)).toEqual(stored!.scenes.map((s) => s.id));
                placed = [];
                dropped = false;
              }
              for (const upload of waiting) if (!doc.scenes.some((s) => s.id === upload.sceneId)) dropped = true;
              placed.push(...waiting.filter((upload) => doc.scenes.some((s) => s.id === upload.sceneId)));
              waiting = [];
              docScenes = new Set(doc.scenes.map((s) => s.id));
            }
            expect(doc.scenes.map((s) => s.id).sort()).toEqual([...docScenes].sort());
            for (const upload of placed)
              if (docScenes.has(upload.sceneId))
                expect(inScene(doc, upload), `${upload.file} left the document`).toBe(true);
            expect(state.droppedEdit).toBe(dropped);
            const record = cloud.get(id)!;
            expect(state.profile!.baseVersion).toBeLessThanOrEqual(record.version);
            if (state.versionConflict) {
              expect(otherSince(id, state.profile!.baseVersion), 'a conflict with no other writer').toBe(true);
              // The edits the conflict stopped are still unsaved, so leaving asks before they go.
              expect(state.dirty, 'a conflict that no longer counts its edits as unsaved').toBe(true);
            }
            if (!state.dirty && !state.saving && !state.versionConflict && !state.unsettled) {
              // Nothing unsaved: the cloud holds what the page shows, at the version the page stands on.
              const stored = record.versions.get(state.profile!.baseVersion)!.config;
              expect(shape(doc)).toEqual(shape(stored));
            }
          }
          // An upload the stored profile must take is there, or was said to be left out, or is still on its way.
          background = background.filter(
            (upload) => !inScene(latestOf(upload.profileId), upload) && !notices().some((n) => n.includes(upload.file)),
          );
          if (pending.length === 0)
            expect(
              background.map((u) => u.file),
              'an upload lost after leaving the editor',
            ).toEqual([]);
        };

        try {
          await settle();
          while (pending.length > 0 && !ready()) await act(async () => answer(0, 'ok'));
          await settle();
          check();
          for (const step of list) {
            await act(async () => {
              const pick = <T,>(items: T[]) => items[(step.pick ?? 0) % items.length];
              switch (step.kind) {
                case 'addScene': {
                  if (!ready()) break;
                  const id = `s${++counter}`;
                  editor.edit({ ...documentNow(), scenes: [...documentNow().scenes, scene(id)] });
                  docScenes.add(id);
                  break;
                }
                case 'deleteScene': {
                  if (!ready() || documentNow().scenes.length < 2) break;
                  const target = pick(documentNow().scenes.slice(1)).id;
                  editor.edit({ ...documentNow(), scenes: documentNow().scenes.filter((s) => s.id !== target) });
                  docScenes.delete(target);
                  break;
                }
                case 'startUpload': {
                  // Uploads start from the editor's base-map manager.
                  if (!ready()) break;
                  const n = ++counter;
                  const profileId = shown!;
                  running.push({
                    file: `u${n}.png`,
                    baseMapId: `b${n}`,
                    sceneId: pick(documentNow().scenes).id,
                    profileId,
                    end: sceneUploads.begin(profileId),
                  });
                  break;
                }
                case 'finishUpload':
                case 'failUpload': {
                  if (running.length === 0) break;
                  const [upload] = running.splice((step.pick ?? 0) % running.length, 1);
                  if (step.kind === 'failUpload') {
                    upload.end(null);
                    break;
                  }
                  const open = shown === upload.profileId;
                  if (open && ready()) {
                    if (docScenes.has(upload.sceneId)) placed.push(upload);
                    else dropped = true;
                  } else if (open && editor.state.status !== 'failed') waiting.push(upload);
                  else background.push(upload);
                  upload.end({
                    profileId: upload.profileId,
                    fileName: upload.file,
                    baseMapId: upload.baseMapId,
                    sceneId: upload.sceneId,
                    edit: (config) =>
                      config.scenes.some((s) => s.id === upload.sceneId)
                        ? addBaseMapToScene(config, upload.sceneId, upload.baseMapId)
                        : null,
                  });
                  break;
                }
                case 'otherWrites': {
                  // Another device saves the profile: a scene more, or one fewer.
                  const record = cloud.get('p1')!;
                  const config = latestOf('p1');
                  const scenes =
                    (step.pick ?? 0) % 2 === 0 || config.scenes.length < 2
                      ? [...config.scenes, scene(`o${++counter}`)]
                      : config.scenes.filter((s) => s !== pick(config.scenes.slice(1)));
                  record.version += 1;
                  record.versions.set(record.version, { config: { ...config, scenes }, by: 'other' });
                  break;
                }
                case 'save':
                  // As the Save button: only with something to save, and not while a save runs.
                  if (!ready() || !editor.state.dirty || editor.state.saving) break;
                  editorSaves.push(shape(documentNow()));
                  void editor.save();
                  break;
                case 'leave':
                  // The user leaves the editor, discarding what it holds; uploads ending meanwhile go to the profile.
                  if (shown === null) break;
                  showEditor(null);
                  shown = null;
                  background.push(...waiting);
                  waiting = [];
                  placed = [];
                  adoptedDetail = null;
                  dropped = false;
                  break;
                case 'comeBack':
                  if (shown !== null) break;
                  shown = 'p1';
                  showEditor({ id: 'p1' });
                  adoptedDetail = null;
                  loadAwaited = true;
                  break;
                case 'reloadLatest':
                  // "Reload latest" after a conflict, or "Retry" after a failed load: the user lets the edits go.
                  if (shown === null || !(editor.state.versionConflict || editor.state.status === 'failed')) break;
                  if (editor.state.status === 'failed') background.push(...waiting.splice(0));
                  placed = [];
                  dropped = false;
                  adoptedDetail = null;
                  loadAwaited = true;
                  void editor.load();
                  break;
                case 'keepAsNew':
                  if (!ready() || !editor.state.versionConflict || editor.state.saving) break;
                  creates.push(shape(documentNow()));
                  void editor.keepAsNew((name) => `${name} (mine)`);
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
      { numRuns: 150, seed: 1103 },
    );
  }, 240000);
});
