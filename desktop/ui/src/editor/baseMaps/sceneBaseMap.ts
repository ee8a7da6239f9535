// Which of a scene's base maps the editor shows, how a base map is named in lists, and which base maps are guide
// pictures (never offered as a scene's base map).

import type { Scene } from '../../profileModel/document';
import { isGuideImage, type BaseMap } from '../../providers/baseMapRules';

export type BaseMapLookup = (id: string) => BaseMap | undefined;

/** The base map chosen per scene id in this editor visit; kept in memory only. */
export type DisplayChoices = Readonly<Record<string, string | undefined>>;

export const sceneBaseMapIds = (scene: Scene | null | undefined): string[] =>
  scene && Array.isArray(scene.baseMapIds) ? scene.baseMapIds.filter((id) => typeof id === 'string') : [];

/** The choice while it is still one of the scene's base maps, else the default, else the first, else none. */
export function displayedBaseMapId(scene: Scene | null | undefined, choices: DisplayChoices): string | null {
  if (!scene) return null;
  const ids = sceneBaseMapIds(scene);
  const chosen = choices[scene.id];
  if (chosen && ids.includes(chosen)) return chosen;
  if (scene.defaultBaseMapId && ids.includes(scene.defaultBaseMapId)) return scene.defaultBaseMapId;
  return ids[0] ?? null;
}

const hasSize = (map: BaseMap) => typeof map.width === 'number' && typeof map.height === 'number';

/** The file name, else the size; an id the provider does not know shows its first 8 characters. */
export function baseMapLabel(id: string, byId: BaseMapLookup): string {
  const map = byId(id);
  if (!map) return id.slice(0, 8);
  if (map.originalFilename) return map.originalFilename;
  return hasSize(map) ? `${map.width}×${map.height}` : id.slice(0, 8);
}

/** Once the list has come, a base map of a scene that it lacks was deleted: named as such, never by its id. */
export const isDeletedBaseMap = (id: string, byId: BaseMapLookup, listStatus: string) =>
  listStatus === 'ready' && !byId(id);

export const isGuideBaseMap = isGuideImage;
