import { describe, expect, it } from 'vitest';
import { createMapping } from '../../profileModel/create';
import type { DpadMapping, GuideImage, Mapping, Scene } from '../../profileModel/document';
import { normalizeMapping } from '../../profileModel/normalize';
import { plainShortcut } from '../../profileModel/shortcut';
import type { BaseMap } from '../../providers/baseMapRules';
import { contentHash, drawingInputs } from './guideHash';
import { guideStatus, mainGuide } from './guideStatus';

const base: BaseMap = { id: 'base-1', width: 1080, height: 2400 };
const tap = normalizeMapping({ ...createMapping('Tap', { x: 30, y: 70 }, plainShortcut('KEYCODE_SPACE')), id: 't' });
const sceneWith = (mappings: Mapping[], guideImages: GuideImage[] = []): Scene => ({
  id: 's1',
  name: 'Lobby',
  baseMapIds: ['base-1'],
  defaultBaseMapId: 'base-1',
  mappings,
  guideImages,
});

describe('the content hash of a guide drawing', () => {
  it('writes the drawing inputs in their fixed order, with raw labels and the radius change only when on', () => {
    const dpad = normalizeMapping({
      ...(createMapping('Dpad', { x: 12.34567, y: 50 }, plainShortcut('KEYCODE_W')) as DpadMapping),
      id: 'd',
      enableRadiusChange: true,
      description: 'move',
    });
    expect(JSON.parse(drawingInputs(sceneWith([tap, dpad]), base))).toEqual({
      base: 'base-1',
      bw: 1080,
      bh: 2400,
      mappings: [
        {
          type: 'Tap',
          x: 30,
          y: 70,
          desc: '',
          border: 'solid',
          glyph: 'Space',
          radius: null,
          angle: null,
          radiusOffset: null,
        },
        {
          type: 'Dpad',
          x: 12.346,
          y: 50,
          desc: 'move',
          border: 'solid',
          glyph: 'WASD\nSht',
          radius: 25,
          angle: 45,
          radiusOffset: -10,
        },
      ],
    });
    expect(Object.keys(JSON.parse(drawingInputs(sceneWith([tap]), base)).mappings[0])).toEqual([
      'type',
      'x',
      'y',
      'desc',
      'border',
      'glyph',
      'radius',
      'angle',
      'radiusOffset',
    ]);
  });

  it('keeps through a move below the third decimal and changes with the description', async () => {
    const hash = await contentHash(sceneWith([tap]), base);
    expect(hash).toMatch(/^[0-9a-f]{64}$/);
    const nudged = { ...tap, position: { x: 30.0004, y: 70 } };
    expect(await contentHash(sceneWith([nudged]), base)).toBe(hash);
    expect(await contentHash(sceneWith([{ ...tap, description: 'jump' }]), base)).not.toBe(hash);
    expect(await contentHash(sceneWith([tap]), { ...base, width: 1440 })).not.toBe(hash);
  });
});

describe('guideStatus', () => {
  const guide = (contentHash: string, sourceBaseMapId = 'base-1'): GuideImage => ({
    id: 'g1',
    sourceBaseMapId,
    generatedFromBaseMapId: 'base-1',
    guideAssetId: 'asset-1',
    width: 288,
    height: 640,
    generatedAt: '2026-01-01T00:00:00.000Z',
    contentHash,
  });
  const known = (id: string) => (id === base.id ? base : undefined);

  it.each([
    ['latest while the mappings are as drawn', 'same', 'base-1', known, 'latest'],
    ['stale once a mapping changed', 'other', 'base-1', known, 'stale'],
    ['reference once the base map was replaced, whatever the hash', 'same', 'base-2', known, 'reference'],
    ['latest when its base map is not listed', 'other', 'base-1', () => undefined, 'latest'],
  ] as const)('%s', async (_, which, source, byId, expected) => {
    const scene = sceneWith([tap]);
    const hash = which === 'same' ? await contentHash(scene, base) : 'f'.repeat(64);
    expect(await guideStatus(scene, guide(hash, source), byId)).toBe(expected);
  });

  it("takes the guide of the scene's default base map as the main one, else the first", () => {
    const first = { ...guide('x', 'base-0'), id: 'first' };
    const onDefault = { ...guide('x', 'base-1'), id: 'default' };
    expect(mainGuide(sceneWith([], [first, onDefault]))?.id).toBe('default');
    expect(mainGuide({ ...sceneWith([], [first, onDefault]), defaultBaseMapId: null })?.id).toBe('first');
    expect(mainGuide(sceneWith([]))).toBeNull();
  });
});
