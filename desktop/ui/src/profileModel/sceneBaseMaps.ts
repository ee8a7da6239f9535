// The base maps (screenshots) a scene is laid out on: attaching, detaching, swapping one for another and choosing
// the default, each giving a new document with the other scenes kept as they are.

import type { ConfigDocument, Scene } from './document';

/** The document with one scene changed; the same document when the change leaves the scene as it was. */
export function updateScene(document: ConfigDocument, sceneId: string, change: (scene: Scene) => Scene) {
  let changed = false;
  const scenes = document.scenes.map((scene) => {
    if (scene.id !== sceneId) return scene;
    const next = change(scene);
    changed ||= next !== scene;
    return next;
  });
  return changed ? { ...document, scenes } : document;
}

const idsOf = (scene: Scene): string[] => (Array.isArray(scene.baseMapIds) ? scene.baseMapIds : []);

export const addBaseMapToScene = (document: ConfigDocument, sceneId: string, baseMapId: string) =>
  updateScene(document, sceneId, (scene) =>
    idsOf(scene).includes(baseMapId)
      ? scene
      : { ...scene, baseMapIds: [...idsOf(scene), baseMapId], defaultBaseMapId: scene.defaultBaseMapId ?? baseMapId },
  );

export const removeBaseMapFromScene = (document: ConfigDocument, sceneId: string, baseMapId: string) =>
  updateScene(document, sceneId, (scene) => {
    const baseMapIds = idsOf(scene).filter((id) => id !== baseMapId);
    const defaultBaseMapId = scene.defaultBaseMapId === baseMapId ? (baseMapIds[0] ?? null) : scene.defaultBaseMapId;
    return { ...scene, baseMapIds, defaultBaseMapId };
  });

export const replaceBaseMapInScene = (document: ConfigDocument, sceneId: string, oldId: string, newId: string) =>
  oldId === newId
    ? document
    : updateScene(document, sceneId, (scene) => {
        const ids = idsOf(scene);
        const replaced = ids.includes(oldId) ? ids.map((id) => (id === oldId ? newId : id)) : [...ids, newId];
        const baseMapIds = [...new Set(replaced)];
        const defaultBaseMapId = scene.defaultBaseMapId === oldId ? newId : scene.defaultBaseMapId;
        return { ...scene, baseMapIds, defaultBaseMapId };
      });

export const setSceneDefaultBaseMap = (document: ConfigDocument, sceneId: string, baseMapId: string) =>
  updateScene(document, sceneId, (scene) =>
    idsOf(scene).includes(baseMapId) ? { ...scene, defaultBaseMapId: baseMapId } : scene,
  );
