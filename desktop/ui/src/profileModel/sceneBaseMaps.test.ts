import { describe, expect, it } from 'vitest';
import type { ConfigDocument } from './document';
import {
  addBaseMapToScene,
  removeBaseMapFromScene,
  replaceBaseMapInScene,
  setSceneDefaultBaseMap,
} from './sceneBaseMaps';

const doc = (baseMapIds: string[], defaultBaseMapId: string | null): ConfigDocument => ({
  schemaVersion: '1.0',
  profileId: 'p',
  name: 'P',
  channels: ['pad'],
  scenes: [
    { id: 's1', name: 'One', baseMapIds, defaultBaseMapId, mappings: [] },
    { id: 's2', name: 'Two', baseMapIds: ['a'], defaultBaseMapId: 'a', mappings: [] },
  ],
});

type Edit = (config: ConfigDocument) => ConfigDocument;
const cases: [string, ConfigDocument, Edit, string[], string | null][] = [
  ['add to an empty scene makes it the default', doc([], null), (c) => addBaseMapToScene(c, 's1', 'a'), ['a'], 'a'],
  ['add keeps an existing default', doc(['a'], 'a'), (c) => addBaseMapToScene(c, 's1', 'b'), ['a', 'b'], 'a'],
  [
    'add of a listed map changes nothing',
    doc(['a', 'b'], 'b'),
    (c) => addBaseMapToScene(c, 's1', 'a'),
    ['a', 'b'],
    'b',
  ],
  [
    'remove of the default moves it to the first left',
    doc(['a', 'b', 'c'], 'a'),
    (c) => removeBaseMapFromScene(c, 's1', 'a'),
    ['b', 'c'],
    'b',
  ],
  ['remove of the last map leaves no default', doc(['a'], 'a'), (c) => removeBaseMapFromScene(c, 's1', 'a'), [], null],
  [
    'remove of another map keeps the default',
    doc(['a', 'b'], 'a'),
    (c) => removeBaseMapFromScene(c, 's1', 'b'),
    ['a'],
    'a',
  ],
  [
    'replace a by b in [a, b] gives [b], the default following',
    doc(['a', 'b'], 'a'),
    (c) => replaceBaseMapInScene(c, 's1', 'a', 'b'),
    ['b'],
    'b',
  ],
  [
    'replace in place',
    doc(['x', 'a', 'y'], 'x'),
    (c) => replaceBaseMapInScene(c, 's1', 'a', 'b'),
    ['x', 'b', 'y'],
    'x',
  ],
  [
    'replace of an unlisted map appends the new one',
    doc(['x'], 'x'),
    (c) => replaceBaseMapInScene(c, 's1', 'a', 'b'),
    ['x', 'b'],
    'x',
  ],
  [
    'replace of an unlisted map by a listed one changes nothing',
    doc(['b'], 'b'),
    (c) => replaceBaseMapInScene(c, 's1', 'a', 'b'),
    ['b'],
    'b',
  ],
  ['replace by itself changes nothing', doc(['a'], 'a'), (c) => replaceBaseMapInScene(c, 's1', 'a', 'a'), ['a'], 'a'],
  ['set default to a listed map', doc(['a', 'b'], 'a'), (c) => setSceneDefaultBaseMap(c, 's1', 'b'), ['a', 'b'], 'b'],
  [
    'set default to an unlisted map changes nothing',
    doc(['a'], 'a'),
    (c) => setSceneDefaultBaseMap(c, 's1', 'z'),
    ['a'],
    'a',
  ],
];

describe('scene base-map edits', () => {
  it.each(cases)('%s', (_, before, edit, ids, defaultId) => {
    const frozen = structuredClone(before);
    const after = edit(before);
    expect(after.scenes[0]).toMatchObject({ baseMapIds: ids, defaultBaseMapId: defaultId });
    expect(after.scenes[1]).toEqual(before.scenes[1]);
    expect(before).toEqual(frozen);
  });

  it('leaves every scene alone when the scene id is not there', () => {
    const before = doc(['a'], 'a');
    expect(addBaseMapToScene(before, 'nope', 'b')).toEqual(before);
  });
});
