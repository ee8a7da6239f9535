// What release notes may do: a link opens only as an absolute http, https or mailto address; anything else
// (relative, javascript:, file:, data:, unparsable) is left without a target.

const openableSchemes = ['https:', 'http:', 'mailto:'];

export function openableUrl(href: unknown): string | null {
  if (typeof href !== 'string' || href.trim() === '') return null;
  let url: URL;
  try {
    url = new URL(href.trim());
  } catch {
    return null;
  }
  return openableSchemes.includes(url.protocol) ? url.href : null;
}

// Only these elements are drawn; raw HTML is dropped before it and images are never fetched.
export const noteElements = ['p', 'ul', 'ol', 'li', 'a', 'code', 'pre', 'strong', 'em', 'del', 'br', 'hr', 'blockquote', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6'];
