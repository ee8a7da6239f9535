// The user's accent colour and interface zoom, applied to the document and kept in local storage.

import {
  type AccentName,
  accentNames,
  readAccent,
  readFontScale,
  storageKeys,
  storageSet,
  zoomLevels,
} from './storage';

export const accents: Record<AccentName, { colour: string; deep: string }> = {
  green: { colour: '#10B981', deep: '#047857' },
  cyan: { colour: '#06B6D4', deep: '#0E7490' },
  amber: { colour: '#F59E0B', deep: '#B45309' },
  magenta: { colour: '#EC4899', deep: '#A21CAF' },
};

export function applyAccent(name: string, root: HTMLElement = document.documentElement): AccentName {
  const accent: AccentName = (accentNames as readonly string[]).includes(name) ? (name as AccentName) : 'green';
  const { colour, deep } = accents[accent];
  root.style.setProperty('--accent', colour);
  root.style.setProperty('--accent-deep', deep);
  root.style.setProperty('--accent-tint', `color-mix(in oklch, ${colour}, transparent 86%)`);
  return accent;
}

export function chooseAccent(name: AccentName): void {
  applyAccent(name);
  storageSet(storageKeys.accent, name);
}

export const applyStoredAccent = () => applyAccent(readAccent());

export const clampFontScale = (index: number) =>
  Math.min(zoomLevels.length - 1, Math.max(0, Number.isFinite(index) ? Math.trunc(index) : 2));

// The shell's windows are browser pages, so the webview's zoom is the page's own CSS zoom.
export function setPageZoom(factor: number, root: HTMLElement = document.documentElement): void {
  try {
    root.style.setProperty('zoom', String(factor));
    // Zoomed, 100vh is taller than the window; frames that fill the window divide by this.
    root.style.setProperty('--page-zoom', String(factor));
  } catch {
    // A page that cannot zoom keeps its size.
  }
}

export function applyFontScale(index: number): number {
  const level = clampFontScale(index);
  setPageZoom(zoomLevels[level]);
  storageSet(storageKeys.fontScale, String(level));
  return level;
}

export const applyStoredFontScale = () => applyFontScale(readFontScale());
