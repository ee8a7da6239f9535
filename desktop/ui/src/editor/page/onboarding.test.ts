import { describe, expect, it } from 'vitest';
import type { Scene } from '../../profileModel/document';
import type { BaseMap } from '../../providers/baseMapRules';
import { onboardingItems, onboardingPlacement } from './onboarding';

const maps: Record<string, BaseMap> = {
  mine: { id: 'mine', source: 'desktop_file' },
  author: { id: 'author', source: 'template_import' },
};
const byId = (id: string) => maps[id];
const guide = (sourceBaseMapId: string) => ({
  id: `g-${sourceBaseMapId}`,
  sourceBaseMapId,
  generatedFromBaseMapId: sourceBaseMapId,
  guideAssetId: 'asset',
  width: 10,
  height: 10,
  generatedAt: '2026-01-01T00:00:00Z',
  contentHash: '00',
});
const scene = (baseMapIds: string[], guides: string[] = []): Scene => ({
  id: 's',
  name: 's',
  baseMapIds,
  defaultBaseMapId: null,
  mappings: [],
  guideImages: guides.map(guide),
});

describe('onboarding items', () => {
  it.each([
    ['no base map, pad, not calibrated', scene([]), ['pad'], 'none', ['baseMap', 'calibrate']],
    ['a base map of my own, calibrated', scene(['mine'], ['mine']), ['pad'], 'selected', []],
    ['a template guide, no pad', scene(['author'], ['author']), ['keyboard'], 'none', ['guide']],
    [
      'all three, in order',
      { ...scene([]), guideImages: [guide('author')] },
      ['pad'],
      'none',
      ['baseMap', 'guide', 'calibrate'],
    ],
    ['calibration suggested is not "none"', scene(['mine']), ['pad'], 'suggested', []],
    ['no scene', null, ['pad'], 'none', ['calibrate']],
  ])('%s', (_, given, channels, cal, expected) =>
    expect(onboardingItems(given, byId, channels, cal)).toEqual(expected),
  );
});

describe('onboarding placement', () => {
  it.each([
    [459, 'landscapeRight', 'across'],
    [460, 'landscapeLeft', 'topCentre'],
    [800, 'portrait', 'left'],
    [800, 'portraitInverted', 'left'],
  ])('%d px wide, %s → %s', (width, orientation, placement) =>
    expect(onboardingPlacement(width, orientation)).toBe(placement),
  );
});
