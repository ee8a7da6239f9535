import { describe, expect, it } from 'vitest';
import {
  inserted,
  isGuideImage,
  mayBePicture,
  removed,
  resolutionGroups,
  splitLoaded,
  uploadRefusal,
  type BaseMap,
} from './baseMapRules';

const map = (id: string, members: Partial<BaseMap> = {}): BaseMap => ({
  id,
  source: 'desktop_file',
  originalFilename: `${id}.jpg`,
  ...members,
});

describe('isGuideImage', () => {
  it.each([
    [{ source: 'guide_generated', originalFilename: 'x.jpg' }, true],
    [{ source: 'desktop_file', originalFilename: 'Guide-01.png' }, true],
    [{ source: 'desktop_file', originalFilename: 'my-guide.png' }, false],
    [{ source: 'mobile_qr', originalFilename: null }, false],
  ])('%j: %s', (members, guide) => expect(isGuideImage(map('m', members))).toBe(guide));
});

describe('the provider lists', () => {
  it('keeps guide images apart, the guide list first, each id once', () => {
    const all = [map('a'), map('g1', { source: 'guide_generated' }), map('g2', { originalFilename: 'guide-2.webp' })];
    const guides = [map('g1', { source: 'guide_generated' }), map('g0', { source: 'guide_generated' })];
    const lists = splitLoaded(all, guides);
    expect(lists.basemaps.map((m) => m.id)).toEqual(['a']);
    expect(lists.guideBasemaps.map((m) => m.id)).toEqual(['g1', 'g0', 'g2']);
  });

  it('puts an arrival at the front of its list, once, and a delete takes it from both', () => {
    let lists = splitLoaded([map('a'), map('b')], [map('g', { source: 'guide_generated' })]);
    lists = inserted(lists, map('b', { originalFilename: 'again.jpg' }));
    lists = inserted(lists, map('h', { source: 'guide_generated' }));
    expect(lists.basemaps.map((m) => [m.id, m.originalFilename])).toEqual([
      ['b', 'again.jpg'],
      ['a', 'a.jpg'],
    ]);
    expect(lists.guideBasemaps.map((m) => m.id)).toEqual(['h', 'g']);
    expect(removed(lists, 'h').guideBasemaps.map((m) => m.id)).toEqual(['g']);
  });
});

describe('resolutionGroups', () => {
  it('orders the groups by their newest map and each group newest first', () => {
    const groups = resolutionGroups([
      map('old', { width: 1080, height: 2400, createdAt: '2026-01-01T00:00:00Z' }),
      map('mid', { width: 1080, height: 2400, createdAt: '2026-02-01T00:00:00Z' }),
      map('new', { width: 1440, height: 3200, createdAt: '2026-03-01T00:00:00Z' }),
      map('bad', { width: 1080, height: 2400, createdAt: 'not a time' }),
    ]);
    expect(groups.map((g) => [g.key, g.items.map((m) => m.id)])).toEqual([
      ['1440×3200', ['new']],
      ['1080×2400', ['mid', 'old', 'bad']],
    ]);
  });
});

describe('uploadRefusal', () => {
  it.each([
    ['shot.png', 10, null],
    ['shot.JPEG', 10, null],
    ['a.b.webp', 10, null],
    ['shot', 10, 'basemap_unsupported_type'],
    ['shot.gif', 10, 'basemap_unsupported_type'],
    ['shot.png', 8388608, null],
    ['shot.png', 8388609, 'basemap_too_large'],
    ['shot.bmp', 8388609, 'basemap_unsupported_type'],
  ])('%s of %i bytes: %s', (name, size, code) => expect(uploadRefusal(name, size)).toBe(code));

  it.each([
    ['image/png', true],
    ['', true],
    ['text/plain', false],
  ])('a dropped file of type %j may be a picture: %s', (type, kept) => expect(mayBePicture(type)).toBe(kept));
});
