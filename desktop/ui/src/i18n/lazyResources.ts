// The texts of every other namespace: one file per language and namespace, each a chunk of its own, fetched when a
// view that needs it is opened or when the page is idle.

import { lazyNamespaces, type Language, type Namespace } from './namespaces';

// The boot namespaces are left out: they are in the first script already (bootResources.ts).
const loaders = import.meta.glob<Record<string, unknown>>(
  ['./locales/*/*.json', '!./locales/*/{common,nav,titlebar,home,inbox,settings,auth,update}.json'],
  { import: 'default' },
);

export function lazyNamespaceLoadable(language: string, namespace: string): boolean {
  return `./locales/${language}/${namespace}.json` in loaders;
}

export function loadNamespace(
  language: Language | string,
  namespace: Namespace | string,
): Promise<Record<string, unknown>> {
  const load = loaders[`./locales/${language}/${namespace}.json`];
  if (!load) return Promise.reject(new Error(`no texts for ${language}/${namespace}`));
  return load();
}

export { lazyNamespaces };
