// Links and pictures that come from the cloud service's configuration. A link is followed only when it is an
// absolute http or https address; a picture is shown only as an image, never inserted into the page as markup.

// `schemes` widens the choice for links that may also write a mail (release notes).
export function webLink(text: unknown, schemes: readonly string[] = ['http:', 'https:']): string | null {
  if (typeof text !== 'string' || text.trim() === '') return null;
  try {
    const url = new URL(text.trim());
    return schemes.includes(url.protocol) ? url.href : null;
  } catch {
    return null;
  }
}

/** An SVG document as an image address; an image cannot run scripts or reach into the page. */
export function svgImageSource(svg: unknown): string | null {
  if (typeof svg !== 'string' || !/^\s*(<\?xml[^>]*>\s*)?<svg[\s>]/i.test(svg)) return null;
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}
