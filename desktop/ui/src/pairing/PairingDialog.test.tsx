// @vitest-environment jsdom
// The pairing dialog against a fake native side: one pairing token held at a time and stopped on close, the trusted
// phone instead of a code, and the calibration step choosing the phone's calibration for the profile only once.
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => import('../testing/fakeBridge'));

import { act, useState } from 'react';
import type { Root } from 'react-dom/client';
import type { DeviceFingerprint, TrustedPhone } from '../api/companionLink';
import { calibrationDeviceKey } from '../calibration/record';
import { DeviceProvider } from '../providers/DeviceProvider';
import { emptySnapshot } from '../providers/deviceStatus';
import { VerificationProvider } from '../providers/VerificationProvider';
import { callsOf, commands, emitNative, issueToken, resetBridge, tokensOf } from '../testing/fakeBridge';
import { answerCompanionApp } from '../testing/companionLink';
import { pressButton, quietConsole } from '../testing/host';
import { renderWithSession } from '../testing/renderPage';
import { PairingDialog } from './PairingDialog';

quietConsole('info');

const pixel: TrustedPhone = {
  deviceKey: 'pixel-8',
  name: 'Pixel 8',
  appVersion: '1.2.0',
  lastConnectedAt: '2026-12-01T10:00:00Z',
};
const fingerprint: DeviceFingerprint = {
  manufacturer: 'Google',
  brand: 'google',
  device: 'shiba',
  model: 'Pixel 8',
  natW: 1080,
  natH: 2400,
};
const record = {
  displayName: 'google Pixel 8（Google） · 1080x2400',
  orientationByRotation: { '0': 'portrait', '90': 'landscapeLeft', '270': 'landscapeRight' },
  calibratedDimsPxByRotation: { '0': [1080, 2400] },
  requiredRotations: [0, 90, 270],
};

let root: Root;
const host = document.createElement('div');
document.body.append(host);

function answerLink({
  trusted = null,
  status = { phase: 'offline' },
}: { trusted?: TrustedPhone | null; status?: object } = {}) {
  commands.set('device_snapshot', () => emptySnapshot);
  commands.set('cursor_link_start', () => {
    const n = issueToken();
    return {
      token: `t${n}`,
      payload: 'p',
      qrSvg: '<svg/>',
      host: '192.0.2.7',
      port: 8422,
      manualCode: `CODE${n}`,
      expiresInSeconds: 300,
      reachable: true,
    };
  });
  commands.set('cursor_link_stop', () => null);
  answerCompanionApp({ trusted, status });
  commands.set('cursor_link_unpair', () => null);
}

// The dialog as a view holds it: "Done" and the close button set it shut.
function Holder({
  profileId,
  onCalibrated,
  focusStep,
}: {
  profileId?: string;
  onCalibrated?: () => void;
  focusStep?: 3;
}) {
  const [open, setOpen] = useState(true);
  return (
    <DeviceProvider>
      <VerificationProvider>
        <PairingDialog
          open={open}
          onClose={() => setOpen(false)}
          profileId={profileId}
          onCalibrated={onCalibrated}
          focusStep={focusStep}
        />
      </VerificationProvider>
    </DeviceProvider>
  );
}

async function open(props: { profileId?: string; onCalibrated?: () => void; focusStep?: 3 } = {}) {
  root = await renderWithSession(<Holder {...props} />, host);
}

const text = () => host.textContent ?? '';
const manualCode = () => host.querySelector('[data-testid=pairing-manual-code]')?.textContent ?? null;
const stops = () => tokensOf('cursor_link_stop');
const press = (label: string) => pressButton(host, label);

afterEach(async () => {
  await act(async () => root.unmount());
  resetBridge();
});

describe('PairingDialog', () => {
  it('shows a trusted phone that is offline instead of a code, and a fresh code with the rebind hint on request', async () => {
    answerLink({ trusted: pixel });
    await open();
    await vi.waitFor(() => expect(host.querySelector('[data-testid=trusted-phone]')).not.toBeNull());
    expect(text()).toContain('Offline · reconnects automatically when in range');
    expect(manualCode()).toBeNull();
    expect(host.querySelector('[data-testid=pairing-step-install]')?.getAttribute('data-open')).toBe('false');
    expect(text()).not.toContain('Scan this code with the new phone');
    // The calibration step asks for the paired phone to come online, not for a pairing the card says is there.
    const calibrateStep = () => host.querySelector('[data-testid=pairing-step-calibrate]')?.textContent ?? '';
    expect(calibrateStep()).toContain('The paired phone is offline. Open the Tovix App on it to reconnect.');
    expect(calibrateStep()).not.toContain('Pair a phone first.');

    await press('Pair a new phone');
    await vi.waitFor(() => expect(manualCode()).toBe('192.0.2.7:8422:CODE2'));
    expect(stops()).toEqual(['t1']);
    expect(host.querySelector('[data-testid=trusted-phone]')).toBeNull();
    expect(text()).toContain("Scan this code with the new phone's Tovix App. The old phone will be unpaired");

    // A phone that connects with the new code ends the rebinding: the trusted card comes back.
    commands.set('cursor_link_status', () => ({
      phase: 'connected',
      name: 'Pixel 9',
      negotiation: 'compatible',
      appVersion: '1.2.0',
    }));
    await act(async () =>
      emitNative('tovix://cursor-link', {
        phase: 'connected',
        name: 'Pixel 9',
        negotiation: 'compatible',
        appVersion: '1.2.0',
      }),
    );
    await vi.waitFor(() => expect(text()).toContain('Connected · auto-reconnects'));
    expect(host.querySelector('[data-testid=pairing-step-install]')?.textContent).toContain('Installed');
  });

  it('holds one token at a time and stops the last one when it closes', async () => {
    answerLink();
    await open();
    await vi.waitFor(() => expect(manualCode()).toBe('192.0.2.7:8422:CODE1'));
    expect(host.querySelector('[data-testid=pairing-step-install]')?.getAttribute('data-open')).toBe('true');
    expect(host.querySelector('[data-testid=pairing-step-calibrate]')?.textContent).toContain('Pair a phone first.');
    await press('New code');
    await vi.waitFor(() => expect(manualCode()).toBe('192.0.2.7:8422:CODE2'));
    expect(stops()).toEqual(['t1']);
    await press('Done');
    expect(host.querySelector('[data-testid=pairing-dialog]')).toBeNull();
    expect(stops()).toEqual(['t1', 't2']);
  });

  it('stops a token whose answer arrives after the dialog closed', async () => {
    answerLink();
    let answer: (value: unknown) => void = () => {};
    commands.set('cursor_link_start', () => new Promise((resolve) => (answer = resolve)));
    await open();
    await press('Done');
    await act(async () =>
      answer({
        token: 'late',
        payload: '',
        qrSvg: '<svg/>',
        host: 'h',
        port: 1,
        manualCode: '',
        expiresInSeconds: 1,
        reachable: true,
      }),
    );
    expect(stops()).toEqual(['late']);
  });

  it('brings the calibration step into view and outlines it for a moment when opened for it', async () => {
    answerLink();
    const scrolled = vi.fn();
    const own = Element.prototype.scrollIntoView;
    Element.prototype.scrollIntoView = scrolled;
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      await open({ focusStep: 3 });
      const step = () => host.querySelector('[data-testid=pairing-step-calibrate]')!;
      await act(async () => vi.advanceTimersByTime(79));
      expect(scrolled).not.toHaveBeenCalled();
      await act(async () => vi.advanceTimersByTime(1));
      expect(scrolled).toHaveBeenCalledWith({ behavior: 'smooth', block: 'center' });
      expect(scrolled.mock.contexts[0]).toBe(step());
      expect(step().getAttribute('data-highlighted')).toBe('true');
      await act(async () => vi.advanceTimersByTime(1719));
      expect(step().getAttribute('data-highlighted')).toBe('true');
      await act(async () => vi.advanceTimersByTime(1));
      expect(step().hasAttribute('data-highlighted')).toBe(false);
    } finally {
      vi.useRealTimers();
      Element.prototype.scrollIntoView = own;
    }
  });

  it.each([
    ['its code', { code: 'lan_no_address' }, 'Something went wrong (lan_no_address).'],
    ['no code', new Error('socket'), 'Something went wrong (cursor_link_unavailable).'],
  ])('shows why the link could not start, for a rejection with %s', async (_, rejection, shown) => {
    answerLink();
    commands.set('cursor_link_start', () => Promise.reject(rejection));
    await open();
    await vi.waitFor(() => expect(host.querySelector('[role=alert]')?.textContent).toBe(shown));
    expect(manualCode()).toBeNull();
  });

  it.each([
    ['already has it selected', calibrationDeviceKey(fingerprint), 0],
    ['has another device selected', 'Other/Phone/x/y/720x1600', 1],
    ['has nothing selected', null, 1],
  ])('selects the phone calibration for a profile that %s only when it differs', async (_, selected, selects) => {
    answerLink({
      trusted: pixel,
      status: { phase: 'connected', name: 'Pixel 8', negotiation: 'compatible', appVersion: '1.2.0' },
    });
    commands.set('cursor_link_device', () => fingerprint);
    commands.set('calibration_get', () => record);
    commands.set('profile_calibration_get', () => (selected === null ? null : { selectedDeviceKey: selected }));
    commands.set('profile_calibration_select', (args) => ({ selectedDeviceKey: args.deviceKey }));
    const onCalibrated = vi.fn();
    await open({ profileId: 'profile-1', onCalibrated });
    await vi.waitFor(() =>
      expect(text()).toContain('Calibrated: google Pixel 8（Google） · 1080x2400 (3 orientations)'),
    );
    await vi.waitFor(() => expect(callsOf('profile_calibration_get')).toEqual([{ profileId: 'profile-1' }]));
    // The choice follows the profile's answer on promises alone: once every one queued has run, it is made.
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(callsOf('profile_calibration_select')).toEqual(
      selects ? [{ profileId: 'profile-1', deviceKey: calibrationDeviceKey(fingerprint) }] : [],
    );
    expect(onCalibrated).toHaveBeenCalledTimes(selects);
    expect(text()).toContain('Recalibrate');
  });
});
