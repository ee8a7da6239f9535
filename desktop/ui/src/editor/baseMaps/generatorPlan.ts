// What the guide generator will bake: which scenes can have a guide (a base map and a key), which of the chosen
// scope are left out and why, and the tasks, one per scene and base map, in scene order.

import { sceneGuides, type ConfigDocument, type Scene } from '../../profileModel/document';
import { baseMapLabel, sceneBaseMapIds, type BaseMapLookup } from './sceneBaseMap';

export type GeneratorScope = 'current' | 'all';
export type SkipReason = 'noBase' | 'noKey';

export interface SkippedScene {
  sceneId: string;
  name: string;
  reason: SkipReason;
}

export interface GenerationTask {
  /** Scene id ":" base-map id. */
  key: string;
  sceneId: string;
  sceneName: string;
  baseMapId: string;
  baseMapLabel: string;
  status: 'pending' | 'running' | 'done' | 'error';
  /** The picture exceeded the size budget. */
  warn: boolean;
}

const mappingsOf = (scene: Scene) => (Array.isArray(scene.mappings) ? scene.mappings : []);

/** Why a scene cannot have a guide, or null when it can. */
export function skipReason(scene: Scene): SkipReason | null {
  if (sceneBaseMapIds(scene).length === 0) return 'noBase';
  return mappingsOf(scene).length === 0 ? 'noKey' : null;
}

export const canHaveGuide = (scene: Scene | null | undefined): scene is Scene => !!scene && skipReason(scene) === null;

export const anySceneCanHaveGuide = (document: ConfigDocument) => document.scenes.some(canHaveGuide);

export interface GeneratorPlan {
  targets: Scene[];
  skipped: SkippedScene[];
  /** Some target already has guides, so the bake overwrites them. */
  overwrites: boolean;
}

export function generatorPlan(
  document: ConfigDocument,
  scope: GeneratorScope,
  currentSceneId: string | null,
): GeneratorPlan {
  const chosen = scope === 'all' ? document.scenes : document.scenes.filter((s) => s.id === currentSceneId);
  const targets: Scene[] = [];
  const skipped: SkippedScene[] = [];
  for (const scene of chosen) {
    const reason = skipReason(scene);
    if (reason) skipped.push({ sceneId: scene.id, name: scene.name, reason });
    else targets.push(scene);
  }
  return { targets, skipped, overwrites: targets.some((scene) => sceneGuides(scene).length > 0) };
}

export const generationTasks = (targets: readonly Scene[], byId: BaseMapLookup): GenerationTask[] =>
  targets.flatMap((scene) =>
    sceneBaseMapIds(scene).map((baseMapId) => ({
      key: `${scene.id}:${baseMapId}`,
      sceneId: scene.id,
      sceneName: scene.name,
      baseMapId,
      baseMapLabel: baseMapLabel(baseMapId, byId),
      status: 'pending' as const,
      warn: false,
    })),
  );

/** The scope the set-up starts on: the current scene unless it cannot have a guide. */
export const initialScope = (document: ConfigDocument, currentSceneId: string | null): GeneratorScope =>
  canHaveGuide(document.scenes.find((s) => s.id === currentSceneId)) ? 'current' : 'all';
