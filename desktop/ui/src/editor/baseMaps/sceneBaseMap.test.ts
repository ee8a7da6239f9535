import { describe, expect, it } from 'vitest';
import type { Scene } from '../../profileModel/document';
import type { BaseMap } from '../../providers/baseMapRules';
import { baseMapLabel, displayedBaseMapId } from './sceneBaseMap';

const scene = (baseMapIds: string[], defaultBaseMapId: string | null): Scene => ({
  id: 's1',
  name: 'S',
  baseMapIds,
  defaultBaseMapId,
  mappings: [],
});

describe('displayedBaseMapId', () => {
  it.each([
    ['the choice while it is in the scene', scene(['a', 'b', 'c'], 'b'), { s1: 'c' }, 'c'],
    ['the default once the chosen map left the scene', scene(['a', 'b'], 'b'), { s1: 'gone' }, 'b'],
    ['the default without a choice', scene(['a', 'b'], 'b'), {}, 'b'],
    ['the first when the default is not one of the maps', scene(['a', 'b'], 'x'), {}, 'a'],
    ["another scene's choice does not count", scene(['a', 'b'], null), { s2: 'b' }, 'a'],
    ['none without base maps', scene([], null), { s1: 'a' }, null],
  ])('%s', (_, given, choices, expected) => {
    expect(displayedBaseMapId(given, choices)).toBe(expected);
  });

  it('gives none without a scene', () => expect(displayedBaseMapId(null, {})).toBeNull());
});

describe('baseMapLabel', () => {
  const maps: Record<string, BaseMap> = {
    named: { id: 'named', originalFilename: 'lobby.png', width: 1080, height: 2400 },
    unnamed: { id: 'unnamed', originalFilename: '', width: 1920, height: 1080 },
  };
  it.each([
    ['named', 'lobby.png'],
    ['unnamed', '1920×1080'],
    ['0123456789abcdef', '01234567'],
  ])('%s is shown as %s', (id, label) => {
    expect(baseMapLabel(id, (i) => maps[i])).toBe(label);
  });
});
