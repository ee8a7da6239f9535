// Which first steps the editor suggests for the selected scene, where the card sits on the canvas, and when the
// after-import notice is due.

import { sceneGuides, type ConfigDocument, type Scene } from '../../profileModel/document';
import type { BaseMap } from '../../providers/baseMapRules';

export type OnboardingItem = 'baseMap' | 'guide' | 'calibrate';
export type OnboardingPlacement = 'across' | 'topCentre' | 'left';

type ById = (id: string) => BaseMap | undefined;

/** A guide of the scene was made for a base map that came with a template. */
export const hasTemplateGuide = (scene: Scene, byId: ById): boolean =>
  sceneGuides(scene).some((guide) => byId(guide.sourceBaseMapId)?.source === 'template_import');

export function onboardingItems(
  scene: Scene | null,
  byId: ById,
  channels: readonly string[],
  calState: string,
): OnboardingItem[] {
  const items: OnboardingItem[] = [];
  if (scene && scene.baseMapIds.length === 0) items.push('baseMap');
  if (scene && hasTemplateGuide(scene, byId)) items.push('guide');
  if (channels.includes('pad') && calState === 'none') items.push('calibrate');
  return items;
}

export function onboardingPlacement(canvasWidth: number, orientation: string): OnboardingPlacement {
  if (canvasWidth < 460) return 'across';
  return orientation.startsWith('landscape') ? 'topCentre' : 'left';
}

/** The after-import notice is due once per profile, for a profile that came with a template's guides. */
export const postImportDue = (config: ConfigDocument, byId: ById): boolean =>
  config.scenes.some((scene) => hasTemplateGuide(scene, byId));
