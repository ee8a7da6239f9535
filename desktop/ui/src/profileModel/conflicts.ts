// Which mappings of a scene fight over a key, and how many mappings of a document still need fixing. Only an
// Aiming mapping conflicts: while aiming holds its key, another mapping on the same shortcut could never fire.

import { isMappingType, isRecord, type ConfigDocument, type Mapping, type Scene } from './document';
import { isBound, readShortcut, shortcutsEqual } from './shortcut';
import { validateMapping } from './validate';

export interface KeyConflict {
  keyName: string;
  others: Mapping[];
}

const sceneMappings = (scene: Scene): Mapping[] =>
  Array.isArray(scene.mappings) ? (scene.mappings.filter(isRecord) as Mapping[]) : [];

const derivedShortcuts = (mapping: Mapping): unknown[] => (Array.isArray(mapping.shortcuts) ? mapping.shortcuts : []);

/** The bound shortcut of an Aiming mapping that `other` also uses, or none. */
function aimingKeyUsedBy(aiming: Mapping, other: Mapping): string | null {
  if (!isMappingType(aiming, 'Aiming')) return null;
  const key = readShortcut(aiming.shortcut);
  if (!isBound(key)) return null;
  return derivedShortcuts(other).some((s) => isBound(s) && shortcutsEqual(s, key)) ? key.keyName : null;
}

/** Per key name, the other mappings of the scene that conflict with `mapping`. */
export function sceneConflicts(scene: Scene, mapping: Mapping): KeyConflict[] {
  const byKey = new Map<string, Mapping[]>();
  for (const other of sceneMappings(scene)) {
    if (other === mapping || other.id === mapping.id) continue;
    const keyNames = new Set([aimingKeyUsedBy(mapping, other), aimingKeyUsedBy(other, mapping)]);
    for (const keyName of keyNames) if (keyName !== null) byKey.set(keyName, [...(byKey.get(keyName) ?? []), other]);
  }
  return [...byKey].map(([keyName, others]) => ({ keyName, others }));
}

/** The number of the scene's mappings that conflict with at least one other. */
export const sceneConflictCount = (scene: Scene): number =>
  sceneMappings(scene).filter((m) => sceneConflicts(scene, m).length > 0).length;

export const sceneHasConflict = (scene: Scene): boolean => sceneConflictCount(scene) > 0;

/** Mappings that fail validation plus conflicting ones, over all scenes; while above 0 nothing is saved or run. */
export function invalidCount(document: ConfigDocument): number {
  const scenes = Array.isArray(document.scenes) ? (document.scenes.filter(isRecord) as Scene[]) : [];
  return scenes.reduce(
    (sum, scene) =>
      sum + sceneMappings(scene).filter((m) => validateMapping(m) !== null).length + sceneConflictCount(scene),
    0,
  );
}
