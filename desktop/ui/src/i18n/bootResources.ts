// The texts of the boot namespaces in both languages, carried by the page's first script, so the first view renders
// with its texts without waiting for another file.

import enCommon from './locales/en/common.json';
import enNav from './locales/en/nav.json';
import enTitlebar from './locales/en/titlebar.json';
import enHome from './locales/en/home.json';
import enInbox from './locales/en/inbox.json';
import enSettings from './locales/en/settings.json';
import enAuth from './locales/en/auth.json';
import enUpdate from './locales/en/update.json';
import zhCommon from './locales/zh-Hans/common.json';
import zhNav from './locales/zh-Hans/nav.json';
import zhTitlebar from './locales/zh-Hans/titlebar.json';
import zhHome from './locales/zh-Hans/home.json';
import zhInbox from './locales/zh-Hans/inbox.json';
import zhSettings from './locales/zh-Hans/settings.json';
import zhAuth from './locales/zh-Hans/auth.json';
import zhUpdate from './locales/zh-Hans/update.json';
import type { BootNamespace, Language } from './namespaces';

const en = {
  common: enCommon,
  nav: enNav,
  titlebar: enTitlebar,
  home: enHome,
  inbox: enInbox,
  settings: enSettings,
  auth: enAuth,
  update: enUpdate,
} satisfies Record<BootNamespace, unknown>;

const zhHans: typeof en = {
  common: zhCommon,
  nav: zhNav,
  titlebar: zhTitlebar,
  home: zhHome,
  inbox: zhInbox,
  settings: zhSettings,
  auth: zhAuth,
  update: zhUpdate,
};

export const bootResources: Record<Language, typeof en> = { en, 'zh-Hans': zhHans };
