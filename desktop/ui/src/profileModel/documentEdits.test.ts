import { describe, expect, it } from 'vitest';
import { createMapping } from './create';
import type { ConfigDocument, GuideImage, Mapping, Scene } from './document';
import {
  addGuideImage,
  addScene,
  appendMapping,
  deleteScene,
  duplicateScene,
  moveMappingToScene,
  pruneGuideImages,
  removeMappings,
  renameScene,
  replaceMapping,
  repointGuideImage,
  setDocumentChannel,
  setGlobalSettings,
} from './documentEdits';
import {
  addBaseMapToScene,
  removeBaseMapFromScene,
  replaceBaseMapInScene,
  setSceneDefaultBaseMap,
} from './sceneBaseMaps';
import { plainShortcut } from './shortcut';

const scene = (id: string, change: Partial<Scene> = {}): Scene => ({
  id,
  name: id.toUpperCase(),
  baseMapIds: [],
  defaultBaseMapId: null,
  mappings: [],
  ...change,
});
const doc = (...scenes: Scene[]): ConfigDocument => ({
  schemaVersion: '1.0',
  profileId: 'p',
  name: 'n',
  channels: ['pad'],
  scenes,
});
const tap = (keyName = 'KEYCODE_E') => createMapping('Tap', { x: 50, y: 50 }, plainShortcut(keyName));
const guide = (id: string, sourceBaseMapId: string): GuideImage => ({
  id,
  sourceBaseMapId,
  generatedFromBaseMapId: sourceBaseMapId,
  guideAssetId: `asset-${id}`,
  width: 640,
  height: 288,
  generatedAt: '2026-01-01T00:00:00Z',
  contentHash: 'ab',
});

describe('scene edits', () => {
  it('adds an empty scene named with its index and selects it', () => {
    const { document, sceneId } = addScene(doc(scene('a')), (index) => `Scene ${index}`);
    expect(document.scenes[1]).toEqual({
      id: sceneId,
      name: 'Scene 2',
      baseMapIds: [],
      defaultBaseMapId: null,
      mappings: [],
    });
  });

  it('duplicates a scene after the original with new ids for it and its mappings', () => {
    const original = scene('a', {
      baseMapIds: ['b1'],
      defaultBaseMapId: 'b1',
      mappings: [tap()],
      guideImages: [guide('g', 'b1')],
    });
    const edit = duplicateScene(doc(original, scene('z')), 'a', (name) => `${name} copy`);
    const copy = edit!.document.scenes[1];
    expect(edit!.document.scenes.map((s) => s.name)).toEqual(['A', 'A copy', 'Z']);
    expect(copy.id).toBe(edit!.sceneId);
    expect(copy.id).not.toBe('a');
    expect(copy.mappings[0].id).not.toBe(original.mappings[0].id);
    expect({ ...copy.mappings[0], id: '' }).toEqual({ ...original.mappings[0], id: '' });
    expect(copy).toMatchObject({ baseMapIds: ['b1'], defaultBaseMapId: 'b1', guideImages: [guide('g', 'b1')] });
    copy.mappings[0].position.x = 1;
    expect(original.mappings[0].position.x).toBe(50);
    expect(duplicateScene(doc(original), 'missing', (n) => n)).toBeNull();
  });

  it.each([
    ['the selected scene, selecting the first remaining', doc(scene('a'), scene('b')), 'a', 'a', ['b'], 'b'],
    ['another scene, keeping the selection', doc(scene('a'), scene('b'), scene('c')), 'c', 'b', ['a', 'b'], 'b'],
    ['the last scene: never', doc(scene('a')), 'a', 'a', ['a'], 'a'],
    ['an unknown scene: nothing', doc(scene('a'), scene('b')), 'x', 'b', ['a', 'b'], 'b'],
  ])('deletes %s', (_, document, id, selected, ids, nowSelected) => {
    const result = deleteScene(document, id, selected);
    expect(result.document.scenes.map((s) => s.id)).toEqual(ids);
    expect(result.selectedSceneId).toBe(nowSelected);
  });

  it('renames only the scene with the id', () => {
    expect(renameScene(doc(scene('a'), scene('b')), 'b', 'Car').scenes.map((s) => s.name)).toEqual(['A', 'Car']);
  });
});

describe('mapping edits', () => {
  const [m1, m2, m3] = [tap('KEYCODE_1'), tap('KEYCODE_2'), tap('KEYCODE_3')];
  const start = doc(scene('a', { mappings: [m1, m2] }), scene('b', { mappings: [m3] }));
  const ids = (document: ConfigDocument) => document.scenes.map((s) => s.mappings.map((m) => m.id));

  it('appends a mapping normalised', () => {
    const raw = { ...tap(), shortcuts: [] } as Mapping;
    const document = appendMapping(start, 'b', raw);
    expect(ids(document)).toEqual([
      [m1.id, m2.id],
      [m3.id, raw.id],
    ]);
    expect(document.scenes[1].mappings[1].shortcuts).toHaveLength(1);
  });

  it('replaces a mapping by id wherever it is, normalised', () => {
    const edited = { ...m3, shortcut: plainShortcut('KEYCODE_9') };
    const document = replaceMapping(start, edited);
    expect(document.scenes[1].mappings[0].shortcuts).toEqual([plainShortcut('KEYCODE_9')]);
    expect(document.scenes[0]).toEqual(start.scenes[0]);
  });

  it('removes several ids at once and moves one to another scene', () => {
    expect(ids(removeMappings(start, [m1.id, m3.id]))).toEqual([[m2.id], []]);
    expect(ids(moveMappingToScene(start, m1.id, 'b'))).toEqual([[m2.id], [m3.id, m1.id]]);
    expect(moveMappingToScene(start, m1.id, 'nowhere')).toBe(start);
  });
});

describe('scene base maps', () => {
  const withMaps = (baseMapIds: string[], defaultBaseMapId: string | null) =>
    doc(scene('a', { baseMapIds, defaultBaseMapId }), scene('b'));
  const sceneA = (document: ConfigDocument) => ({
    ids: document.scenes[0].baseMapIds,
    def: document.scenes[0].defaultBaseMapId,
  });

  it.each([
    ['add to an empty scene: becomes the default', addBaseMapToScene(withMaps([], null), 'a', 'x'), ['x'], 'x'],
    ['add a second: the default stays', addBaseMapToScene(withMaps(['x'], 'x'), 'a', 'y'), ['x', 'y'], 'x'],
    ['add one listed: unchanged', addBaseMapToScene(withMaps(['x', 'y'], 'y'), 'a', 'x'), ['x', 'y'], 'y'],
    [
      'remove the default: the first remaining',
      removeBaseMapFromScene(withMaps(['x', 'y', 'z'], 'x'), 'a', 'x'),
      ['y', 'z'],
      'y',
    ],
    ['remove the only one', removeBaseMapFromScene(withMaps(['x'], 'x'), 'a', 'x'), [], null],
    ['remove another', removeBaseMapFromScene(withMaps(['x', 'y'], 'x'), 'a', 'y'), ['x'], 'x'],
    [
      'replace in place: the default follows',
      replaceBaseMapInScene(withMaps(['x', 'y'], 'x'), 'a', 'x', 'n'),
      ['n', 'y'],
      'n',
    ],
    [
      'replace with one listed: no repeats',
      replaceBaseMapInScene(withMaps(['x', 'y'], 'y'), 'a', 'x', 'y'),
      ['y'],
      'y',
    ],
    ['replace one not listed: appended', replaceBaseMapInScene(withMaps(['x'], 'x'), 'a', 'q', 'n'), ['x', 'n'], 'x'],
    ['replace one not listed by a listed one', replaceBaseMapInScene(withMaps(['x'], 'x'), 'a', 'q', 'x'), ['x'], 'x'],
    ['set a listed default', setSceneDefaultBaseMap(withMaps(['x', 'y'], 'x'), 'a', 'y'), ['x', 'y'], 'y'],
    [
      'set an unlisted default: unchanged',
      setSceneDefaultBaseMap(withMaps(['x', 'y'], 'x'), 'a', 'q'),
      ['x', 'y'],
      'x',
    ],
  ])('%s', (_, document, ids, def) => {
    expect(sceneA(document)).toEqual({ ids, def });
    expect(document.scenes[1]).toEqual(scene('b'));
  });

  it('returns the same document when nothing changes', () => {
    const document = withMaps(['x'], 'x');
    expect(replaceBaseMapInScene(document, 'a', 'x', 'x')).toBe(document);
    expect(addBaseMapToScene(document, 'a', 'x')).toBe(document);
  });
});

describe('guide images', () => {
  it('replaces the guide for the same base map, re-points one, and prunes those whose base map left', () => {
    let document = doc(scene('a', { baseMapIds: ['b1', 'b2'], guideImages: [guide('g1', 'b1'), guide('g2', 'b2')] }));
    document = addGuideImage(document, 'a', guide('g3', 'b1'));
    expect(document.scenes[0].guideImages!.map((g) => g.id)).toEqual(['g2', 'g3']);
    document = repointGuideImage(document, 'a', 'g2', 'b9');
    expect(document.scenes[0].guideImages![0]).toMatchObject({ sourceBaseMapId: 'b9', generatedFromBaseMapId: 'b2' });
    expect(pruneGuideImages(document).scenes[0].guideImages!.map((g) => g.id)).toEqual(['g3']);
  });

  it('adds a guide to a scene whose guide list is missing or broken', () => {
    const document = doc(scene('a', { guideImages: 'x' as unknown as GuideImage[] }), scene('b'));
    expect(addGuideImage(document, 'a', guide('g', 'b1')).scenes[0].guideImages).toEqual([guide('g', 'b1')]);
    expect(pruneGuideImages(document).scenes[1]).not.toHaveProperty('guideImages');
  });
});

describe('profile edits', () => {
  it('toggles a channel in canonical order and writes the settings whole', () => {
    expect(setDocumentChannel(doc(), 'keyboard', true).channels).toEqual(['pad', 'keyboard']);
    const settings = setGlobalSettings(doc(), { cursorMode: 'native' }).globalSettings;
    expect(settings).toMatchObject({
      cursorMode: 'pen',
      mouseReportRateCap: 1000,
      keyboardToggleHotkey: 'KEYCODE_F11',
    });
  });
});
