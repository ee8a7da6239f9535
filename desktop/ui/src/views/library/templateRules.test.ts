import { describe, expect, it } from 'vitest';
import { templateAssetKey, templateCoverKey } from './templateKeys';
import { guideAssets, templateCompatible } from './templateRules';

const template = (members: Record<string, unknown> = {}) => ({
  slug: 'a/b',
  title: 'T',
  updatedAt: '2025-01-01T00:00:00Z',
  ...members,
});

describe('image cache keys', () => {
  it('makes every unsafe character "_" and a missing value "na"', () => {
    expect(templateCoverKey('a/b', '2025-01-01T00:00:00Z')).toBe('template-a_b-2025-01-01T00_00_00Z-cover');
    expect(templateCoverKey('a/b', null)).toBe('template-a_b-na-cover');
    expect(templateAssetKey('基础 1', '2025-01-01T00:00:00Z', 'guide.1', 'original')).toBe(
      'template-___1-2025-01-01T00_00_00Z-asset-guide.1-original',
    );
    expect(templateCoverKey('x'.repeat(100), '')).toBe(`template-${'x'.repeat(80)}-na-cover`);
  });
});

describe('templateCompatible', () => {
  it.each([
    [null, true],
    ['', true],
    ['0.9.0', true],
    ['0.10.1101', true],
    ['0.11', false],
    ['later', false],
  ])('minimum %j: %s', (minClientVersion, compatible) =>
    expect(templateCompatible(template({ minClientVersion }))).toBe(compatible),
  );
});

describe('guideAssets', () => {
  it('takes the keys the scenes name, first seen first, each once, matched to the assets', () => {
    const assets = ['k1', 'k2', 'k3', 'k4'].map((assetKey) => ({ assetKey, thumbnailUrl: `t/${assetKey}` }));
    const previewConfigData = {
      scenes: [
        {
          guideImageTemplates: [{ guideAssetKeys: ['k2', 'k1'] }, 'not an object'],
          guideImages: [{ guideAssetKey: 'k2' }],
        },
        { guideImages: [{ guideAssetId: ['k4', 7, 'unmatched'] }, { guideAssetKey: 'k3' }] },
        'not a scene',
      ],
    };
    expect(guideAssets(template({ previewConfigData, assets })).map((a) => a.assetKey)).toEqual([
      'k2',
      'k1',
      'k4',
      'k3',
    ]);
    expect(guideAssets(template({ previewConfigData: null, assets }))).toEqual([]);
  });
});
