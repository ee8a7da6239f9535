// @vitest-environment jsdom
import { act } from 'react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', () => import('../../testing/fakeBridge'));
vi.mock('../../providers/DeviceProvider', () => ({
  useDevice: () => ({
    snapshot: {
      phones: [{ platformId: 'p', vid: 0x18d1, pid: 0x4ee1, serial: null, name: 'Pixel 9', state: 'unactivated' }],
    },
    refresh: vi.fn(),
  }),
}));
vi.mock('../../providers/PlatformProvider', () => ({ usePlatform: () => null }));

import { createI18n } from '../../boot/i18n';
import { answer, invoke, resetBridge } from '../../testing/fakeBridge';
import { hostEachTest } from '../../testing/host';
import { DriverMaintenance } from './DriverMaintenance';

const envelope = (data: unknown) => ({ ok: true, data, trace_id: 't' });
const driver = (n: number) => ({
  published_name: `oem${n}.inf`,
  original_name: 'usb\\vid_18d1&pid_4ee1&mi_01',
  provider_name: 'Tovix',
  driver_version: '1.0',
});

describe('driver maintenance', () => {
  const page = hostEachTest();
  afterEach(resetBridge);

  const buttonNamed = (label: string | RegExp) => {
    const found = [...document.querySelectorAll('button')].find((b) =>
      typeof label === 'string' ? b.textContent === label : label.test(b.textContent ?? ''),
    );
    if (!found) throw new Error(`no button ${label}`);
    return found;
  };
  const click = (el: HTMLElement) => act(async () => el.click());

  it('removes only the checked drivers of the confirmation and tells what was removed', async () => {
    answer({
      driver_list_recovery_points: async () => ({ ok: false, error: { code: 'pnputil_enum_failed' } }),
      driver_list_temp_drivers: async () =>
        envelope({ kind: 'temp_drivers', drivers: [driver(3), driver(4), driver(5)] }),
      driver_cleanup_temp_drivers: async () =>
        envelope({ kind: 'cleanup', removed: ['oem3.inf'], skipped: ['oem5.inf'] }),
    });
    await act(async () =>
      page.root.render(
        <I18nextProvider i18n={createI18n()}>
          <DriverMaintenance />
        </I18nextProvider>,
      ),
    );
    // Folded, the card reads nothing from the driver helper.
    expect(invoke).not.toHaveBeenCalled();
    expect(page.host.querySelector('[data-testid="maintenance-recovery"]')).toBeNull();
    await click(buttonNamed(/Driver maintenance/));
    expect(page.host.querySelector('[data-testid="maintenance-recovery"]')?.textContent).toContain(
      "The system's driver store could not be listed. See the details, then try again.",
    );
    const rows = page.host.querySelectorAll('[data-testid="maintenance-cleanup"] [role="checkbox"]');
    expect(rows).toHaveLength(3);
    expect(rows[0].textContent).toContain('Pixel 9');

    await click(buttonNamed('Uninstall all Tovix drivers'));
    const confirm = document.querySelector('[data-testid="cleanup-confirm"]') as HTMLElement;
    const boxes = confirm.querySelectorAll('input[type="checkbox"]');
    expect(confirm.textContent).toContain('The following 3 Tovix drivers');
    await click(boxes[1] as HTMLElement);
    await click(buttonNamed('Delete 2 drivers'));
    expect(invoke.mock.calls.find(([cmd]) => cmd === 'driver_cleanup_temp_drivers')?.[1]).toEqual({
      args: { oemInf: ['oem3.inf', 'oem5.inf'], all: false, purgeState: false, dryRun: false },
    });
    expect(page.host.textContent).toContain('Removed 1; skipped 1.');
    expect(document.querySelector('[data-testid="cleanup-confirm"]')).toBeNull();
  });
});
