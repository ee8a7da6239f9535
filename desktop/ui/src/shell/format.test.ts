import { describe, expect, it } from 'vitest';
import { byteSizeText, relativeTimeText, sizeText } from './format';

const now = Date.parse('2026-06-01T12:00:00Z');
const ago = (seconds: number) => new Date(now - seconds * 1000).toISOString();

describe('relativeTimeText', () => {
  it.each([
    [ago(90), 'en', '1 minute ago'],
    [ago(59), 'en', '59 seconds ago'],
    [ago(0), 'en', 'now'],
    [ago(86400), 'en', 'yesterday'],
    [ago(3 * 604800), 'en', '3 weeks ago'],
    ['', 'en', ''],
    ['not a time', 'en', ''],
  ])('%s in %s: %s', (iso, language, text) => expect(relativeTimeText(iso, language, now)).toBe(text));
});

describe('byteSizeText and sizeText', () => {
  it.each([
    [512, '512 B'],
    [1536, '1.5 KB'],
    [10485760, '10 MB'],
    [15 * 1048576 + 400000, '15 MB'],
    [2 * 1073741824, '2 GB'],
  ])('%i bytes: %s', (bytes, text) => expect(byteSizeText(bytes, 'en')).toBe(text));

  it('joins the sides with the multiplication sign', () => expect(sizeText(1080, 2400)).toBe('1080×2400'));
});
