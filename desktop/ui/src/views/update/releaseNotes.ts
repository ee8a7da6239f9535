// What release notes may do: a link opens only as an absolute http, https or mailto address; anything else
// (relative, javascript:, file:, data:, unparsable) is left without a target.

import { webLink } from '../../common/safeLinks';

const noteSchemes = ['https:', 'http:', 'mailto:'];

export const openableUrl = (href: unknown): string | null => webLink(href, noteSchemes);

// Only these elements are drawn; raw HTML is dropped before it and images are never fetched.
export const noteElements = [
  'p',
  'ul',
  'ol',
  'li',
  'a',
  'code',
  'pre',
  'strong',
  'em',
  'del',
  'br',
  'hr',
  'blockquote',
  'h1',
  'h2',
  'h3',
  'h4',
  'h5',
  'h6',
];
