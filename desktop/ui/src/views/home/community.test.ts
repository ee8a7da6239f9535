import { describe, expect, it } from 'vitest';
import { communityGroup } from './community';
import { svgImageSource, webLink } from '../../common/safeLinks';

describe('community group of the bootstrap', () => {
  it.each<[string, unknown, unknown]>([
    [
      'a full record, trimmed',
      { qq: ' 123456 ', qrcode: ' https://qm.qq.com/q/abc ', url: ' https://qm.qq.com/q/abc ' },
      { qq: '123456', qrcode: 'https://qm.qq.com/q/abc', url: 'https://qm.qq.com/q/abc' },
    ],
    ['only a QR text', { qq: '1', qrcode: 'join-me' }, { qq: '1', qrcode: 'join-me', url: null }],
    ['only a link', { url: 'http://example.com/g' }, { qq: '', qrcode: '', url: 'http://example.com/g' }],
    [
      'a script link is dropped',
      { qq: '1', qrcode: 'x', url: 'javascript:alert(1)' },
      { qq: '1', qrcode: 'x', url: null },
    ],
    ['a file link alone gives no record', { qq: '1', url: 'file:///etc/passwd' }, null],
    ['blank members give no record', { qq: '1', qrcode: '  ', url: '' }, null],
    ['members that are not texts count as empty', { qq: 5, qrcode: ['a'], url: { href: 'https://x' } }, null],
    ['no entry', undefined, null],
    ['an entry that is not an object', 'https://x', null],
  ])('%s', (_name, entry, expected) =>
    expect(communityGroup(entry === undefined ? {} : { 'app.qgroup': entry })).toEqual(expected),
  );

  it('without a configuration there is no group', () => expect(communityGroup(undefined)).toBeNull());
});

describe('links and pictures from the service', () => {
  it.each<[unknown, string | null]>([
    ['https://example.com', 'https://example.com/'],
    [' http://example.com/a b ', 'http://example.com/a%20b'],
    ['HTTPS://EXAMPLE.com/x', 'https://example.com/x'],
    ['javascript:alert(1)', null],
    ['data:text/html,<script>alert(1)</script>', null],
    ['mailto:a@b.c', null],
    ['//example.com', null],
    ['/relative', null],
    ['', null],
    [42, null],
  ])('webLink(%j) is %j', (text, expected) => expect(webLink(text)).toBe(expected));

  it('an SVG becomes an image address, never markup', () => {
    const svg = '<svg xmlns="http://www.w3.org/2000/svg"><rect/></svg>';
    expect(svgImageSource(svg)).toBe(`data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`);
    expect(svgImageSource('<?xml version="1.0"?>\n<svg viewBox="0 0 1 1"></svg>')).toMatch(/^data:image\/svg\+xml/);
  });

  it.each(['<img src=x onerror=alert(1)>', '<svgx>', 'plain text', null, 42])('%j is not shown', (value) =>
    expect(svgImageSource(value)).toBeNull(),
  );
});
