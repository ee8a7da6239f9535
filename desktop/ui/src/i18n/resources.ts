// The text resource tree of the UI: every text in English and Simplified Chinese, one JSON file per language and
// namespace, all at once (the page loads them apart: bootResources.ts, lazyResources.ts). Both languages carry
// exactly the same keys (resources.test.ts holds that).

import enCommon from './locales/en/common.json';
import enNav from './locales/en/nav.json';
import enTitlebar from './locales/en/titlebar.json';
import enHome from './locales/en/home.json';
import enUsb from './locales/en/usb.json';
import enLibrary from './locales/en/library.json';
import enInbox from './locales/en/inbox.json';
import enApp from './locales/en/app.json';
import enDiagnostics from './locales/en/diagnostics.json';
import enEditor from './locales/en/editor.json';
import enSettings from './locales/en/settings.json';
import enAuth from './locales/en/auth.json';
import enRuntime from './locales/en/runtime.json';
import enUpdate from './locales/en/update.json';
import zhCommon from './locales/zh-Hans/common.json';
import zhNav from './locales/zh-Hans/nav.json';
import zhTitlebar from './locales/zh-Hans/titlebar.json';
import zhHome from './locales/zh-Hans/home.json';
import zhUsb from './locales/zh-Hans/usb.json';
import zhLibrary from './locales/zh-Hans/library.json';
import zhInbox from './locales/zh-Hans/inbox.json';
import zhApp from './locales/zh-Hans/app.json';
import zhDiagnostics from './locales/zh-Hans/diagnostics.json';
import zhEditor from './locales/zh-Hans/editor.json';
import zhSettings from './locales/zh-Hans/settings.json';
import zhAuth from './locales/zh-Hans/auth.json';
import zhRuntime from './locales/zh-Hans/runtime.json';
import zhUpdate from './locales/zh-Hans/update.json';

import type { Language } from './namespaces';

export { defaultNamespace, fallbackLanguage, languages, namespaces } from './namespaces';
export type { Language, Namespace } from './namespaces';

const en = {
  common: enCommon,
  nav: enNav,
  titlebar: enTitlebar,
  home: enHome,
  usb: enUsb,
  library: enLibrary,
  inbox: enInbox,
  app: enApp,
  diagnostics: enDiagnostics,
  editor: enEditor,
  settings: enSettings,
  auth: enAuth,
  runtime: enRuntime,
  update: enUpdate,
};

// Typed after the English tree, so a key missing in Chinese is a type error as well as a test failure.
const zhHans: typeof en = {
  common: zhCommon,
  nav: zhNav,
  titlebar: zhTitlebar,
  home: zhHome,
  usb: zhUsb,
  library: zhLibrary,
  inbox: zhInbox,
  app: zhApp,
  diagnostics: zhDiagnostics,
  editor: zhEditor,
  settings: zhSettings,
  auth: zhAuth,
  runtime: zhRuntime,
  update: zhUpdate,
};

export const resources: Record<Language, typeof en> = {
  en,
  'zh-Hans': zhHans,
};
