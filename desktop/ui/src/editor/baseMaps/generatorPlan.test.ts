import { describe, expect, it } from 'vitest';
import { createMapping } from '../../profileModel/create';
import type { ConfigDocument, GuideImage, Scene } from '../../profileModel/document';
import { plainShortcut } from '../../profileModel/shortcut';
import { anySceneCanHaveGuide, generationTasks, generatorPlan, initialScope } from './generatorPlan';

const key = () => ({ ...createMapping('Tap', { x: 50, y: 50 }, plainShortcut('KEYCODE_E')), id: crypto.randomUUID() });
const guide = { id: 'g', sourceBaseMapId: 'a1' } as GuideImage;
const scene = (id: string, baseMapIds: string[], keys: number, guides: GuideImage[] = []): Scene => ({
  id,
  name: id.toUpperCase(),
  baseMapIds,
  defaultBaseMapId: baseMapIds[0] ?? null,
  mappings: Array.from({ length: keys }, key),
  guideImages: guides,
});
const documentOf = (...scenes: Scene[]) => ({ scenes }) as ConfigDocument;

describe('generatorPlan', () => {
  const doc = documentOf(scene('a', ['a1', 'a2'], 2), scene('b', [], 3), scene('c', ['c1'], 0), scene('d', ['d1'], 1));

  it('bakes for every usable scene of "All scenes" and names the others with their reason', () => {
    const plan = generatorPlan(doc, 'all', 'a');
    expect(plan.targets.map((s) => s.id)).toEqual(['a', 'd']);
    expect(plan.skipped).toEqual([
      { sceneId: 'b', name: 'B', reason: 'noBase' },
      { sceneId: 'c', name: 'C', reason: 'noKey' },
    ]);
    expect(plan.overwrites).toBe(false);
  });

  it.each([
    ['a usable current scene', 'a', ['a'], 'current'],
    ['a current scene without base map', 'b', [], 'all'],
    ['a current scene without key', 'c', [], 'all'],
  ])('"Current scene" with %s', (_, current, targets, start) => {
    expect(generatorPlan(doc, 'current', current).targets.map((s) => s.id)).toEqual(targets);
    expect(initialScope(doc, current)).toBe(start);
  });

  it('asks before overwriting when a target has guides, not for guides of a skipped scene', () => {
    expect(generatorPlan(documentOf(scene('a', ['a1'], 1, [guide])), 'all', 'a').overwrites).toBe(true);
    expect(
      generatorPlan(documentOf(scene('a', ['a1'], 1), scene('b', ['b1'], 0, [guide])), 'all', 'a').overwrites,
    ).toBe(false);
  });

  it('makes one task per scene and base map, in scene order', () => {
    const tasks = generationTasks(generatorPlan(doc, 'all', 'a').targets, (id) => ({
      id,
      originalFilename: `${id}.png`,
    }));
    expect(tasks.map((t) => [t.key, t.sceneName, t.baseMapLabel, t.status, t.warn])).toEqual([
      ['a:a1', 'A', 'a1.png', 'pending', false],
      ['a:a2', 'A', 'a2.png', 'pending', false],
      ['d:d1', 'D', 'd1.png', 'pending', false],
    ]);
  });

  it('offers generating only while some scene has both a base map and a key', () => {
    expect(anySceneCanHaveGuide(doc)).toBe(true);
    expect(anySceneCanHaveGuide(documentOf(scene('b', [], 3), scene('c', ['c1'], 0)))).toBe(false);
  });
});
