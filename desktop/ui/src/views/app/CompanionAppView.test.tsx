// @vitest-environment jsdom
// The companion-app view against a fake native side: what it shows of the trusted phone, the bundled App and the
// calibrated models, and that it follows the link's events.
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', () => import('../../testing/fakeBridge'));

import { act } from 'react';
import type { Root } from 'react-dom/client';
import { commands, emitNative, resetBridge } from '../../testing/fakeBridge';
import { answerCompanionApp } from '../../testing/companionLink';
import { quietConsole } from '../../testing/host';
import { renderWithSession } from '../../testing/renderPage';
import { CompanionAppView } from './CompanionAppView';

let root: Root;
const host = document.createElement('div');
document.body.append(host);
const section = (id: string) => host.querySelector(`[data-testid=${id}]`)?.textContent ?? '';

function answer({
  trusted = null as object | null,
  status = { phase: 'offline' } as object,
  available = true,
  list = {} as object,
}) {
  answerCompanionApp({ trusted, status, appAvailable: available });
  commands.set('calibration_list', () => list);
}

quietConsole('info');
afterEach(async () => {
  await act(async () => root.unmount());
  resetBridge();
});

describe('CompanionAppView', () => {
  it('shows no phone, the web site for a build without the App, and no calibrated model', async () => {
    answer({ available: false, list: { bad: 'not a record' } });
    root = await renderWithSession(<CompanionAppView />, host);
    await vi.waitFor(() => expect(section('app-install')).toContain('This build has no bundled App. Get it from'));
    expect(host.querySelector('[data-testid=app-install] a')?.getAttribute('href')).toBe('https://tovix.wexlo.com/');
    // Said as a plain note, not in the error colour and weight that a failure has.
    const elsewhere = host.querySelector<HTMLElement>('[data-testid=app-install-elsewhere]')!;
    const note = elsewhere.closest('p')!;
    expect([note.style.color, note.style.fontWeight, elsewhere.style.fontWeight]).toEqual(['var(--ink-2)', '', '']);
    expect(section('app-connection')).toContain('No phone paired yet.');
    expect(section('app-calibrated')).toContain('No device calibrated yet.');
    expect(host.textContent).not.toContain('Show install code…');
  });

  it('shows the trusted phone with its versions, an App update and the calibrated models, and follows the link', async () => {
    answer({
      trusted: {
        deviceKey: 'k',
        name: 'Pixel 8',
        appVersion: '1.1.0',
        lastConnectedAt: new Date(Date.now() - 3 * 3600e3).toISOString(),
      },
      status: { phase: 'connected', name: 'Pixel 8', negotiation: 'compatible', appVersion: '1.0.0' },
      list: {
        'G/P8/g/s/1080x2400': {
          displayName: 'google Pixel 8（Google） · 1080x2400',
          updatedAt: new Date().toISOString(),
          orientationByRotation: { 0: 'portrait', 90: 'portrait' },
        },
      },
    });
    root = await renderWithSession(<CompanionAppView />, host);
    await vi.waitFor(() => expect(section('app-connection')).toContain('Connected · auto-reconnects'));
    // The trusted phone's own App version counts before the status's.
    expect(section('app-connection')).toContain('App 1.1.0 · Desktop 0.10.0');
    expect(section('app-connection')).toContain('Last connected 3 hours ago');
    expect(section('app-install')).toContain('Bundled App v1.2.0');
    expect(section('app-install')).toContain("This phone's App (v1.1.0) is older than this PC needs (v1.2.0).");
    expect(section('app-calibrated')).toContain('google Pixel 8（Google） · 1080x2400');
    expect(section('app-calibrated')).toContain('2 orientations calibrated');

    commands.set('cursor_link_status', () => ({
      phase: 'incompatible',
      negotiation: 'appOutdated',
      appVersion: '0.1.0',
    }));
    await act(async () => emitNative('tovix://cursor-link', { phase: 'incompatible' }));
    await vi.waitFor(() => expect(section('app-connection')).toContain('Version mismatch — open pairing to update.'));
    expect(section('app-connection')).toContain('Offline · reconnects automatically when in range');
    expect(section('app-install')).not.toContain('is older than this PC needs');
  });
});
