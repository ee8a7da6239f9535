// @vitest-environment jsdom
// The calibration step around a run (the run itself has its own tests): the HID session it starts for the chosen
// output and always stops, the upload that can be switched off, the profile's selection, and the failure text.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => import('../testing/fakeBridge'));
vi.mock('../calibration/run', async (original) => ({
  ...(await original<typeof import('../calibration/run')>()),
  runDeviceCalibration: vi.fn(),
}));

import { act } from 'react';
import type { Root } from 'react-dom/client';
import type { DeviceFingerprint } from '../api/companionLink';
import { calibrationDeviceKey } from '../calibration/record';
import { runDeviceCalibration, type CalibrationRunResult } from '../calibration/run';
import { DeviceProvider } from '../providers/DeviceProvider';
import { emptySnapshot, type DeviceSnapshot } from '../providers/deviceStatus';
import { setMethod, setSerialPort } from '../providers/outputMethod';
import { VerificationProvider } from '../providers/VerificationProvider';
import { storageKeys, storageRemove, storageSet } from '../common/storage';
import { argsOf, callsOf, commands, emitNative, invoke, resetBridge } from '../testing/fakeBridge';
import { renderWithSession } from '../testing/renderPage';
import { CalibrationStep } from './CalibrationStep';

const fingerprint: DeviceFingerprint = {
  manufacturer: 'Google',
  brand: 'google',
  device: 'shiba',
  model: 'Pixel 8',
  natW: 2400,
  natH: 1080,
};
const key = calibrationDeviceKey(fingerprint);
const calibration = {
  displayName: 'google Pixel 8（Google） · 1080x2400',
  orientationByRotation: { '0': 'portrait', '90': 'landscapeLeft', '270': 'landscapeRight' },
  calibratedDimsPxByRotation: { '0': [1080, 2400] },
  requiredRotations: [0, 90, 270],
};
const readyPhone = { platformId: '3-1.4', vid: 0x18d1, pid: 0x4ee1, serial: 'S1', name: 'Pixel', state: 'ready' };

let root: Root;
const host = document.createElement('div');
document.body.append(host);
const run = vi.mocked(runDeviceCalibration);

async function show(snapshot: DeviceSnapshot, props: { profileId?: string; onCalibrated?: () => void } = {}) {
  commands.set('device_snapshot', () => snapshot);
  commands.set('cursor_link_device', () => fingerprint);
  commands.set('calibration_get', () => null);
  for (const name of [
    'hid_session_start',
    'hid_session_stop',
    'cursor_link_cal_abort',
    'feedback_upload_calibration',
    'profile_calibration_select',
  ])
    commands.set(name, () => null);
  await mount(props);
  await vi.waitFor(() => expect(startButton().disabled).toBe(false));
}

async function mount(props: { profileId?: string; onCalibrated?: () => void } = {}) {
  root = await renderWithSession(
    <DeviceProvider>
      <VerificationProvider>
        <CalibrationStep connected {...props} />
      </VerificationProvider>
    </DeviceProvider>,
    host,
  );
}

const startButton = () => host.querySelector<HTMLButtonElement>('[data-testid=calibration-step] button')!;
const result = () => host.querySelector('[data-testid=calibration-result]')?.textContent ?? null;
const names = () => invoke.mock.calls.map(([name]) => name);
async function calibrate(answer: () => Promise<CalibrationRunResult>) {
  run.mockImplementationOnce(answer);
  await act(async () => startButton().click());
  await vi.waitFor(() => expect(result()).not.toBeNull());
  await vi.waitFor(() => expect(names()).toContain('cursor_link_cal_abort'));
}

beforeAll(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(async () => {
  await act(async () => root.unmount());
  resetBridge();
  run.mockReset();
  // Back to the automatic choice with the cable in effect.
  setMethod('aoa');
  setMethod('auto');
  setSerialPort('');
  storageRemove(storageKeys.calibrationUploadOff);
});

describe('CalibrationStep', () => {
  it('calibrates over the serial bridge with an empty selector, saves, uploads and selects for the profile', async () => {
    setMethod('esp32');
    setSerialPort(' /dev/ttyUSB0 ');
    const onCalibrated = vi.fn();
    await show(
      { ...emptySnapshot, phones: [readyPhone], bridges: [{ role: 'native_usb', serialDriverOk: false }] },
      { profileId: 'p1', onCalibrated },
    );
    expect(startButton().textContent).toBe('Calibrate this device');

    await calibrate(async () => ({ ok: true, calibration: calibration as never }));
    expect(argsOf('hid_session_start')).toEqual([
      {
        deviceSelector: '',
        devices: ['touch', 'pen'],
        transport: { kind: 'serial', port: '/dev/ttyUSB0' },
        runtimePerfLogging: false,
      },
    ]);
    expect(run.mock.calls[0][0]).toEqual(fingerprint);
    expect(result()).toBe('Pixel 8 calibrated and saved.');
    expect(host.textContent).toContain('Calibrated: google Pixel 8（Google） · 1080x2400 (3 orientations)');
    expect(startButton().textContent).toBe('Recalibrate');
    expect(argsOf('feedback_upload_calibration')).toEqual([{ deviceKey: key, language: 'en-US', sessionId: null }]);
    expect(callsOf('profile_calibration_select')).toEqual([{ profileId: 'p1', deviceKey: key }]);
    expect(onCalibrated).toHaveBeenCalledTimes(1);
    expect(names().slice(-2)).toEqual(['hid_session_stop', 'cursor_link_cal_abort']);
  });

  it('uploads nothing when the calibration upload is switched off', async () => {
    storageSet(storageKeys.calibrationUploadOff, '1');
    await show({ ...emptySnapshot, phones: [readyPhone] });
    await calibrate(async () => ({ ok: true, calibration: calibration as never }));
    expect(argsOf('hid_session_start')[0]).toMatchObject({ deviceSelector: '3-1.4', transport: undefined });
    expect(result()).toBe('Pixel 8 calibrated and saved.');
    expect(names()).not.toContain('feedback_upload_calibration');
  });

  it.each<[string, () => void, () => Promise<CalibrationRunResult>, string, boolean]>([
    [
      'a run that reports a code',
      () => {},
      async () => ({ ok: false, code: 'rotation_incomplete' }),
      'Calibration failed: Not all required orientations (portrait + both landscapes) were calibrated. Retry without rotating the phone yourself.',
      true,
    ],
    [
      'a HID session that does not start',
      () => commands.set('hid_session_start', () => Promise.reject('hid_open_failed')),
      async () => ({ ok: false, code: 'unused' }),
      "Calibration failed: Touch input isn't ready. Make sure the phone is connected and the Tovix Driver is installed.",
      false,
    ],
  ])('shows the failure of %s and leaves the session closed', async (_, prepare, answer, shown, sessionStarted) => {
    await show({ ...emptySnapshot, phones: [readyPhone] });
    prepare();
    await calibrate(answer);
    expect(result()).toBe(shown);
    expect(names().includes('hid_session_stop')).toBe(sessionStarted);
    expect(names()).not.toContain('feedback_upload_calibration');
    expect(startButton().disabled).toBe(false);
  });

  it('learns the model of a phone that tells it only after it connected', async () => {
    commands.set('device_snapshot', () => ({ ...emptySnapshot, phones: [readyPhone] }));
    commands.set('cursor_link_device', () => null);
    commands.set('calibration_get', (args) => (args.deviceKey === key ? calibration : null));
    await mount();
    await vi.waitFor(() => expect(host.textContent).toContain('Waiting for the phone to report its model…'));
    expect(startButton().disabled).toBe(true);
    await act(async () => emitNative('tovix://cursor-link-cal', { kind: 'device', fingerprint }));
    await vi.waitFor(() => expect(startButton().disabled).toBe(false));
    expect(host.textContent).toContain('Calibrated: google Pixel 8（Google） · 1080x2400 (3 orientations)');
  });

  it.each<[string, DeviceSnapshot, () => void, string]>([
    [
      'no ready phone on the cable',
      { ...emptySnapshot, phones: [{ ...readyPhone, state: 'unactivated' }] },
      () => {},
      'Connect a ready phone (USB) or Tovix bridge first.',
    ],
    [
      'a bridge whose adapter has no driver',
      { ...emptySnapshot, bridges: [{ role: 'serial_uart', serialDriverOk: false }] },
      () => {
        setMethod('esp32');
        setSerialPort('/dev/ttyUSB0');
      },
      'Connect a ready phone (USB) or Tovix bridge first.',
    ],
  ])('will not start with %s', async (_, snapshot, prepare, hint) => {
    prepare();
    commands.set('device_snapshot', () => snapshot);
    commands.set('cursor_link_device', () => fingerprint);
    commands.set('calibration_get', () => null);
    await mount();
    await vi.waitFor(() => expect(host.textContent).toContain(hint));
    expect(startButton().disabled).toBe(true);
  });
});
