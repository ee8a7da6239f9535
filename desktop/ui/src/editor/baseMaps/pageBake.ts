// Baking guides in the page: a canvas element per drawing surface (encoded by the canvas's own WebP encoder),
// pictures decoded by an image element, the base-map provider's original pictures and upload, and the page's style.

import type { i18n as I18n } from 'i18next';
import type { BaseMapsValue } from '../../providers/BaseMapsProvider';
import type { BakeDeps, DecodedPicture, GuideSurface } from './bakeGuide';
import { pageStyle } from './paintGlyph';

export function canvasSurface(width: number, height: number): GuideSurface {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return {
    width,
    height,
    image: canvas,
    context: () => canvas.getContext('2d'),
    encode: (type, quality) => new Promise((resolve) => canvas.toBlob(resolve, type, quality)),
  };
}

export async function decodePicture(url: string): Promise<DecodedPicture> {
  const image = new Image();
  image.src = url;
  await image.decode();
  return { image, width: image.naturalWidth, height: image.naturalHeight };
}

export interface PageBakeOptions {
  baseMaps: Pick<BaseMapsValue, 'imageDataUrl' | 'upload'>;
  /** The profile's channels. */
  channels: readonly string[];
  typeName: (mappingType: string) => string;
  i18n?: I18n | null;
}

export const pageBakeDeps = ({ baseMaps, channels, typeName, i18n }: PageBakeOptions): BakeDeps => ({
  loadPicture: (id) => baseMaps.imageDataUrl(id, 'original'),
  decode: decodePicture,
  createSurface: canvasSurface,
  upload: (file) => baseMaps.upload(file, 'guide_generated'),
  style: pageStyle(channels, typeName, i18n),
});
