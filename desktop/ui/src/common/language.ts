// Which UI language a detected or stored value stands for, and the language tag the native commands take.
// Traditional Chinese has no texts of its own, so it reads as English rather than as Simplified Chinese.

import type { Language } from '../i18n/resources';

export function languageRule(value: string | null | undefined): Language {
  if (!value) return 'en';
  const lower = value.toLowerCase();
  if (!lower.startsWith('zh')) return 'en';
  return lower.includes('hant') || lower.includes('tw') || lower.includes('hk') ? 'en' : 'zh-Hans';
}

export type NativeLanguage = 'zh-CN' | 'en-US';

export function nativeLanguage(pageLanguage: string | null | undefined): NativeLanguage {
  return pageLanguage?.toLowerCase().startsWith('zh') ? 'zh-CN' : 'en-US';
}
