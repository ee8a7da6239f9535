// The edits the editor applies to a configuration document: scenes, the mappings in them, guide images and the
// profile-wide members. Each returns a new document; mappings pass normalizeMapping on their way in.

import { toggleChannel } from './channels';
import {
  isRecord,
  newId,
  sceneGuides,
  type ConfigDocument,
  type GuideImage,
  type Mapping,
  type Scene,
} from './document';
import { normalizeGlobalSettings } from './globalSettings';
import { normalizeMapping } from './normalize';
import { updateScene } from './sceneBaseMaps';

export interface SceneEdit {
  document: ConfigDocument;
  /** The scene to select after the edit. */
  sceneId: string;
}

/** A new empty scene named by `nameFor` with its index, counted from 1. */
export function addScene(document: ConfigDocument, nameFor: (index: number) => string): SceneEdit {
  const scene: Scene = {
    id: newId(),
    name: nameFor(document.scenes.length + 1),
    baseMapIds: [],
    defaultBaseMapId: null,
    mappings: [],
  };
  return { document: { ...document, scenes: [...document.scenes, scene] }, sceneId: scene.id };
}

/** A copy after the original with new ids for it and its mappings; `nameFor` gets the copied scene's name. */
export function duplicateScene(
  document: ConfigDocument,
  sceneId: string,
  nameFor: (name: string) => string,
): SceneEdit | null {
  const index = document.scenes.findIndex((scene) => scene.id === sceneId);
  if (index < 0) return null;
  const original = document.scenes[index];
  const copy: Scene = structuredClone(original);
  copy.id = newId();
  copy.name = nameFor(original.name);
  copy.mappings = copy.mappings.map((mapping) => ({ ...mapping, id: newId() }));
  const scenes = [...document.scenes.slice(0, index + 1), copy, ...document.scenes.slice(index + 1)];
  return { document: { ...document, scenes }, sceneId: copy.id };
}

export const renameScene = (document: ConfigDocument, sceneId: string, name: string) =>
  updateScene(document, sceneId, (scene) => ({ ...scene, name }));

/** Never removes the last scene; removing the selected one selects the first that remains. */
export function deleteScene(document: ConfigDocument, sceneId: string, selectedSceneId: string | null) {
  const scenes = document.scenes.filter((scene) => scene.id !== sceneId);
  if (scenes.length === 0 || scenes.length === document.scenes.length) return { document, selectedSceneId };
  const selected = selectedSceneId === sceneId ? scenes[0].id : selectedSceneId;
  return { document: { ...document, scenes }, selectedSceneId: selected };
}

export const appendMapping = (document: ConfigDocument, sceneId: string, mapping: Mapping) =>
  updateScene(document, sceneId, (scene) => ({ ...scene, mappings: [...scene.mappings, normalizeMapping(mapping)] }));

function mapScenes(document: ConfigDocument, change: (mappings: Mapping[]) => Mapping[]): ConfigDocument {
  return { ...document, scenes: document.scenes.map((scene) => ({ ...scene, mappings: change(scene.mappings) })) };
}

/** The mapping with the same id, wherever it is, takes the new one's place. */
export const replaceMapping = (document: ConfigDocument, mapping: Mapping) => {
  const normalized = normalizeMapping(mapping);
  return mapScenes(document, (mappings) => mappings.map((m) => (m.id === mapping.id ? normalized : m)));
};

export const removeMappings = (document: ConfigDocument, ids: readonly string[]) =>
  mapScenes(document, (mappings) => mappings.filter((m) => !ids.includes(m.id)));

export const removeMapping = (document: ConfigDocument, id: string) => removeMappings(document, [id]);

/** Taken out of its scene and appended to the target scene. */
export function moveMappingToScene(document: ConfigDocument, id: string, targetSceneId: string): ConfigDocument {
  const mapping = document.scenes.flatMap((scene) => scene.mappings).find((m) => m.id === id);
  if (!mapping || !document.scenes.some((scene) => scene.id === targetSceneId)) return document;
  return appendMapping(removeMapping(document, id), targetSceneId, mapping);
}

/** A new guide replaces the scene's guide made for the same base map. */
export const addGuideImage = (document: ConfigDocument, sceneId: string, guide: GuideImage) =>
  updateScene(document, sceneId, (scene) => ({
    ...scene,
    guideImages: [...sceneGuides(scene).filter((g) => g.sourceBaseMapId !== guide.sourceBaseMapId), guide],
  }));

/** The guide now belongs to another of the scene's base maps; it keeps the one it was drawn on. */
export const repointGuideImage = (document: ConfigDocument, sceneId: string, guideId: string, baseMapId: string) =>
  updateScene(document, sceneId, (scene) => ({
    ...scene,
    guideImages: sceneGuides(scene).map((g) => (g.id === guideId ? { ...g, sourceBaseMapId: baseMapId } : g)),
  }));

/** Before a save: guides whose base map has left their scene go too. */
export const pruneGuideImages = (document: ConfigDocument): ConfigDocument => ({
  ...document,
  scenes: document.scenes.map((scene) => {
    if (!('guideImages' in scene)) return scene;
    const ids = Array.isArray(scene.baseMapIds) ? scene.baseMapIds : [];
    return { ...scene, guideImages: sceneGuides(scene).filter((g) => ids.includes(g.sourceBaseMapId)) };
  }),
});

export const renameProfile = (document: ConfigDocument, name: string): ConfigDocument => ({ ...document, name });

export const setDocumentChannel = (document: ConfigDocument, channel: string, on: boolean): ConfigDocument => ({
  ...document,
  channels: toggleChannel(Array.isArray(document.channels) ? document.channels : [], channel, on),
});

/** Written whole and normalised once the user changes any setting. */
export const setGlobalSettings = (document: ConfigDocument, settings: unknown): ConfigDocument => ({
  ...document,
  globalSettings: normalizeGlobalSettings(isRecord(settings) ? settings : {}),
});
