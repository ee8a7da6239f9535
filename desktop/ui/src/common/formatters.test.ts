import { describe, expect, it } from 'vitest';
import { byteSizeText, dateTimeText, hexText, relativeTimeText, sizeText, timeOfDayText } from './formatters';

const now = Date.parse('2026-06-15T12:00:00Z');
const ago = (seconds: number) => new Date(now - seconds * 1000).toISOString();

describe('relative time', () => {
  it.each([
    [ago(0), 'en', 'now'],
    [ago(59), 'en', '59 seconds ago'],
    [ago(90), 'en', '1 minute ago'],
    [ago(150), 'en', '2 minutes ago'],
    [ago(3600), 'en', '1 hour ago'],
    [ago(86400), 'en', 'yesterday'],
    [ago(3 * 86400), 'en', '3 days ago'],
    [ago(604800), 'en', 'last week'],
    [ago(2592000 * 2), 'en', '2 months ago'],
    [ago(31536000 * 2), 'en', '2 years ago'],
    [ago(-7200), 'en', 'in 2 hours'],
    [ago(86400), 'zh-Hans', '昨天'],
    [ago(120), 'zh-Hans', '2分钟前'],
  ])('%s in %s reads %j', (iso, language, text) => expect(relativeTimeText(iso, language, now)).toBe(text));

  it.each([null, undefined, '', 'not a time'])('%j gives an empty text', (iso) =>
    expect(relativeTimeText(iso, 'en', now)).toBe(''),
  );
});

describe('sizes and numbers', () => {
  it.each([
    [6353, 4, '0x18D1'],
    [0x2d01, 4, '0x2D01'],
    [1, 4, '0x0001'],
    [255, 2, '0xFF'],
    [0x12345, 4, '0x12345'],
  ])('hexText(%i, %i) is %s', (n, width, text) => expect(hexText(n, width)).toBe(text));

  it('hexText pads to four digits by default', () => expect(hexText(0x18d1)).toBe('0x18D1'));

  it('sizeText joins with the multiplication sign', () => expect(sizeText(1080, 2400)).toBe('1080×2400'));

  it.each([
    [0, 'en', '0 B'],
    [1023, 'en', '1023 B'],
    [1024, 'en', '1 KB'],
    [1536, 'en', '1.5 KB'],
    [10485760, 'en', '10 MB'],
    [15.6 * 1048576, 'en', '16 MB'],
    [1073741824 * 2.25, 'en', '2.3 GB'],
    [1536, 'zh-Hans', '1.5 KB'],
  ])('byteSizeText(%d, %s) is %s', (n, language, text) => expect(byteSizeText(n, language)).toBe(text));
});

describe('dates and times in the page language', () => {
  const at = new Date(2026, 11, 16, 17, 40, 11).toISOString();
  it.each([
    ['en', /^5:40:11\sPM$/, /^12\/16\/26, 5:40:11\sPM$/],
    ['zh-Hans', /^17:40:11$/, /^2026\/12\/16 17:40:11$/],
  ])('%s', (language, time, dateTime) => {
    expect(timeOfDayText(at, language)).toMatch(time);
    expect(dateTimeText(at, language)).toMatch(dateTime);
  });

  it('keep a text that is no time as it came', () =>
    expect([timeOfDayText('soon', 'en'), dateTimeText('', 'en')]).toEqual(['soon', '']));
});
