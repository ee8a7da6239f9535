// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createPageI18n, loadTexts, switchLanguage } from './i18n';
import { bootResources } from '../i18n/bootResources';
import { lazyNamespaceLoadable, loadNamespace } from '../i18n/lazyResources';
import { bootNamespaces, languages, lazyNamespaces, namespaces } from '../i18n/namespaces';
import { resources } from '../i18n/resources';

afterEach(() => localStorage.clear());

// The real loader, recording what it was asked for.
function recordingLoader() {
  const asked: string[] = [];
  const load = vi.fn((language: string, namespace: string) => {
    asked.push(`${language}/${namespace}`);
    return loadNamespace(language, namespace);
  });
  return { asked, load };
}

describe("the page's texts", () => {
  it("the boot namespaces are the full tree's, and every other namespace has a file of its own in both languages", () => {
    expect([...bootNamespaces, ...lazyNamespaces].sort()).toEqual([...namespaces].sort());
    for (const language of languages) {
      for (const ns of bootNamespaces) expect(bootResources[language][ns]).toEqual(resources[language][ns]);
      for (const ns of lazyNamespaces) expect(lazyNamespaceLoadable(language, ns), `${language}/${ns}`).toBe(true);
      for (const ns of bootNamespaces) expect(lazyNamespaceLoadable(language, ns), `${language}/${ns}`).toBe(false);
    }
  });

  it('starts with the boot namespaces at once and fetches the others only when asked, once', async () => {
    const { asked, load } = recordingLoader();
    const i18n = createPageI18n(load);
    expect(i18n.language).toBe('en');
    expect(i18n.t('title', { ns: 'home' })).toBe(resources.en.home.title);
    expect(i18n.t('appName')).toBe('Tovix');
    expect(asked).toEqual([]);
    expect(i18n.exists('title', { ns: 'usb' })).toBe(false);

    await loadTexts(i18n);
    expect([...asked].sort()).toEqual(lazyNamespaces.map((ns) => `en/${ns}`).sort());
    expect(i18n.t('title', { ns: 'usb' })).toBe(resources.en.usb.title);
    await loadTexts(i18n);
    expect(load).toHaveBeenCalledTimes(lazyNamespaces.length);
  });

  it('a stored Chinese page fetches its own texts and English as the fallback; switching back needs no fetch', async () => {
    localStorage.setItem('tovix.language', 'zh-Hans');
    const { asked, load } = recordingLoader();
    const i18n = createPageI18n(load);
    expect(i18n.language).toBe('zh-Hans');
    expect(i18n.t('title', { ns: 'home' })).toBe(resources['zh-Hans'].home.title);
    await loadTexts(i18n);
    const expected = ['zh-Hans', 'en'].flatMap((language) => lazyNamespaces.map((ns) => `${language}/${ns}`));
    expect([...asked].sort()).toEqual(expected.sort());
    expect(i18n.t('loading', { ns: 'editor' })).toBe(resources['zh-Hans'].editor.loading);

    await switchLanguage(i18n, 'en');
    expect(i18n.t('loading', { ns: 'editor' })).toBe(resources.en.editor.loading);
    expect(load).toHaveBeenCalledTimes(expected.length);
  });

  it('a switch to a language whose other namespaces were not fetched yet has them once it resolves', async () => {
    const { asked, load } = recordingLoader();
    const i18n = createPageI18n(load);
    await loadTexts(i18n);
    asked.length = 0;
    await switchLanguage(i18n, 'zh-Hans');
    expect([...asked].sort()).toEqual(lazyNamespaces.map((ns) => `zh-Hans/${ns}`).sort());
    expect(i18n.t('title', { ns: 'usb' })).toBe(resources['zh-Hans'].usb.title);
    expect(i18n.t('title', { ns: 'home' })).toBe(resources['zh-Hans'].home.title);
  });

  it('a namespace that cannot be fetched leaves its keys, and texts load once the loader answers again', async () => {
    let down = true;
    const load = (language: string, namespace: string) =>
      down ? Promise.reject(new Error('shell gone')) : loadNamespace(language, namespace);
    const i18n = createPageI18n(load);
    i18n.options.maxRetries = 0;
    await loadTexts(i18n);
    expect(i18n.exists('title', { ns: 'usb' })).toBe(false);
    down = false;
    await i18n.reloadResources(['en'], [...lazyNamespaces]);
    expect(i18n.t('title', { ns: 'usb' })).toBe(resources.en.usb.title);
  });
});
