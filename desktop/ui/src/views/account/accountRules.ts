// The account form's rules: what registration checks before anything is sent, and the words an error is shown in.

import type { i18n as I18n } from 'i18next';
import { errorText, fill, ownErrorText } from '../../common/errorText';

export type Mode = 'login' | 'register';
export type Method = 'email' | 'username';

export interface RegistrationInput {
  method: Method;
  username: string;
  password: string;
  confirm: string;
  showPassword: boolean;
}

// The first client-side rule a registration breaks (a key under `errors` of `auth`), or null when none.
export function registrationRule({
  method,
  username,
  password,
  confirm,
  showPassword,
}: RegistrationInput): string | null {
  const name = username.trim();
  if (method === 'username' || name !== '') {
    if (name.length < 6) return 'username_too_short';
    if (!/[A-Za-z]/.test(name)) return 'username_missing_letter';
    if (!/^[A-Za-z0-9_]+$/.test(name)) return 'username_invalid_characters';
  }
  if (method === 'username' || password !== '') {
    if (password.length < 8) return 'password_too_short';
    if (/^[0-9]+$/.test(password)) return 'password_entirely_numeric';
    if (!showPassword && confirm !== password) return 'passwordMismatch';
  }
  return null;
}

// The code and developer message of a rejected account operation.
export function rejectionOf(rejection: unknown): { code: string; developerMessage: string | null } {
  const record = rejection !== null && typeof rejection === 'object' ? (rejection as Record<string, unknown>) : null;
  const code = typeof record?.code === 'string' ? record.code : 'unknown';
  const message = record?.developerMessage;
  return { code, developerMessage: typeof message === 'string' && message !== '' ? message : null };
}

// The form's own text for the code, else the common one, else the server's developer message, else the generic text.
export function accountErrorText(i18n: I18n, code: string, developerMessage: string | null): string {
  const own = ownErrorText(i18n, 'auth', code);
  if (own !== null) return fill(i18n, own, { code });
  if (ownErrorText(i18n, 'common', code) !== null || developerMessage === null) return errorText(i18n, { code });
  return developerMessage;
}

// The merge counts worth telling after a sign-in, or null.
export function mergedCounts(answer: unknown): { profiles: number; basemaps: number } | null {
  const merge = (answer as { mergeStatus?: unknown } | null)?.mergeStatus as Record<string, unknown> | null | undefined;
  if (!merge || typeof merge !== 'object') return null;
  const profiles = typeof merge.mergedProfiles === 'number' ? merge.mergedProfiles : 0;
  const basemaps = typeof merge.mergedBasemaps === 'number' ? merge.mergedBasemaps : 0;
  return profiles > 0 || basemaps > 0 ? { profiles, basemaps } : null;
}
