// From a rejected command to the words a view shows. Codes come from the native side and may hold ":" (a detail
// after the code) or "." (dotted validation outcomes), so a code is looked up as one member name of the `errors`
// group, never handed to the text framework as a key where those characters would pick a namespace or a path.

import type { i18n as I18n } from 'i18next';
import { fallbackLanguage } from '../i18n/namespaces';

// The error code of a rejection: the text itself, the `code` member of an error record, or `otherwise`.
export function errorCode(rejection: unknown, otherwise = 'unknown'): string {
  if (typeof rejection === 'string') return rejection;
  if (rejection !== null && typeof rejection === 'object' && 'code' in rejection) {
    const code = (rejection as { code: unknown }).code;
    if (typeof code === 'string') return code;
  }
  return otherwise;
}

// The text under `group` → `code` of a namespace, in the current language or the fallback one. Any member name
// read from outside (an error code, a journal event, a driver state) is looked up this way, never as a key.
export function ownErrorText(i18n: I18n, namespace: string, code: string, group = 'errors'): string | null {
  for (const language of [i18n.language, fallbackLanguage]) {
    const texts: unknown = i18n.getResource(language, namespace, group);
    if (texts !== null && typeof texts === 'object' && Object.hasOwn(texts, code)) {
      const text = (texts as Record<string, unknown>)[code];
      if (typeof text === 'string') return text;
    }
  }
  return null;
}

// Fills the placeholders of a text taken from the tree directly.
export const fill = (i18n: I18n, text: string, values: Record<string, unknown>) =>
  i18n.services.interpolator.interpolate(text, values, i18n.language, {});

export function errorText(i18n: I18n, rejection: unknown): string {
  const code = errorCode(rejection);
  const own = ownErrorText(i18n, 'common', code);
  return own === null ? i18n.t('errors.unknown', { ns: 'common', code }) : fill(i18n, own, { code });
}

// For views with error texts of their own: their text for the code, else their generic text with the code filled in.
export function scopedErrorText(
  i18n: I18n,
  namespace: string,
  rejection: unknown,
  { group = 'errors', fallback = 'errors.generic', otherwise = 'unknown' } = {},
): string {
  const code = errorCode(rejection, otherwise);
  const own = ownErrorText(i18n, namespace, code, group);
  return own === null ? i18n.t(fallback, { ns: namespace, code }) : fill(i18n, own, { code });
}
