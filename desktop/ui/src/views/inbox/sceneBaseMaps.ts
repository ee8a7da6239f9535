// Edits of a scene's base maps in a profile document. Each returns a new document; the scene is found by id and
// every other scene is kept as it is.

import type { ProfileDocument, SceneDocument } from '../../providers/profileRules';

function editScene(config: ProfileDocument, sceneId: string, edit: (scene: SceneDocument) => SceneDocument): ProfileDocument {
  return { ...config, scenes: config.scenes.map((scene) => (scene.id === sceneId ? edit(scene) : scene)) };
}

const idsOf = (scene: SceneDocument) => scene.baseMapIds ?? [];

export const addBaseMapToScene = (config: ProfileDocument, sceneId: string, baseMapId: string) =>
  editScene(config, sceneId, (scene) =>
    idsOf(scene).includes(baseMapId)
      ? scene
      : { ...scene, baseMapIds: [...idsOf(scene), baseMapId], defaultBaseMapId: scene.defaultBaseMapId ?? baseMapId },
  );

export const removeBaseMapFromScene = (config: ProfileDocument, sceneId: string, baseMapId: string) =>
  editScene(config, sceneId, (scene) => {
    const baseMapIds = idsOf(scene).filter((id) => id !== baseMapId);
    const defaultBaseMapId = scene.defaultBaseMapId === baseMapId ? (baseMapIds[0] ?? null) : scene.defaultBaseMapId;
    return { ...scene, baseMapIds, defaultBaseMapId };
  });

export function replaceBaseMapInScene(config: ProfileDocument, sceneId: string, oldId: string, newId: string) {
  if (oldId === newId) return config;
  return editScene(config, sceneId, (scene) => {
    const ids = idsOf(scene);
    const replaced = ids.includes(oldId)
      ? ids.map((id) => (id === oldId ? newId : id))
      : ids.includes(newId)
        ? ids
        : [...ids, newId];
    const baseMapIds = replaced.filter((id, at) => replaced.indexOf(id) === at);
    const defaultBaseMapId = scene.defaultBaseMapId === oldId ? newId : scene.defaultBaseMapId;
    return { ...scene, baseMapIds, defaultBaseMapId };
  });
}

export const setSceneDefaultBaseMap = (config: ProfileDocument, sceneId: string, baseMapId: string) =>
  editScene(config, sceneId, (scene) => (idsOf(scene).includes(baseMapId) ? { ...scene, defaultBaseMapId: baseMapId } : scene));
