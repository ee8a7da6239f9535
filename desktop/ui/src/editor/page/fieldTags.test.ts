// Every field tag the inspector and the global settings panel show has its text in both languages, the Chinese one
// in Chinese: a tag added to a panel without its text would show in English in the Chinese editor.
import { describe, expect, it } from 'vitest';
import en from '../../i18n/locales/en/editor.json';
import zh from '../../i18n/locales/zh-Hans/editor.json';

const sources = import.meta.glob(['../page/*.tsx', '../globalPanel/*.tsx', '!**/*.test.tsx'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

// Tags written as `tag="…"` or passed on as a tag argument ('START', 'DURATION', …).
const tagsIn = (source: string) => [...source.matchAll(/tag="([A-Z]+)"|'([A-Z]{2,})'/g)].map((m) => m[1] ?? m[2]);

describe('field tags', () => {
  const used = [...new Set(Object.values(sources).flatMap(tagsIn))].sort();

  it('finds the tags of the panels', () =>
    expect(used).toEqual(expect.arrayContaining(['NAME', 'ORIENT', 'KEY', 'POSITION', 'DURATION'])));

  it.each(used)('%s reads as itself in English and in Chinese characters in Chinese', (tag) => {
    expect((en.fieldTags as Record<string, string>)[tag]).toBe(tag);
    expect((zh.fieldTags as Record<string, string>)[tag]).toMatch(/^\p{Script=Han}+$/u);
  });
});
