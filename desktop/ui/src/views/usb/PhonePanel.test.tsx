// @vitest-environment jsdom
// The phone's checks: the accessory check, then the input test when the accessory is supported; an answer that comes
// back after another phone was chosen is dropped, and a command that fails reads as the phone being unreachable.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', () => import('../../testing/fakeBridge'));

import { act, useState } from 'react';
import type { Root } from 'react-dom/client';
import { DeviceProvider } from '../../providers/DeviceProvider';
import type { Phone } from '../../providers/deviceStatus';
import { NavigationProvider } from '../../providers/NavigationProvider';
import { PlatformProvider, fallbackCapabilities } from '../../providers/PlatformProvider';
import { VerificationProvider } from '../../providers/VerificationProvider';
import { storageKeys } from '../../common/storage';
import { answer, argsOf, resetBridge } from '../../testing/fakeBridge';
import { renderWithSession } from '../../testing/renderPage';
import { PhonePanel } from './PhonePanel';

const phoneOn = (port: string, serial: string): Phone =>
  ({ platformId: `bus-001/${port}`, vid: 0x18d1, pid: 0x4ee7, serial, name: serial, state: 'disconnected' }) as Phone;
const first = phoneOn('addr-014', 'FIRST');
const second = phoneOn('addr-015', 'SECOND');
const supported = { status: 'supported', version: 2, reason: null };
const passed = { ok: true, totalSteps: 4, maxStepMicros: 900, code: null };

let root: Root | undefined;
let choose: (phone: Phone) => void = () => {};
const host = document.createElement('div');
document.body.append(host);

function Chosen() {
  const [phone, setPhone] = useState(first);
  choose = setPhone;
  return <PhonePanel phone={phone} />;
}

async function open(
  checkAoa: (args: { args?: { platformId?: string } }) => unknown,
  testHid: () => unknown = () => passed,
) {
  localStorage.setItem(storageKeys.language, 'en');
  answer({
    platform_capabilities: () => fallbackCapabilities,
    device_snapshot: () => ({ state: 'disconnected', phones: [first, second], bridges: [], others: [] }),
    driver_helper_inspect: () => ({ ok: true, data: { interfaces: [] } }),
    driver_list_recovery_points: () => ({ ok: true, data: [] }),
    check_aoa_support: checkAoa,
    test_hid_keyboard: testHid,
  });
  root = await renderWithSession(
    <PlatformProvider>
      <DeviceProvider>
        <VerificationProvider>
          <NavigationProvider>
            <Chosen />
          </NavigationProvider>
        </VerificationProvider>
      </DeviceProvider>
    </PlatformProvider>,
    host,
  );
}

const summary = () => host.querySelector('[data-testid=phone-summary]')?.textContent;
const platformIds = (cmd: string) => argsOf(cmd).map((a) => a?.platformId);

beforeAll(() => void vi.spyOn(console, 'info').mockImplementation(() => {}));

afterEach(async () => {
  await act(async () => root?.unmount());
  root = undefined;
  resetBridge();
  localStorage.clear();
});

describe("the phone's checks", () => {
  it('tests the input of a phone whose accessory is supported', async () => {
    await open(() => supported);
    await vi.waitFor(() => expect(summary()).toBe('Ready to use'));
    expect(platformIds('check_aoa_support')).toEqual([first.platformId]);
    expect(platformIds('test_hid_keyboard')).toEqual([first.platformId]);
  });

  it('drops the answers about a phone that is no longer chosen', async () => {
    const held: ((result: unknown) => void)[] = [];
    await open(({ args }) =>
      args?.platformId === first.platformId ? new Promise((resolve) => held.push(resolve)) : supported,
    );
    await vi.waitFor(() => expect(held).toHaveLength(1));
    await act(async () => choose(second));
    await vi.waitFor(() => expect(summary()).toBe('Ready to use'));
    await act(async () => held[0]({ status: 'not_supported', version: null, reason: null }));
    expect(summary()).toBe('Ready to use');
    expect(platformIds('test_hid_keyboard')).toEqual([second.platformId]);
  });

  it.each([
    ['the accessory check', () => Promise.reject(new Error('gone')), () => passed, "Can't check (unreachable)"],
    ['the input test', () => supported, () => Promise.reject(new Error('gone')), 'Input test failed'],
  ])('reads a failed command of %s as an unreachable phone', async (_, checkAoa, testHid, shown) => {
    await open(checkAoa, testHid);
    await vi.waitFor(() => expect(summary()).toBe(shown));
  });
});

describe('a phone that is ready', () => {
  it('says only that it is ready; the driver part waits behind its toggle', async () => {
    await open(() => supported);
    await act(async () => choose({ ...first, state: 'ready' } as Phone));
    await vi.waitFor(() => expect(host.querySelector('[data-testid=phone-ready-note]')).not.toBeNull());
    const text = () => host.querySelector('[data-testid=phone-panel]')?.textContent ?? '';
    const driverPart = 'After installing the Tovix Driver';
    expect(text()).not.toContain(driverPart);
    const toggle = [...host.querySelectorAll('button')].find((b) => b.textContent?.includes('Driver details'));
    await act(async () => toggle!.click());
    expect(text()).toContain(driverPart);
  });
});
