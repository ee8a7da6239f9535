// How the user interface shows each mapping type a document may name: its icon, its category in the type picker,
// its colour and whether its glyph is drawn at twice the size.

export const typeCategories = ['tapSwipe', 'direction', 'camera', 'special', 'gamepad', 'moba'] as const;
export type TypeCategory = (typeof typeCategories)[number];

import type { IconName } from '../components/Icon';

export interface MappingTypeLook {
  /** The type's symbol as the design names it. */
  icon: string;
  /** The symbol as the page draws it: an SVG icon, the same size whatever the language's font. */
  iconName: IconName;
  category: TypeCategory;
  /** A design token. */
  colour: string;
  big: boolean;
}

const iconNames: Readonly<Record<string, IconName>> = {
  '●': 'typeTap',
  '⤳': 'typeSwipe',
  '→': 'typeSimpleSwipe',
  '✦': 'typeFourWay',
  '⊕': 'typeDpad',
  '◎': 'typeAiming',
  '◉': 'typeFreeLook',
  '≡': 'typeMacro',
  '↺': 'typeRecoil',
  '⊞': 'typeZoom',
  'ⓘ': 'typeInfo',
  '⊙': 'typeStickMouse',
  '⟡': 'typeMoba',
  '✕': 'typeCancel',
  '⇢': 'typeMove',
};

const look = (icon: string, category: TypeCategory, colour: string, big = false): MappingTypeLook => ({
  icon,
  iconName: iconNames[icon] ?? 'typeUnknown',
  category,
  colour: `var(--mt-${colour})`,
  big,
});

export const mappingTypeLooks: Readonly<Record<string, MappingTypeLook>> = Object.freeze({
  Tap: look('●', 'tapSwipe', 'default'),
  Swipe: look('⤳', 'tapSwipe', 'swipe'),
  SimpleSwipe: look('→', 'tapSwipe', 'simpleswipe'),
  FourWaySwipe: look('✦', 'tapSwipe', 'fourwayswipe', true),
  Dpad: look('⊕', 'direction', 'default', true),
  Aiming: look('◎', 'camera', 'aiming'),
  FreeLook: look('◉', 'camera', 'freelook'),
  Macro: look('≡', 'special', 'macro'),
  Recoil: look('↺', 'special', 'default'),
  ZoomIo: look('⊞', 'special', 'zoomio', true),
  Info: look('ⓘ', 'special', 'default'),
  DpadStick: look('⊕', 'gamepad', 'default', true),
  CameraPanStick: look('◎', 'gamepad', 'default', true),
  FreeLookStick: look('◉', 'gamepad', 'freelook'),
  StickMouse: look('⊙', 'gamepad', 'stickmouse'),
  Moba: look('⟡', 'moba', 'moba'),
  MobaStick: look('⟡', 'moba', 'moba', true),
  MobaDpad: look('✦', 'moba', 'default', true),
  MobaCancel: look('✕', 'moba', 'mobacancel'),
  RightButtonMove: look('⇢', 'moba', 'default', true),
});

const unknownLook = look('?', 'special', 'default');

/** A type this UI does not know is drawn like a plain special control. */
export const lookOf = (mappingType: string): MappingTypeLook =>
  Object.hasOwn(mappingTypeLooks, mappingType) ? mappingTypeLooks[mappingType] : unknownLook;
