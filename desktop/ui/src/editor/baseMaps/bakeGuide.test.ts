// The bake on fake surfaces: a context that records what is drawn and an encoder whose sizes the test sets.
import { describe, expect, it, vi } from 'vitest';
import { createMapping } from '../../profileModel/create';
import type { Scene } from '../../profileModel/document';
import { plainShortcut } from '../../profileModel/shortcut';
import type { BaseMap } from '../../providers/baseMapRules';
import { bakeGuide, guideSize, type BakeDeps, type GuideSurface } from './bakeGuide';
import { contentHash } from './guideHash';
import { defaultMonoFont } from './paintGlyph';

const KiB = 1024;

interface FakeSurface extends GuideSurface {
  calls: [string, unknown[]][];
  state: Record<string, unknown>;
  tried: number[];
}

function fakeSurface(
  width: number,
  height: number,
  encoded: (quality: number) => Blob | null,
  withContext: boolean,
): FakeSurface {
  const calls: [string, unknown[]][] = [];
  const state: Record<string, unknown> = {};
  const tried: number[] = [];
  const ctx = new Proxy(state, {
    get: (target, member: string) =>
      member in target ? target[member] : (...args: unknown[]) => void calls.push([member, args]),
    set: (target, member: string, value) => ((target[member] = value), true),
  });
  return {
    width,
    height,
    image: { surface: `${width}×${height}` } as unknown as CanvasImageSource,
    context: () => (withContext ? (ctx as unknown as CanvasRenderingContext2D) : null),
    encode: async (_type, quality) => (tried.push(quality), encoded(quality)),
    calls,
    state,
    tried,
  };
}

interface Setup {
  picture?: { width: number; height: number } | null;
  /** Bytes per quality; any quality not listed gives 100 KiB. */
  sizes?: Record<number, number>;
  blobType?: string | null;
  context?: boolean;
  upload?: () => Promise<BaseMap>;
}

function setup({
  picture = { width: 1080, height: 2400 },
  sizes = {},
  blobType = 'image/webp',
  context = true,
  upload,
}: Setup = {}) {
  const surfaces: FakeSurface[] = [];
  const encoded = (quality: number) =>
    blobType === null ? null : new Blob([new Uint8Array(sizes[quality] ?? 100 * KiB)], { type: blobType });
  const uploads: File[] = [];
  const deps: BakeDeps = {
    loadPicture: async () => (picture ? 'data:image/jpeg;base64,AAAA' : ''),
    decode: async () => ({ image: { decoded: true } as unknown as CanvasImageSource, ...picture! }),
    createSurface: (w, h) => {
      const surface = fakeSurface(w, h, encoded, context);
      surfaces.push(surface);
      return surface;
    },
    upload: vi.fn(async (file: File) => {
      uploads.push(file);
      return upload ? upload() : { id: 'asset-9', source: 'guide_generated' };
    }),
    style: {
      colour: () => '#10b981',
      font: defaultMonoFont,
      channels: ['pad', 'keyboard', 'mouse'],
      typeName: (t) => t,
    },
    now: () => new Date('2026-03-04T05:06:07.000Z'),
    makeId: () => 'guide-id',
  };
  return { deps, surfaces, uploads };
}

const base: BaseMap = { id: 'base-1', width: 1080, height: 2400, originalFilename: 'lobby.jpg' };
const scene: Scene = {
  id: 's1',
  name: 'Lobby',
  baseMapIds: ['base-1'],
  defaultBaseMapId: 'base-1',
  mappings: [{ ...createMapping('Tap', { x: 30, y: 70 }, plainShortcut('KEYCODE_E')), id: 'm1' }],
};

describe('guideSize', () => {
  it.each([
    [1080, 2400, 288, 640],
    [2400, 1080, 640, 288],
    [500, 300, 500, 300],
    [640, 640, 640, 640],
    [3000, 1, 640, 1],
  ])('%d × %d gives %d × %d', (w, h, width, height) => {
    expect(guideSize(w, h)).toEqual({ width, height });
  });
});

describe('bakeGuide', () => {
  it.each([
    ['a 1080 × 2400 screenshot', 1080, 2400, [576, 1280], [288, 640]],
    ['a 500 × 300 screenshot', 500, 300, [1000, 600], [500, 300]],
  ])('draws %s at twice the guide size and scales it down smoothly', async (_, width, height, drawn, output) => {
    const { deps, surfaces } = setup({ picture: { width, height } });
    const { guide } = await bakeGuide(scene, base, deps);
    expect(surfaces.map((s) => [s.width, s.height])).toEqual([drawn, output]);
    expect([guide.width, guide.height]).toEqual(output);
    const [big, small] = surfaces;
    expect(big.calls[0]).toEqual(['drawImage', [{ decoded: true }, 0, 0, ...drawn]]);
    expect(big.calls[1]).toEqual(['fillRect', [0, 0, ...drawn]]);
    expect(big.calls.some(([name, args]) => name === 'fillText' && args[0] === 'E')).toBe(true);
    expect(small.state).toMatchObject({ imageSmoothingEnabled: true, imageSmoothingQuality: 'high' });
    expect(small.calls).toEqual([['drawImage', [big.image, 0, 0, ...output]]]);
  });

  it.each([
    ['the first quality that fits', { 0.8: 200 * KiB }, [0.8], 200 * KiB, false],
    ['a lower quality once the first is too large', { 0.8: 350 * KiB, 0.75: 280 * KiB }, [0.8, 0.75], 280 * KiB, false],
    ['exactly the budget as fitting', { 0.8: 300 * KiB }, [0.8], 300 * KiB, false],
    [
      'the lowest quality, over budget, when none fits',
      { 0.8: 330 * KiB, 0.75: 320 * KiB, 0.7: 315 * KiB, 0.65: 310 * KiB },
      [0.8, 0.75, 0.7, 0.65],
      310 * KiB,
      true,
    ],
  ])('stores %s', async (_, sizes, tried, stored, overBudget) => {
    const { deps, surfaces, uploads } = setup({ sizes });
    const baked = await bakeGuide(scene, base, deps);
    expect(surfaces[1].tried).toEqual(tried);
    expect(uploads[0].size).toBe(stored);
    expect(baked.overBudget).toBe(overBudget);
  });

  it('uploads the picture as a WebP named after the base map and records the guide', async () => {
    const { deps, uploads } = setup();
    const { guide } = await bakeGuide(scene, base, deps);
    expect([uploads[0].name, uploads[0].type]).toEqual(['guide-base-1.webp', 'image/webp']);
    expect(guide).toEqual({
      id: 'guide-id',
      sourceBaseMapId: 'base-1',
      generatedFromBaseMapId: 'base-1',
      guideAssetId: 'asset-9',
      width: 288,
      height: 640,
      generatedAt: '2026-03-04T05:06:07.000Z',
      contentHash: await contentHash(scene, base),
    });
  });

  it.each([
    ['no picture of the base map', { picture: null }, 'guide_base_unavailable'],
    ['no drawing context', { context: false }, 'guide_canvas_unavailable'],
    ['no encoded picture', { blobType: null }, 'guide_webp_unsupported'],
    ['a PNG in place of the WebP', { blobType: 'image/png' }, 'guide_webp_unsupported'],
  ] as [string, Setup, string][])('fails without uploading on %s', async (_, given, code) => {
    const { deps } = setup(given);
    await expect(bakeGuide(scene, base, deps)).rejects.toMatchObject({ code });
    expect(deps.upload).not.toHaveBeenCalled();
  });

  it('fails on a picture that does not decode, and passes an upload failure on as it came', async () => {
    const broken = setup();
    broken.deps.decode = () => Promise.reject(new Error('decode'));
    await expect(bakeGuide(scene, base, broken.deps)).rejects.toMatchObject({ code: 'guide_base_unavailable' });
    const refused = { code: 'basemap_upload_failed' };
    const { deps } = setup({ upload: () => Promise.reject(refused) });
    await expect(bakeGuide(scene, base, deps)).rejects.toBe(refused);
  });
});
