// Relative times ("48 seconds ago") as the page shows them: worded against a clock that ticks while any of them is
// on screen, so a time shown once keeps reading true instead of standing still at the moment it was drawn.

import { useSyncExternalStore } from 'react';
import { useTranslation } from 'react-i18next';
import { relativeTimeText } from './formatters';

/** The smallest unit a relative time names is the second. */
export const relativeTimeTickMs = 1000;

const watchers = new Set<() => void>();
let now = Date.now();
let timer: ReturnType<typeof setInterval> | null = null;

function watch(changed: () => void): () => void {
  watchers.add(changed);
  if (timer === null) {
    now = Date.now();
    timer = setInterval(() => {
      now = Date.now();
      for (const watcher of watchers) watcher();
    }, relativeTimeTickMs);
  }
  return () => {
    watchers.delete(changed);
    if (watchers.size === 0 && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };
}

/** `relativeTimeText` in the page language against the ticking clock; the component renders again each tick. */
export function useRelativeTime(): (iso: string | null | undefined) => string {
  const { i18n } = useTranslation();
  const at = useSyncExternalStore(watch, () => now);
  return (iso) => relativeTimeText(iso, i18n.language, at);
}
