// @vitest-environment jsdom
// A relative time on screen reads true as time goes by: "48 seconds ago" becomes "1 minute ago" without anything
// else changing on the page.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { createI18n } from '../boot/i18n';
import { relativeTimeTickMs, useRelativeTime } from './useRelativeTime';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function Ago({ iso }: { iso: string }) {
  const timeAgo = useRelativeTime();
  return <span>{timeAgo(iso)}</span>;
}

beforeEach(() => void vi.useFakeTimers({ now: Date.parse('2026-12-17T10:00:48Z') }));
afterEach(() => void vi.useRealTimers());

describe('useRelativeTime', () => {
  it('words the time again as the clock ticks, and stops ticking once nothing shows one', async () => {
    const i18n = createI18n();
    await i18n.changeLanguage('en');
    const host = document.createElement('div');
    const root = createRoot(host);
    await act(async () =>
      root.render(
        <I18nextProvider i18n={i18n}>
          <Ago iso="2026-12-17T10:00:00Z" />
        </I18nextProvider>,
      ),
    );
    expect(host.textContent).toBe('48 seconds ago');
    await act(async () => void vi.advanceTimersByTime(relativeTimeTickMs));
    expect(host.textContent).toBe('49 seconds ago');
    await act(async () => void vi.advanceTimersByTime(60 * relativeTimeTickMs));
    expect(host.textContent).toBe('2 minutes ago');
    await act(async () => root.unmount());
    expect(vi.getTimerCount()).toBe(0);
  });
});
