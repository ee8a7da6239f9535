// What the template library derives from a template record: whether this client can use it, and which of its
// assets are the author's guide images.

import { meetsMinimum } from '../../common/version';

// The mapping format this UI writes, compared against a template's minimum client version.
export const mappingFormatVersion = '0.10.1101';

export interface TemplateAsset {
  assetKey: string;
  thumbnailUrl?: string | null;
  originalUrl?: string | null;
}

export interface TemplateSummary {
  slug: string;
  title: string;
  category?: string | null;
  channels?: string[] | null;
  assetCount?: number | null;
  coverThumbnailUrl?: string | null;
  updatedAt?: string | null;
  minClientVersion?: string | null;
  [member: string]: unknown;
}

export interface TemplateDetail extends TemplateSummary {
  description?: string | null;
  previewConfigData?: unknown;
  assets?: TemplateAsset[] | null;
}

export const templateCategories = ['fps', 'moba', 'productivity', 'custom'] as const;

export const templateCompatible = (template: TemplateSummary) =>
  meetsMinimum(mappingFormatVersion, template.minClientVersion ?? null);

const isObject = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);
const texts = (value: unknown): string[] =>
  typeof value === 'string'
    ? [value]
    : Array.isArray(value)
      ? value.filter((v): v is string => typeof v === 'string')
      : [];

// The asset keys the preview's scenes name as guide images, first seen first, each once.
export function guideAssetKeys(previewConfig: unknown): string[] {
  const keys = new Set<string>();
  const scenes = isObject(previewConfig) && Array.isArray(previewConfig.scenes) ? previewConfig.scenes : [];
  for (const scene of scenes) {
    if (!isObject(scene)) continue;
    for (const listName of ['guideImageTemplates', 'guideImages']) {
      const entries = Array.isArray(scene[listName]) ? (scene[listName] as unknown[]) : [];
      for (const entry of entries) {
        if (!isObject(entry)) continue;
        for (const member of ['guideAssetKeys', 'guideAssetKey', 'guideAssetId'])
          for (const key of texts(entry[member])) keys.add(key);
      }
    }
  }
  return [...keys];
}

export function guideAssets(template: TemplateDetail): TemplateAsset[] {
  const assets = template.assets ?? [];
  return guideAssetKeys(template.previewConfigData).flatMap((key) =>
    assets.filter((a) => a.assetKey === key).slice(0, 1),
  );
}

export const previewSceneCount = (template: TemplateDetail) => {
  const config = template.previewConfigData;
  return isObject(config) && Array.isArray(config.scenes) ? config.scenes.length : 0;
};
