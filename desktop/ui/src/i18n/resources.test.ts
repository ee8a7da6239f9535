import { describe, expect, it } from 'vitest';
import i18next from 'i18next';
import { languages, namespaces, resources, type Namespace } from './resources';

// The number of keys each namespace holds. Views compose keys from codes and states, so a key that
// goes missing is not caught anywhere else; this table is the contract of the resource tree.
const KEY_COUNTS: Record<Namespace, number> = {
  common: 123,
  nav: 14,
  titlebar: 22,
  home: 45,
  usb: 289,
  library: 89,
  inbox: 49,
  app: 40,
  diagnostics: 128,
  editor: 461,
  settings: 46,
  auth: 54,
  runtime: 42,
  update: 20,
};

// Texts that read the same in both languages on purpose: the product name, version labels, the
// language names themselves, USB id labels and names that Chinese players use as they are.
const SAME_IN_BOTH = new Set([
  'common:appName',
  'common:version',
  'common:language.en',
  'common:language.zh-Hans',
  'library:version',
  'usb:ids',
  'editor:version',
  'editor:global.cursor.app',
  'editor:typeCategories.moba',
]);

// English texts that name different things in different places, which Chinese words apart: the running state
// and the input mode, stopping a run and an aiming reset that pauses, the companion link and the output transport,
// checking for an update and detecting hardware, the upload QR code and the pairing code, going back to the list and
// to the previous step, a template category and a mapping type group, deleting and removing from a scene, and a
// tap's repeat interval and its repeating mode.
const WORDED_APART = new Set([
  'MAPPING',
  'Stop',
  'Connection',
  'Checking…',
  'New code',
  'Back',
  'MOBA',
  'Remove',
  'Interval',
]);

type Leaves = Map<string, unknown>;

// Flattens a namespace to its dotted key paths; anything that is not an object is a leaf.
function leaves(tree: unknown, prefix = '', out: Leaves = new Map()): Leaves {
  for (const [name, value] of Object.entries(tree as Record<string, unknown>)) {
    const key = prefix + name;
    if (value !== null && typeof value === 'object' && !Array.isArray(value)) leaves(value, key + '.', out);
    else out.set(key, value);
  }
  return out;
}

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{\{\s*([\w.]+)\s*\}\}/g)].map((m) => m[1]).sort();
}

const tree = (lang: string, ns: Namespace): Leaves =>
  leaves((resources as Record<string, Record<string, unknown>>)[lang][ns]);

describe('text resources', () => {
  it('hold exactly the fourteen namespaces in both languages', () => {
    expect(Object.keys(resources).sort()).toEqual([...languages].sort());
    for (const lang of languages) {
      expect(Object.keys(resources[lang]).sort()).toEqual([...namespaces].sort());
    }
    expect(Object.keys(KEY_COUNTS).sort()).toEqual([...namespaces].sort());
  });

  describe.each(namespaces.map((ns) => [ns]))('namespace %s', (ns) => {
    const en = tree('en', ns);
    const zh = tree('zh-Hans', ns);

    it('has the same keys in English and Chinese, as many as its contract says', () => {
      const onlyEn = [...en.keys()].filter((k) => !zh.has(k));
      const onlyZh = [...zh.keys()].filter((k) => !en.has(k));
      expect({ onlyEn, onlyZh }).toEqual({ onlyEn: [], onlyZh: [] });
      expect(en.size).toBe(KEY_COUNTS[ns]);
    });

    it('has a non-empty text at every leaf', () => {
      const bad = [...en, ...zh].filter(([, v]) => typeof v !== 'string' || v.trim() === '').map(([k]) => k);
      expect(bad).toEqual([]);
    });

    it('keeps every placeholder of the English text in the Chinese one', () => {
      const lost: string[] = [];
      for (const [key, text] of en) {
        const chinese = zh.get(key);
        if (typeof text !== 'string' || typeof chinese !== 'string') continue;
        const have = new Set(placeholders(chinese));
        for (const name of placeholders(text)) if (!have.has(name)) lost.push(`${key}: {{${name}}}`);
      }
      expect(lost).toEqual([]);
    });

    it('translates every text that is more than a name or a symbol', () => {
      const untranslated = [...en]
        .filter(([key, text]) => zh.get(key) === text && !SAME_IN_BOTH.has(`${ns}:${key}`))
        // A text with no letters outside its placeholders ("—", "{{w}}×{{h}}") has nothing to translate.
        .filter(([, text]) => /\p{L}/u.test(String(text).replace(/\{\{[^}]*\}\}/g, '')))
        .map(([key]) => key);
      expect(untranslated).toEqual([]);
    });
  });

  it('say one thing with one wording in Chinese wherever English says it the same', () => {
    const chinese = new Map<string, Set<string>>();
    for (const ns of namespaces) {
      const zh = tree('zh-Hans', ns);
      for (const [key, text] of tree('en', ns)) {
        if (key.endsWith('_one') || WORDED_APART.has(String(text))) continue;
        chinese.set(String(text), (chinese.get(String(text)) ?? new Set()).add(String(zh.get(key))));
      }
    }
    const twoWordings = [...chinese].filter(([, words]) => words.size > 1).map(([text, words]) => [text, [...words]]);
    expect(twoWordings).toEqual([]);
    // "Desktop" is 电脑端 everywhere, the eyebrow of the home view included.
    const all = namespaces.flatMap((ns) => [...tree('zh-Hans', ns).values()].map(String));
    expect(all.filter((text) => text.includes('桌面端'))).toEqual([]);
  });

  it('serve Chinese texts through the text framework, with English for a key Chinese lacks', async () => {
    // A Chinese tree that lost the group `actions` of `common`.
    const { actions: _lost, ...zhCommonWithoutActions } = resources['zh-Hans'].common;
    const i18n = i18next.createInstance();
    await i18n.init({
      resources: { ...resources, 'zh-Hans': { ...resources['zh-Hans'], common: zhCommonWithoutActions } },
      lng: 'zh-Hans',
      fallbackLng: 'en',
      ns: [...namespaces],
      defaultNS: 'common',
      interpolation: { escapeValue: false },
    });
    // Values go in unescaped: the views render them as text, never as markup.
    expect(i18n.t('errors.unknown', { code: '<x>' })).toBe('出错了（<x>）。');
    expect(i18n.t('usb:panel.errors.generic', { code: 'setupapi_failed' })).toContain('setupapi_failed');
    expect(i18n.exists('usb:wizard.errors.pnputil_failed')).toBe(true);
    expect(i18n.exists('common:errors.no_such_code')).toBe(false);
    expect(i18n.t('actions.cancel')).toBe('Cancel');
    expect(i18n.t('language.label')).toBe('语言');
  });
});
