// @vitest-environment jsdom
// The main page's two background duties on a snapshot that arrives by "tovix://device": the automatic output
// method with its serial port, and the check of phones that are not ready yet.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const bridge = vi.hoisted(() => ({
  handlers: new Map<string, (payload: unknown) => void>(),
  answers: new Map<string, (args: unknown) => Promise<unknown>>(),
}));
vi.mock('../bridge', () => ({
  invoke: (cmd: string, args: unknown) => bridge.answers.get(cmd)?.(args) ?? Promise.reject('no answer'),
  listen: (event: string, handler: (payload: unknown) => void) => {
    bridge.handlers.set(event, handler);
    return Promise.resolve(() => bridge.handlers.delete(event));
  },
}));

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { DeviceProvider } from '../providers/DeviceProvider';
import { VerificationProvider, useVerification } from '../providers/VerificationProvider';
import { outputMethodStore, setMethod, type OutputMethodState } from '../providers/outputMethod';
import { emptySnapshot, type DeviceSnapshot, type Phone, type Verification } from '../providers/deviceStatus';
import { useAutoOutputMethod } from './useAutoOutputMethod';
import { usePhoneCheck } from './usePhoneCheck';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const phone: Phone = {
  platformId: 'bus-001/addr-014',
  vid: 0x18d1,
  pid: 0x4ee7,
  serial: 'S1',
  name: 'Pixel',
  state: 'unactivated',
};
const withBridge: DeviceSnapshot = { ...emptySnapshot, bridges: [{ role: 'native_usb', serialDriverOk: true }] };
const withPhone: DeviceSnapshot = {
  ...emptySnapshot,
  state: 'unactivated',
  phones: [phone],
  primaryPlatformId: phone.platformId,
};

let root: Root | null = null;
let verification: (p: Phone) => Verification | undefined = () => undefined;

function Duties({ ports, checking }: { ports: () => Promise<unknown>; checking: boolean }) {
  useAutoOutputMethod(ports);
  usePhoneCheck(checking);
  verification = useVerification().get;
  return null;
}

async function mount(ports: () => Promise<unknown>, checking = true) {
  root = createRoot(document.createElement('div'));
  await act(async () =>
    root!.render(
      <DeviceProvider>
        <VerificationProvider>
          <Duties ports={ports} checking={checking} />
        </VerificationProvider>
      </DeviceProvider>,
    ),
  );
}

const plug = (snapshot: DeviceSnapshot) => act(async () => bridge.handlers.get('tovix://device')!(snapshot));
const setStore = (state: Partial<OutputMethodState>) =>
  outputMethodStore.set({ method: 'auto', effectiveMethod: 'aoa', serialPort: '', ...state });

beforeEach(() => {
  bridge.answers.clear();
  bridge.answers.set('device_snapshot', () => Promise.resolve(emptySnapshot));
  setStore({});
});
afterEach(async () => {
  await act(async () => root?.unmount());
  root = null;
  localStorage.clear();
});

describe('automatic output method on the page', () => {
  it.each<[string, () => Promise<unknown>, string]>([
    ['one port is taken', () => Promise.resolve(['COM3']), 'COM3'],
    ['two ports leave the choice to the user', () => Promise.resolve(['COM3', 'COM7']), ''],
    ['no port', () => Promise.resolve([]), ''],
    ['a failed listing', () => Promise.reject('serial_failed'), ''],
  ])('a bridge alone moves the output to it; %s', async (_name, ports, port) => {
    await mount(ports);
    await plug(withBridge);
    expect(outputMethodStore.get()).toMatchObject({ method: 'auto', effectiveMethod: 'esp32', serialPort: port });
    expect(localStorage.getItem('tovix.output.transport')).toBeNull();
    // The bridge goes: nothing on either side gives the cable again.
    await plug(emptySnapshot);
    expect(outputMethodStore.get().effectiveMethod).toBe('aoa');
  });

  it.each<[string, Partial<OutputMethodState>, DeviceSnapshot]>([
    ['the user chose the cable', { method: 'aoa' }, withBridge],
    ['a mapping runs', {}, { ...withBridge, state: 'running' }],
  ])('nothing changes while %s', async (_name, state, snapshot) => {
    setStore(state);
    const ports = vi.fn(() => Promise.resolve(['COM3']));
    await mount(ports);
    await plug(snapshot);
    expect(outputMethodStore.get()).toMatchObject({ effectiveMethod: 'aoa', serialPort: '' });
    expect(ports).not.toHaveBeenCalled();
  });

  it('going back to "auto" after trying the bridge chooses again at once', async () => {
    await mount(() => Promise.resolve([]));
    await plug(withPhone);
    await act(async () => setMethod('esp32'));
    expect(outputMethodStore.get().effectiveMethod).toBe('esp32');
    await act(async () => setMethod('auto'));
    expect(outputMethodStore.get()).toMatchObject({ method: 'auto', effectiveMethod: 'aoa' });
  });

  it('a port already set is kept and no listing is made', async () => {
    setStore({ serialPort: 'COM9' });
    const ports = vi.fn(() => Promise.resolve(['COM3']));
    await mount(ports);
    await plug(withBridge);
    expect(outputMethodStore.get().serialPort).toBe('COM9');
    expect(ports).not.toHaveBeenCalled();
  });
});

describe('background phone check', () => {
  it.each<[string, () => Promise<unknown>, (() => Promise<unknown>) | null, Verification]>([
    [
      'a phone with accessory support and a working keyboard',
      () => Promise.resolve({ status: 'supported', version: 2, reason: null }),
      () => Promise.resolve({ ok: true, totalSteps: 5, maxStepMicros: 100, code: null }),
      { aoa: { status: 'supported', version: 2, reason: null }, hidOk: true },
    ],
    [
      'a keyboard test that fails',
      () => Promise.resolve({ status: 'supported', version: 2, reason: null }),
      () => Promise.reject('device_gone'),
      { aoa: { status: 'supported', version: 2, reason: null }, hidOk: false },
    ],
    [
      'a phone without accessory support is not tested further',
      () => Promise.resolve({ status: 'not_supported', version: null, reason: null }),
      null,
      { aoa: { status: 'not_supported', version: null, reason: null }, hidOk: null },
    ],
    [
      'a phone that cannot be asked counts as unreachable',
      () => Promise.reject('device_not_found'),
      null,
      { aoa: { status: 'cannot_open', version: null, reason: 'unreachable' }, hidOk: null },
    ],
  ])('%s', async (_name, aoa, hid, expected) => {
    const hidTest = vi.fn(hid ?? (() => Promise.reject('not expected')));
    bridge.answers.set('check_aoa_support', aoa);
    bridge.answers.set('test_hid_keyboard', hidTest);
    await mount(() => Promise.resolve([]));
    await plug(withPhone);
    expect(verification(phone)).toEqual(expected);
    expect(hidTest).toHaveBeenCalledTimes(hid ? 1 : 0);
    // The same snapshot again asks nothing more: the phone has its entry.
    await plug({ ...withPhone });
    expect(hidTest).toHaveBeenCalledTimes(hid ? 1 : 0);
  });

  it('is paused while the USB view checks phones itself', async () => {
    const aoa = vi.fn(() => Promise.resolve({ status: 'supported', version: 2, reason: null }));
    bridge.answers.set('check_aoa_support', aoa);
    await mount(() => Promise.resolve([]), false);
    await plug(withPhone);
    expect(aoa).not.toHaveBeenCalled();
    expect(verification(phone)).toBeUndefined();
  });
});
