// The page's own drawing surfaces and picture decoder for baking guides: a canvas element each, encoded with
// the canvas's own WebP encoder.

import type { DecodedPicture, GuideSurface } from './bakeGuide';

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
