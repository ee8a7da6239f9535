// The text framework of every page: the stored choice before the browser's language, and every detected value passed
// through the language rule before it is used. The page starts with the boot namespaces in both languages and loads
// every other namespace apart (createPageI18n); createI18n holds every text at once.

import i18next, { type BackendModule, type i18n as I18n, type InitOptions, type LanguageDetectorModule } from 'i18next';
import { initReactI18next } from 'react-i18next';
import {
  bootNamespaces,
  defaultNamespace,
  fallbackLanguage,
  languages,
  lazyNamespaces,
  namespaces,
} from '../i18n/namespaces';
import { bootResources } from '../i18n/bootResources';
import { loadNamespace } from '../i18n/lazyResources';
import { resources } from '../i18n/resources';
import { languageRule } from '../common/language';
import { storageGet, storageKeys, storageSet } from '../common/storage';

// A tag as the page takes one from storage or the browser: letters, digits and `-_@.`, nothing a document attribute
// could be broken out of.
const plainTag = (tag: unknown): tag is string =>
  typeof tag === 'string' && /^[A-Za-z0-9_@.-]{1,128}$/.test(tag) && !tag.includes('..');

// The stored choice, then the browser's languages, each through the language rule; the chosen one is stored back.
// Our own rather than the framework's browser detector, which reads the document's cookies as it loads: in a new
// page process that read waits on the browser's cookie store, tens of milliseconds before the first view.
export function pageLanguageDetector(): LanguageDetectorModule {
  return {
    type: 'languageDetector',
    init: () => {},
    detect: () => {
      const found: unknown[] = [storageGet(storageKeys.language) || undefined];
      if (typeof navigator !== 'undefined') found.push(...(navigator.languages ?? []), navigator.language);
      return found.filter(plainTag).map(languageRule);
    },
    cacheUserLanguage: (language: string) => {
      if (language !== 'cimode') storageSet(storageKeys.language, language);
    },
  };
}

function setUp(instance: I18n, options: InitOptions): I18n {
  const detector = pageLanguageDetector();
  void instance
    .use(detector)
    .use(initReactI18next)
    .init({
      defaultNS: defaultNamespace,
      fallbackLng: fallbackLanguage,
      supportedLngs: [...languages],
      nonExplicitSupportedLngs: false,
      load: 'currentOnly',
      interpolation: { escapeValue: false },
      // The framework's own separators, named: so every key is taken for a namespace and a path, where left unnamed
      // each lookup first tests its key for words of a sentence, which doubles what a text costs the first render.
      nsSeparator: ':',
      keySeparator: '.',
      initAsync: false,
      returnNull: false,
      ...options,
    });
  // The document's language picks the right CJK glyphs and tells assistive tools what they read.
  const markDocument = (language: string) => {
    if (typeof document !== 'undefined') document.documentElement.lang = language;
  };
  markDocument(instance.language);
  instance.on('languageChanged', markDocument);
  return instance;
}

// Every language and namespace at once.
export function createI18n(): I18n {
  return setUp(i18next.createInstance(), { resources, ns: [...namespaces] });
}

// The page's own: the boot namespaces come with the script; the others are fetched by `loadTexts` (a view's chunk
// waits for it) and, for a language switched to later, by the switch itself.
export function createPageI18n(load: (language: string, namespace: string) => Promise<object> = loadNamespace): I18n {
  const backend: BackendModule = {
    type: 'backend',
    init: () => {},
    read: (language, namespace, callback) => {
      load(language, namespace).then(
        (texts) => callback(null, texts as never),
        (err: unknown) => callback(err instanceof Error ? err : new Error(String(err)), false),
      );
    },
  };
  // The framework adds the namespaces it fetches to the object it is given: a copy of its own keeps the module's.
  const resources = Object.fromEntries(
    Object.entries(bootResources).map(([language, texts]) => [language, { ...texts }]),
  );
  return setUp(i18next.createInstance().use(backend), {
    resources,
    partialBundledLanguages: true,
    ns: [...bootNamespaces],
  });
}

const pageTexts = new WeakMap<I18n, Promise<void>>();

// Every namespace of the page's language (and of the fallback language) is there once it resolves. It never rejects:
// a namespace that could not be fetched shows its keys, and the next call tries again.
export function loadTexts(instance: I18n): Promise<void> {
  let loading = pageTexts.get(instance);
  if (!loading) {
    loading = instance.loadNamespaces([...lazyNamespaces]).catch(() => {
      pageTexts.delete(instance);
    });
    pageTexts.set(instance, loading);
  }
  return loading;
}

// The language switch: the framework first, then the stored choice.
export async function switchLanguage(instance: I18n, value: string): Promise<void> {
  const language = languageRule(value);
  await instance.changeLanguage(language);
  storageSet(storageKeys.language, language);
}
