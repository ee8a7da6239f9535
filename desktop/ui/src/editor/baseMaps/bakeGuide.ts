// Baking a guide picture: the base map's original picture, darkened, with the scene's glyphs painted on it, drawn
// at twice the output size and scaled down for smooth edges, encoded as WebP within a size budget and uploaded as
// a base map of its own. The surfaces, the decoder and the upload come in, so the sizes and the quality ladder
// can be checked without a browser.

import { newId, type GuideImage, type Scene } from '../../profileModel/document';
import type { BaseMap } from '../../providers/baseMapRules';
import { contentHash } from './guideHash';
import { paintGlyph, type PaintStyle } from './paintGlyph';

export const guideLongestEdge = 640;
export const guideDrawScale = 2;
export const guideDarkening = 0.3;
export const webpQualities = [0.8, 0.75, 0.7, 0.65] as const;
export const guideByteBudget = 300 * 1024;

export type BakeErrorCode = 'guide_base_unavailable' | 'guide_canvas_unavailable' | 'guide_webp_unsupported';

/** A failed bake of its own; an upload failure is passed on as the upload rejected. */
export class BakeError extends Error {
  constructor(readonly code: BakeErrorCode) {
    super(code);
  }
}

export interface GuideSurface {
  readonly width: number;
  readonly height: number;
  /** What another surface draws this one with. */
  readonly image: CanvasImageSource;
  /** The 2D drawing context, or null when there is none. */
  context(): CanvasRenderingContext2D | null;
  /** The picture in `type` at `quality`; null, or a blob of another type, when the surface cannot give that type. */
  encode(type: string, quality: number): Promise<Blob | null>;
}

export interface DecodedPicture {
  image: CanvasImageSource;
  width: number;
  height: number;
}

export interface BakeDeps {
  /** The data URL of the base map's "original" picture; '' when there is none. */
  loadPicture: (baseMapId: string) => Promise<string>;
  decode: (url: string) => Promise<DecodedPicture>;
  createSurface: (width: number, height: number) => GuideSurface;
  upload: (file: File) => Promise<BaseMap>;
  style: PaintStyle;
  now?: () => Date;
  makeId?: () => string;
}

export interface BakedGuide {
  guide: GuideImage;
  /** Even the lowest quality was larger than the budget. */
  overBudget: boolean;
}

/** The longest edge at most 640 px, the aspect kept; each side rounded and at least 1. */
export function guideSize(width: number, height: number): { width: number; height: number } {
  const longest = Math.max(width, height);
  const scale = longest > guideLongestEdge ? guideLongestEdge / longest : 1;
  const side = (value: number) => Math.max(1, Math.round(value * scale));
  return { width: side(width), height: side(height) };
}

/** The first quality whose picture fits the budget, else the last one tried, over budget. */
export async function encodeWithinBudget(surface: GuideSurface): Promise<{ blob: Blob; overBudget: boolean }> {
  let blob: Blob | null = null;
  for (const quality of webpQualities) {
    blob = await surface.encode('image/webp', quality);
    if (!blob || blob.type !== 'image/webp') throw new BakeError('guide_webp_unsupported');
    if (blob.size <= guideByteBudget) return { blob, overBudget: false };
  }
  return { blob: blob!, overBudget: true };
}

async function loadDecoded(baseMapId: string, deps: BakeDeps): Promise<DecodedPicture> {
  try {
    const url = await deps.loadPicture(baseMapId);
    if (url) {
      const picture = await deps.decode(url);
      if (picture.width > 0 && picture.height > 0) return picture;
    }
  } catch {
    // Told below as a missing picture.
  }
  throw new BakeError('guide_base_unavailable');
}

function contextOf(surface: GuideSurface): CanvasRenderingContext2D {
  const ctx = surface.context();
  if (!ctx) throw new BakeError('guide_canvas_unavailable');
  return ctx;
}

export async function bakeGuide(scene: Scene, baseMap: BaseMap, deps: BakeDeps): Promise<BakedGuide> {
  const picture = await loadDecoded(baseMap.id, deps);
  const output = guideSize(picture.width, picture.height);

  const drawing = deps.createSurface(output.width * guideDrawScale, output.height * guideDrawScale);
  const ctx = contextOf(drawing);
  ctx.drawImage(picture.image, 0, 0, drawing.width, drawing.height);
  ctx.fillStyle = `rgba(0, 0, 0, ${guideDarkening})`;
  ctx.fillRect(0, 0, drawing.width, drawing.height);
  for (const mapping of Array.isArray(scene.mappings) ? scene.mappings : [])
    paintGlyph(ctx, mapping, drawing.width, drawing.height, deps.style);

  const result = deps.createSurface(output.width, output.height);
  const small = contextOf(result);
  small.imageSmoothingEnabled = true;
  small.imageSmoothingQuality = 'high';
  small.drawImage(drawing.image, 0, 0, output.width, output.height);

  const { blob, overBudget } = await encodeWithinBudget(result);
  const uploaded = await deps.upload(new File([blob], `guide-${baseMap.id}.webp`, { type: 'image/webp' }));
  const guide: GuideImage = {
    id: (deps.makeId ?? newId)(),
    sourceBaseMapId: baseMap.id,
    generatedFromBaseMapId: baseMap.id,
    guideAssetId: uploaded.id,
    width: output.width,
    height: output.height,
    generatedAt: (deps.now?.() ?? new Date()).toISOString(),
    contentHash: await contentHash(scene, baseMap),
  };
  return { guide, overBudget };
}
