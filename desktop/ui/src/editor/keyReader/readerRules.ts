// What the key reader offers when a mapping is created, and when it may confirm.

import { editableMappingTypes, type EditableMappingType, type Point, type Shortcut } from '../../profileModel/document';
import { createMacroFromTemplate, createMapping, macroTemplates, type MacroTemplate } from '../../profileModel/create';
import { isBound } from '../../profileModel/shortcut';
import { lookOf, typeCategories } from '../../phoneScreen/mappingTypes';

export type MacroPresetId = MacroTemplate;
export const macroPresets: readonly MacroPresetId[] = macroTemplates;

/** The types that can be created, in the order of their categories. */
export const pickerTypes: readonly EditableMappingType[] = [...editableMappingTypes].sort(
  (a, b) => typeCategories.indexOf(lookOf(a).category) - typeCategories.indexOf(lookOf(b).category),
);

export interface ReaderChoice {
  type: EditableMappingType;
  /** A preset builds a Macro. */
  preset: MacroPresetId | null;
}

export const initialChoice: ReaderChoice = { type: 'Tap', preset: null };
export const chooseType = (type: EditableMappingType): ReaderChoice => ({ type, preset: null });
export const choosePreset = (preset: MacroPresetId): ReaderChoice => ({ type: 'Macro', preset });

/** A bound shortcut confirms; a new Dpad may also go without one, keeping its W, A, S, D. */
export function canConfirm(mode: 'new' | 'bind', choice: ReaderChoice, shortcut: Shortcut): boolean {
  if (isBound(shortcut)) return true;
  return mode === 'new' && choice.type === 'Dpad' && choice.preset === null;
}

/**
 * The mapping an "Add key" confirmation creates at the point: the preset's Macro (switching to `sceneName` where
 * the preset does), else a new mapping of the chosen type; a Dpad takes a bound key as its up key.
 */
export function createFromReader(result: ReaderChoice & { shortcut: Shortcut }, at: Point, sceneName: string) {
  return result.preset !== null
    ? createMacroFromTemplate(result.preset, at, result.shortcut, sceneName)
    : createMapping(result.type, at, result.shortcut);
}
