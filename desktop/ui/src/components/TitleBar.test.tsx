// @vitest-environment jsdom
// The title bar on the answers of a mocked native side: the version until it is known, the window buttons when
// the capabilities cannot be read, and the device pill for each snapshot and output method.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const bridge = vi.hoisted(() => ({
  handlers: new Map<string, (payload: unknown) => void>(),
  answers: new Map<string, () => Promise<unknown>>(),
}));
vi.mock('../bridge', () => ({
  invoke: (cmd: string) => bridge.answers.get(cmd)?.() ?? Promise.reject('no answer'),
  listen: (event: string, handler: (payload: unknown) => void) => {
    bridge.handlers.set(event, handler);
    return Promise.resolve(() => bridge.handlers.delete(event));
  },
  currentWindow: {
    isMaximized: () => Promise.resolve(false),
    onResized: () => () => {},
    minimize: vi.fn(),
    toggleMaximize: vi.fn(),
    close: vi.fn(),
  },
  openUrl: vi.fn(),
}));

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { createI18n } from '../boot/i18n';
import { PlatformProvider } from '../providers/PlatformProvider';
import { SessionProvider } from '../providers/SessionProvider';
import { UpdateProvider } from '../providers/UpdateProvider';
import { DeviceProvider } from '../providers/DeviceProvider';
import { VerificationProvider } from '../providers/VerificationProvider';
import { outputMethodStore } from '../providers/outputMethod';
import { emptySnapshot, type DeviceSnapshot } from '../providers/deviceStatus';
import { TitleBar } from './TitleBar';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
createI18n();

let root: Root | null = null;
let host: HTMLDivElement;

async function mount() {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  await act(async () =>
    root!.render(
      <PlatformProvider>
        <SessionProvider>
          <UpdateProvider>
            <DeviceProvider>
              <VerificationProvider>
                <TitleBar onOpenSettings={() => {}} />
              </VerificationProvider>
            </DeviceProvider>
          </UpdateProvider>
        </SessionProvider>
      </PlatformProvider>,
    ),
  );
}

const pill = () => host.querySelector('[data-testid="status-pill"]')!.textContent;
const titles = () => [...host.querySelectorAll('button')].map((b) => b.title);

beforeEach(() => {
  bridge.answers.clear();
  outputMethodStore.set({ method: 'auto', effectiveMethod: 'aoa', serialPort: '' });
});
afterEach(async () => {
  await act(async () => root?.unmount());
  document.body.innerHTML = '';
});

describe('title bar', () => {
  it('shows 0.2.0 until the version is known, and draws its window buttons when capabilities fail', async () => {
    let answerVersion: (v: string) => void = () => {};
    bridge.answers.set('app_version', () => new Promise((resolve) => (answerVersion = resolve)));
    await mount();
    expect(host.textContent).toContain('v0.2.0');
    expect(titles()).toEqual(expect.arrayContaining(['Minimize', 'Maximize', 'Close']));
    await act(async () => answerVersion('0.10.2104'));
    expect(host.textContent).toContain('v0.10.2104');
  });

  it('leaves the window buttons to the platform when it draws its own', async () => {
    bridge.answers.set('platform_capabilities', () =>
      Promise.resolve({
        platform: 'macos',
        arch: 'aarch64',
        needsDriverActivation: false,
        hasNativeTrafficLights: true,
        windowControls: 'native',
        hasTray: true,
        supportsGlobalHotkeys: true,
      }),
    );
    await mount();
    expect(titles()).not.toContain('Minimize');
  });

  const phone = { platformId: 'p1', vid: 0x18d1, pid: 0x2d01, serial: 'S', name: 'Pixel 8', state: 'ready' };
  it.each<[string, 'aoa' | 'esp32', DeviceSnapshot, string]>([
    ['nothing', 'aoa', emptySnapshot, 'No deviceDISCONNECTED'],
    [
      'a ready phone',
      'aoa',
      { ...emptySnapshot, state: 'ready', phones: [phone], primaryPlatformId: 'p1' },
      'Pixel 8READY',
    ],
    [
      'a phone not set up',
      'aoa',
      { ...emptySnapshot, state: 'unactivated', phones: [{ ...phone, state: 'unactivated' }], primaryPlatformId: 'p1' },
      'Pixel 8NOT READY',
    ],
    [
      'a mapping run',
      'aoa',
      { ...emptySnapshot, state: 'running', phones: [phone], primaryPlatformId: 'p1' },
      'Pixel 8MAPPING',
    ],
    ['no bridge', 'esp32', emptySnapshot, 'Tovix BridgeBRIDGE OFFLINE'],
    [
      'a bridge without its driver',
      'esp32',
      { ...emptySnapshot, bridges: [{ role: 'serial_uart', serialDriverOk: false }] },
      'Tovix BridgeNEEDS DRIVER',
    ],
    [
      'a bridge',
      'esp32',
      { ...emptySnapshot, bridges: [{ role: 'serial_uart', serialDriverOk: true }] },
      'Tovix BridgeBRIDGE READY',
    ],
    [
      'a run through the bridge',
      'esp32',
      { ...emptySnapshot, state: 'running', bridges: [{ role: 'native_usb', serialDriverOk: true }] },
      'Tovix BridgeMAPPING',
    ],
  ])('the pill on %s', async (_name, method, snapshot, text) => {
    outputMethodStore.set({ method, effectiveMethod: method, serialPort: '' });
    await mount();
    await act(async () => bridge.handlers.get('tovix://device')!(snapshot));
    expect(pill()).toBe(text);
  });
});
