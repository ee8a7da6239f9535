// The text framework of every page: both languages and all namespaces loaded at once, the stored choice before
// the browser's language, and every detected value passed through the language rule before it is used.

import i18next, { type i18n as I18n } from 'i18next';
import LanguageDetector from 'i18next-browser-languagedetector';
import { initReactI18next } from 'react-i18next';
import { defaultNamespace, fallbackLanguage, languages, namespaces, resources } from '../i18n/resources';
import { languageRule } from '../shell/language';
import { storageKeys, storageSet } from '../shell/storage';

export function createI18n(): I18n {
  const instance = i18next.createInstance();
  const detector = new LanguageDetector(null, {
    order: ['localStorage', 'navigator'],
    lookupLocalStorage: storageKeys.language,
    caches: ['localStorage'],
    convertDetectedLanguage: (value: string) => languageRule(value),
  });
  void instance
    .use(detector)
    .use(initReactI18next)
    .init({
      resources,
      ns: [...namespaces],
      defaultNS: defaultNamespace,
      fallbackLng: fallbackLanguage,
      supportedLngs: [...languages],
      nonExplicitSupportedLngs: false,
      load: 'currentOnly',
      interpolation: { escapeValue: false },
      initAsync: false,
      returnNull: false,
    });
  // The document's language picks the right CJK glyphs and tells assistive tools what they read.
  const markDocument = (language: string) => {
    if (typeof document !== 'undefined') document.documentElement.lang = language;
  };
  markDocument(instance.language);
  instance.on('languageChanged', markDocument);
  return instance;
}

// The language switch: the framework first, then the stored choice.
export async function switchLanguage(instance: I18n, value: string): Promise<void> {
  const language = languageRule(value);
  await instance.changeLanguage(language);
  storageSet(storageKeys.language, language);
}
