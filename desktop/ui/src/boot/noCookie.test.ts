// @vitest-environment jsdom
// A file of its own: what the texts' modules do as they load is seen only by the first import of them.
import { expect, it, vi } from 'vitest';

// In a new page process the first read of the cookies waits on the browser's cookie store, before the first view.
it("loading and starting the page's texts reads no cookie", async () => {
  const cookie = vi.spyOn(Document.prototype, 'cookie', 'get');
  const { createPageI18n } = await import('./i18n');
  expect(createPageI18n(async () => ({})).language).toBe('en');
  expect(cookie).not.toHaveBeenCalled();
});
