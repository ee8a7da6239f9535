// The languages and namespaces of the text resource tree, without the texts themselves: what the page needs to know
// before it loads any of them.

export const languages = ['en', 'zh-Hans'] as const;
export type Language = (typeof languages)[number];

export const namespaces = [
  'common',
  'nav',
  'titlebar',
  'home',
  'usb',
  'library',
  'inbox',
  'app',
  'diagnostics',
  'editor',
  'settings',
  'auth',
  'runtime',
  'update',
] as const;
export type Namespace = (typeof namespaces)[number];

export const defaultNamespace: Namespace = 'common';
export const fallbackLanguage: Language = 'en';

// What the main window shows before any other view is opened: its frame (title bar, navigation, the settings and
// update dialogs) and the home view. These come with the page's first script; the rest is loaded apart.
export const bootNamespaces = ['common', 'nav', 'titlebar', 'home', 'inbox', 'settings', 'auth', 'update'] as const;
export type BootNamespace = (typeof bootNamespaces)[number];

export const lazyNamespaces: readonly Namespace[] = namespaces.filter(
  (ns) => !(bootNamespaces as readonly string[]).includes(ns),
);
