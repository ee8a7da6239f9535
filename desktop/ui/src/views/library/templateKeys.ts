// Cache keys of template pictures: safe file-name characters only, each part cut to 80 characters, "na" for a
// missing value.

export const cacheKeyPart = (value: string | null | undefined) =>
  value ? value.replace(/[^A-Za-z0-9_.-]/g, '_').slice(0, 80) : 'na';

export const templateCoverKey = (slug: string, updatedAt: string | null | undefined) =>
  `template-${cacheKeyPart(slug)}-${cacheKeyPart(updatedAt)}-cover`;

export const templateAssetKey = (
  slug: string,
  updatedAt: string | null | undefined,
  assetKey: string,
  variant: 'thumbnail' | 'original',
) => `template-${cacheKeyPart(slug)}-${cacheKeyPart(updatedAt)}-asset-${cacheKeyPart(assetKey)}-${variant}`;
