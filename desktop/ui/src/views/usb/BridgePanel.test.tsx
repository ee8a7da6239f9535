// @vitest-environment jsdom
// The bridge panel against a fake native side: the port selector's empty entry, and the flash listener that must
// not outlive the panel.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', () => import('../../testing/fakeBridge'));

import { act } from 'react';
import type { Root } from 'react-dom/client';
import { DeviceProvider } from '../../providers/DeviceProvider';
import { setSerialPort } from '../../providers/outputMethod';
import { commands, listen, resetBridge } from '../../testing/fakeBridge';
import { renderWithSession } from '../../testing/renderPage';
import { BridgePanel } from './BridgePanel';

let root: Root;
const host = document.createElement('div');
document.body.append(host);

async function mount(listed: string[]) {
  commands.set('device_snapshot', () => ({ state: 'disconnected', phones: [], bridges: [], others: [] }));
  commands.set('hid_serial_ports', () => listed);
  commands.set('ch340_driver_status', () => 'ok');
  commands.set('firmware_available', () => true);
  commands.set('ch340_installer_available', () => true);
  root = await renderWithSession(
    <DeviceProvider>
      <BridgePanel />
    </DeviceProvider>,
    host,
  );
  await vi.waitFor(() => expect(host.querySelector('[data-testid=bridge-panel]')).not.toBeNull());
}

const emptyEntry = () =>
  host.querySelector<HTMLOptionElement>('[data-testid=bridge-port-select] option[value=""]')?.textContent;

beforeAll(() => void vi.spyOn(console, 'info').mockImplementation(() => {}));

afterEach(async () => {
  await act(async () => root?.unmount());
  resetBridge();
  setSerialPort('');
});

describe('BridgePanel', () => {
  it('says no bridge connection was found while only the remembered port is offered', async () => {
    setSerialPort('/dev/ttyUSB7');
    await mount([]);
    await vi.waitFor(() => expect(emptyEntry()).toBe('No bridge connection found'));
    expect([...host.querySelectorAll('[data-testid=bridge-port-select] option')].map((o) => o.textContent)).toEqual([
      'No bridge connection found',
      '/dev/ttyUSB7',
    ]);
    await act(async () => root.unmount());
    await mount(['/dev/ttyUSB0']);
    await vi.waitFor(() => expect(emptyEntry()).toBe('—'));
  });

  it('releases the flash listener whose registration completes after the panel has gone', async () => {
    setSerialPort('/dev/ttyUSB0');
    await mount(['/dev/ttyUSB0']);
    commands.set('firmware_flash', () => new Promise(() => {}));
    const unlisten = vi.fn();
    let registered!: () => void;
    listen.mockImplementationOnce(() => new Promise((resolve) => (registered = () => resolve(unlisten))));
    await act(async () => [...host.querySelectorAll('button')].find((b) => b.textContent === 'Set up bridge')!.click());
    expect(listen).toHaveBeenLastCalledWith('tovix://firmware-flash', expect.any(Function));
    await act(async () => root.unmount());
    await act(async () => registered());
    expect(unlisten).toHaveBeenCalledOnce();
  });
});
