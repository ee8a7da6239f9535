// Whether a guide still shows the scene: "reference" once the scene's base map was replaced after drawing,
// "stale" when the scene's mappings changed since, "latest" otherwise (also when its base map is not listed).

import { sceneGuides, type GuideImage, type Scene } from '../../profileModel/document';
import { contentHash } from './guideHash';
import type { BaseMapLookup } from './sceneBaseMap';

export type GuideStatus = 'reference' | 'stale' | 'latest';

export async function guideStatus(scene: Scene, guide: GuideImage, byId: BaseMapLookup): Promise<GuideStatus> {
  if (guide.sourceBaseMapId !== guide.generatedFromBaseMapId) return 'reference';
  const drawnOn = byId(guide.generatedFromBaseMapId);
  if (!drawnOn) return 'latest';
  return (await contentHash(scene, drawnOn)) === guide.contentHash ? 'latest' : 'stale';
}

export async function guideStatuses(scene: Scene, byId: BaseMapLookup): Promise<Record<string, GuideStatus>> {
  const guides = sceneGuides(scene);
  const statuses = await Promise.all(guides.map((guide) => guideStatus(scene, guide, byId)));
  return Object.fromEntries(guides.map((guide, i) => [guide.id, statuses[i]]));
}

/** The guide whose source is the scene's default base map, else the first one. */
export function mainGuide(scene: Scene | null | undefined): GuideImage | null {
  if (!scene) return null;
  const guides = sceneGuides(scene);
  return guides.find((g) => g.sourceBaseMapId === scene.defaultBaseMapId) ?? guides[0] ?? null;
}
