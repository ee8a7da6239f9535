// @vitest-environment jsdom
// What the version banner says for each verdict, and its copy button's short-lived "Copied".
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => import('../testing/fakeBridge'));

import { act } from 'react';
import type { Root } from 'react-dom/client';
import type { CursorLinkNegotiation } from '../api/companionLink';
import { resetBridge } from '../testing/fakeBridge';
import { renderWithSession } from '../testing/renderPage';
import { VersionVerdictBanner } from './VersionVerdictBanner';

let root: Root;
const host = document.createElement('div');
document.body.append(host);

afterEach(async () => {
  await act(async () => root.unmount());
  resetBridge();
  vi.useRealTimers();
});

const buttons = () => [...host.querySelectorAll('button')].map((b) => b.textContent);

describe('VersionVerdictBanner', () => {
  it.each<[CursorLinkNegotiation, string | null, string, string, boolean]>([
    [
      'appOutdated',
      '0.9',
      'Update the phone App',
      "This phone's Tovix App (v0.9) is older than this PC needs (v1.2.0). Reinstall it, then pair again.",
      false,
    ],
    [
      'appOutdated',
      null,
      'Update the phone App',
      "This phone's Tovix App (v—) is older than this PC needs (v1.2.0).",
      false,
    ],
    ['desktopOutdated', '9.0', 'Update Tovix on this PC', 'The phone App is newer than this desktop app.', true],
    ['revoked', '1.2.0', 'Version mismatch', 'The phone App is newer than this desktop app.', false],
  ])('%s (app %s): %s', async (verdict, app, title, body, site) => {
    root = await renderWithSession(
      <VersionVerdictBanner verdict={verdict} appVersion={app} bundledAppVersion="1.2.0" />,
      host,
    );
    expect(host.textContent).toContain(title);
    expect(host.textContent).toContain(body);
    expect(host.textContent?.includes('https://tovix.wexlo.com/')).toBe(site);
    expect(buttons()).toEqual(site ? ['Open', 'Copy'] : []);
  });

  it('copies the web site and says so for a moment', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    root = await renderWithSession(
      <VersionVerdictBanner verdict="desktopOutdated" appVersion="9.0" bundledAppVersion="1.2.0" />,
      host,
    );
    vi.useFakeTimers();
    await act(async () => [...host.querySelectorAll('button')].find((b) => b.textContent === 'Copy')!.click());
    expect(writeText).toHaveBeenCalledWith('https://tovix.wexlo.com/');
    expect(buttons()).toEqual(['Open', 'Copied']);
    await act(async () => vi.advanceTimersByTime(1499));
    expect(buttons()).toEqual(['Open', 'Copied']);
    await act(async () => vi.advanceTimersByTime(1));
    expect(buttons()).toEqual(['Open', 'Copy']);
  });
});
