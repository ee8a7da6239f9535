import { describe, expect, it } from 'vitest';
import type { ConfigDocument } from '../../profileModel/document';
import type { ProfileDetail } from '../../providers/profileRules';
import { editorReducer, initialEditorState, type EditorState } from './editorState';

const detail = (members: Partial<ProfileDetail> = {}): ProfileDetail => ({
  id: 'p1',
  name: 'Tank',
  channels: ['pad', 'keyboard'],
  configData: null,
  ...members,
});

const scene = (id: string) => ({ id, name: id, baseMapIds: [], defaultBaseMapId: null, mappings: [] });
const document = (...ids: string[]): ConfigDocument => ({
  schemaVersion: '1.0',
  profileId: 'p1',
  name: 'Tank',
  channels: ['pad'],
  scenes: ids.map(scene),
});

const loaded = (d = detail({ configData: document('a', 'b') as never, currentVersion: 4 })) =>
  editorReducer(initialEditorState, { type: 'loaded', detail: d });

describe('loading', () => {
  it('starts a profile without a document from its own members, at version 1, with nothing selected', () => {
    const state = loaded(detail({ configSchemaVersion: '1.2' }));
    expect(state.profile).toEqual({
      config: { schemaVersion: '1.2', profileId: 'p1', name: 'Tank', channels: ['pad', 'keyboard'], scenes: [] },
      baseVersion: 1,
    });
    expect([state.selectedSceneId, state.selectedMappingId, state.globalOpen]).toEqual([null, null, true]);
  });

  it('selects the first scene, opens the global panel and clears what the last profile left', () => {
    const before: EditorState = {
      ...loaded(),
      dirty: true,
      versionConflict: true,
      saveError: 'x',
      onboardingClosed: true,
      globalOpen: false,
      reader: { mode: 'new', point: { x: 1, y: 1 } },
      postImportOpen: true,
    };
    const state = editorReducer(before, {
      type: 'loaded',
      detail: detail({ configData: document('c') as never, currentVersion: 9 }),
    });
    expect(state).toMatchObject({
      status: 'ready',
      selectedSceneId: 'c',
      globalOpen: true,
      reader: null,
      dirty: false,
      versionConflict: false,
      saveError: null,
      onboardingClosed: false,
      postImportOpen: false,
    });
    expect(state.profile?.baseVersion).toBe(9);
  });
});

describe('mappings the editor cannot read', () => {
  const stored = {
    ...document('a'),
    scenes: [
      { ...scene('a'), name: 'Main', mappings: [{ id: 'm1', mappingType: 'Tap' }, { type: 'tap', key: 'KeyF' }, null] },
      { ...scene('b'), name: '', mappings: [{ mappingType: 7 }] },
    ],
  };

  it('are listed by scene and place when the profile loads, and are no longer listed once a save left them out', () => {
    const state = loaded(detail({ configData: stored as never }));
    expect(state.profile!.config.scenes.map((s) => s.mappings.length)).toEqual([1, 0]);
    expect(state.unreadable).toEqual([
      { scene: 'Main', index: 2 },
      { scene: 'Main', index: 3 },
      { scene: '2', index: 1 },
    ]);
    const sent = state.profile!.config;
    const saved = editorReducer(state, {
      type: 'saved',
      answer: { ...detail(), configData: sent as never },
      sent,
      started: sent,
    });
    expect(saved.unreadable).toEqual([]);
  });

  it('a readable document lists none', () => expect(loaded().unreadable).toEqual([]));
});

describe('saving', () => {
  const edited = () => {
    const state = loaded();
    return editorReducer(state, { type: 'edited', config: { ...state.profile!.config, name: 'Edited' } });
  };

  it("takes the answer's document and version, and clears dirty and the conflict", () => {
    const state = edited();
    const sent = state.profile!.config;
    const answer = detail({ currentVersion: 7, configData: { ...sent, name: 'Stored' } as never });
    const after = editorReducer(
      { ...state, saving: true, versionConflict: true },
      { type: 'saved', answer, sent, started: sent },
    );
    expect([
      after.profile?.config.name,
      after.profile?.baseVersion,
      after.dirty,
      after.saving,
      after.versionConflict,
    ]).toEqual(['Stored', 7, false, false, false]);
  });

  it('without a document or version in the answer keeps the sent document one version up', () => {
    const state = edited();
    const sent = state.profile!.config;
    const after = editorReducer(state, { type: 'saved', answer: null, sent, started: sent });
    expect([after.profile?.config, after.profile?.baseVersion]).toEqual([sent, 5]);
  });

  it('keeps edits made while the save travelled, unsaved, on the new version', () => {
    const state = edited();
    const sent = state.profile!.config;
    const later = editorReducer(state, { type: 'edited', config: { ...sent, name: 'Later' } });
    const after = editorReducer(later, { type: 'saved', answer: detail({ currentVersion: 5 }), sent, started: sent });
    expect([after.profile?.config.name, after.profile?.baseVersion, after.dirty]).toEqual(['Later', 5, true]);
  });

  it.each([
    [{ code: 'version_conflict' }, true, null],
    ['version_conflict', true, null],
    [{ code: 'network_error' }, false, { code: 'network_error' }],
  ])('a failure %j: conflict banner %s, save error %j, still dirty', (error, conflict, saveError) => {
    const after = editorReducer({ ...edited(), saving: true }, { type: 'saveFailed', error });
    expect([after.versionConflict, after.saveError, after.dirty, after.saving]).toEqual([
      conflict,
      saveError,
      true,
      false,
    ]);
  });
});

describe('selection', () => {
  it('an edit that removes the selected scene selects the first remaining one and drops the mapping', () => {
    const state = { ...loaded(), selectedSceneId: 'b', selectedMappingId: 'gone' };
    const after = editorReducer(state, { type: 'edited', config: document('a') });
    expect([after.selectedSceneId, after.selectedMappingId, after.dirty]).toEqual(['a', null, true]);
  });

  it("an edit that removes the mapping being bound ends the binding; a new mapping's reader stays", () => {
    const bound = { ...loaded(), reader: { mode: 'bind', slot: 'primary', mappingId: 'gone' } } as EditorState;
    expect(editorReducer(bound, { type: 'edited', config: document('a') }).reader).toBeNull();
    const creating = { ...loaded(), reader: { mode: 'new', point: { x: 5, y: 5 } } } as EditorState;
    expect(editorReducer(creating, { type: 'edited', config: document('a') }).reader).toEqual({
      mode: 'new',
      point: { x: 5, y: 5 },
    });
  });

  it('the global toggle closes the panel when open, and otherwise opens it, deselecting and closing the reader', () => {
    const open = loaded();
    expect(editorReducer(open, { type: 'toggleGlobal' }).globalOpen).toBe(false);
    const busy = {
      ...open,
      globalOpen: false,
      selectedMappingId: 'm',
      reader: { mode: 'new', point: { x: 0, y: 0 } },
    } as EditorState;
    expect(editorReducer(busy, { type: 'toggleGlobal' })).toMatchObject({
      globalOpen: true,
      selectedMappingId: null,
      reader: null,
    });
  });

  it('selecting a scene or a mapping closes the global panel', () => {
    expect(editorReducer(loaded(), { type: 'selectScene', sceneId: 'b' })).toMatchObject({
      selectedSceneId: 'b',
      globalOpen: false,
    });
    expect(editorReducer(loaded(), { type: 'selectMapping', sceneId: 'b', mappingId: 'm' })).toMatchObject({
      selectedSceneId: 'b',
      selectedMappingId: 'm',
      globalOpen: false,
    });
  });
});

describe('undo and redo', () => {
  const rename = (name: string) => ({ type: 'edited' as const, config: (c: ConfigDocument) => ({ ...c, name }) });
  const step = (state: EditorState, ...actions: Parameters<typeof editorReducer>[1][]) =>
    actions.reduce(editorReducer, state);
  const name = (state: EditorState) => state.profile?.config.name;

  it('makes one drag one step, a new edit drops what was undone, and a load forgets the steps', () => {
    let state = step(
      loaded(),
      rename('A'),
      { ...rename('B'), group: 'drag:1' },
      { ...rename('C'), group: 'drag:1' },
      { ...rename('D'), group: 'drag:2' },
    );
    state = step(state, { type: 'undo' });
    expect(name(state)).toBe('C');
    state = step(state, { type: 'undo' });
    expect(name(state)).toBe('A');
    state = step(state, { type: 'redo' }, rename('E'), { type: 'redo' });
    expect([name(state), state.future]).toEqual(['E', []]);
    state = step(state, { type: 'undo' }, { type: 'undo' }, { type: 'undo' }, { type: 'undo' });
    expect([name(state), state.dirty]).toEqual(['Tank', false]);
    state = step(
      state,
      { type: 'redo' },
      { type: 'loaded', detail: detail({ configData: document('a') as never }) },
      { type: 'undo' },
    );
    expect([name(state), state.past, state.future]).toEqual(['Tank', [], []]);
  });

  it('keeps the selected scene where the step has it, else takes the first, and makes a drag after an undo a step of its own', () => {
    const addC = {
      type: 'edited' as const,
      config: (c: ConfigDocument) => ({ ...c, scenes: [...c.scenes, scene('c')] }),
      selectSceneId: 'c',
    };
    let state = step(loaded(), addC, { type: 'undo' });
    expect(state.selectedSceneId).toBe('a');
    state = step(state, { type: 'selectScene', sceneId: 'b' }, { type: 'redo' });
    expect(state.selectedSceneId).toBe('b');

    state = step(loaded(), rename('A'), { ...rename('B'), group: 'drag:1' }, { type: 'undo' });
    state = step(state, { ...rename('C'), group: 'drag:1' }, { type: 'undo' });
    expect(name(state)).toBe('A');
  });
});
