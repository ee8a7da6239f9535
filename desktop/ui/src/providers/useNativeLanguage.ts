// The language tag of native commands, read at each call from a reference that follows the page language, so a
// language change reaches the next command without remounting anything.

import { useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { nativeLanguage, type NativeLanguage } from '../common/language';

export function useNativeLanguage(): { readonly current: NativeLanguage } {
  const { i18n } = useTranslation();
  const ref = useRef<NativeLanguage>(nativeLanguage(i18n.language));
  ref.current = nativeLanguage(i18n.language);
  return ref;
}
