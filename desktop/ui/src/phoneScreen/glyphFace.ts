// What a mapping's glyph shows: its text (the keys it listens to), a mouse drawing when it sits on one mouse
// button, and the dash style of its ring, which tells how the trigger fires.

import type { i18n as I18n } from 'i18next';
import { isMappingType, type Mapping, type Shortcut } from '../profileModel/document';
import { channelOfKeyName, keyLabel, shortcutLabel } from '../profileModel/keyNames';
import { isBound, readShortcut } from '../profileModel/shortcut';

export interface FaceOptions {
  /** Shown when no key is bound: "?" on the canvas, "Unbound" in the tree and inspector. */
  fallback: string;
  /** The shown name of a type; the raw name when not given. */
  typeName?: (mappingType: string) => string;
  i18n?: I18n | null;
}

const boundShortcuts = (mapping: Mapping): Shortcut[] =>
  (Array.isArray(mapping.shortcuts) ? mapping.shortcuts : []).map(readShortcut).filter(isBound);

export function glyphText(mapping: Mapping, { fallback, typeName = (t) => t, i18n }: FaceOptions): string {
  const label = (s: Shortcut) => shortcutLabel(s, i18n);
  if (isMappingType(mapping, 'Dpad')) {
    const keys = [mapping.up, mapping.left, mapping.down, mapping.right].map(readShortcut);
    const radius = readShortcut(mapping.changeRadiusShortcut);
    const radiusChange = mapping.enableRadiusChange === true;
    if (!keys.every(isBound) || (radiusChange && !isBound(radius))) return typeName(mapping.mappingType);
    const text = keys.map(label).join('') + (radiusChange ? `\n${label(radius)}` : '');
    return text.length > 9 ? typeName(mapping.mappingType) : text;
  }
  if (isMappingType(mapping, 'Macro')) {
    const trigger = readShortcut(mapping.shortcut);
    return isBound(trigger) ? label(trigger) : fallback;
  }
  const shortcuts = boundShortcuts(mapping);
  if (shortcuts.length === 0) return fallback;
  return shortcuts.length === 1 ? label(shortcuts[0]) : typeName(mapping.mappingType);
}

export const mouseMarks = ['LMB', 'RMB', 'MMB', 'BMB', 'FMB', 'WhUp', 'WhDn'] as const;
export type MouseMark = (typeof mouseMarks)[number];

/** The mouse button a glyph draws instead of its text, or none. */
export function glyphMouseMark(mapping: Mapping): MouseMark | null {
  if (isMappingType(mapping, 'Dpad')) return null;
  let considered: Shortcut | null = null;
  if (isMappingType(mapping, 'Macro')) considered = readShortcut(mapping.shortcut);
  else if (Array.isArray(mapping.shortcuts) && mapping.shortcuts.length === 1)
    considered = readShortcut(mapping.shortcuts[0]);
  if (!considered || !isBound(considered) || considered.modifier !== '') return null;
  if (channelOfKeyName(considered.keyName) !== 'mouse') return null;
  const mark = keyLabel(considered.keyName);
  return (mouseMarks as readonly string[]).includes(mark) ? (mark as MouseMark) : null;
}

/** The ring styles, named as the guide pictures record them. */
export type RingStyle = 'interval' | 'single' | 'long' | 'solid';

export function ringStyle(mapping: Mapping): RingStyle {
  if (isMappingType(mapping, 'Tap')) {
    if (mapping.mode === 'Interval') return 'interval';
    if (mapping.mode === 'Single' || mapping.mode === 'SingleOnDown') return 'single';
    return mapping.mode === 'Long' ? 'long' : 'solid';
  }
  const record = mapping as Record<string, unknown>;
  const primary = readShortcut(isMappingType(mapping, 'Dpad') ? mapping.up : record.shortcut);
  if (primary.triggerType === 'Short') return 'single';
  return primary.triggerType === 'Long' ? 'long' : 'solid';
}

const dashes: Record<RingStyle, readonly number[] | null> = {
  interval: [1.5, 3.5],
  single: [6, 4],
  long: [11, 7],
  solid: null,
};

/** The dash lengths in pixels at a scale, or none for a solid ring. */
export function ringDash(style: RingStyle, scale: number): number[] | null {
  return dashes[style]?.map((length) => length * scale) ?? null;
}
