// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createI18n, switchLanguage } from '../boot/i18n';
import { languageRule, nativeLanguage } from './language';

describe('language rule', () => {
  it.each([
    [null, 'en'],
    ['', 'en'],
    ['en-US', 'en'],
    ['fr-FR', 'en'],
    ['zh-TW', 'en'],
    ['zh-Hant-HK', 'en'],
    ['zh-HK', 'en'],
    ['zh-hant', 'en'],
    ['zh', 'zh-Hans'],
    ['zh-CN', 'zh-Hans'],
    ['ZH-SG', 'zh-Hans'],
    ['zh-Hans', 'zh-Hans'],
  ])('%s reads as %s', (value, expected) => expect(languageRule(value)).toBe(expected));

  it.each([
    ['zh-Hans', 'zh-CN'],
    ['ZH', 'zh-CN'],
    ['en', 'en-US'],
    ['', 'en-US'],
  ])('native tag of %s is %s', (page, expected) => expect(nativeLanguage(page)).toBe(expected));
});

describe('language detection at boot', () => {
  afterEach(() => {
    localStorage.clear();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  const browserLanguages = (...languages: string[]) => {
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(languages);
    vi.spyOn(navigator, 'language', 'get').mockReturnValue(languages[0]);
  };

  it.each([
    [['zh-CN'], 'zh-Hans'],
    [['zh-TW'], 'en'],
    [['fr-FR', 'zh-CN'], 'en'],
    [['ZH-SG'], 'zh-Hans'],
  ])('browser %j gives %s and caches it', (languages, expected) => {
    browserLanguages(...languages);
    expect(createI18n().language).toBe(expected);
    expect(localStorage.getItem('tovix.language')).toBe(expected);
  });

  it('a stored choice wins over the browser, and a stored tag passes the rule too', () => {
    browserLanguages('en-US');
    localStorage.setItem('tovix.language', 'zh-Hans');
    expect(createI18n().language).toBe('zh-Hans');
    localStorage.setItem('tovix.language', 'zh-Hant');
    expect(createI18n().language).toBe('en');
  });

  it("a stored value that is no plain tag is passed over for the browser's", () => {
    browserLanguages('zh-CN');
    localStorage.setItem('tovix.language', '" onmouseover="x()');
    expect(createI18n().language).toBe('zh-Hans');
    expect(localStorage.getItem('tovix.language')).toBe('zh-Hans');
  });

  it('switching changes the texts first and then stores the choice', async () => {
    browserLanguages('en-US');
    const i18n = createI18n();
    expect(i18n.t('titlebar:states.ready')).toBe('READY');
    await switchLanguage(i18n, 'zh-Hans');
    expect(i18n.t('titlebar:states.ready')).toBe('就绪');
    expect(localStorage.getItem('tovix.language')).toBe('zh-Hans');
  });
});
