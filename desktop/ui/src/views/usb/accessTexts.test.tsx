// @vitest-environment jsdom
// Refused opens told in the user's language: a phone this user may not open (Linux) reads as a permission to grant
// through the driver step, not as a program holding it; a bridge port this user may not open names the group that
// may and the command that joins it. The same refusal on Windows keeps the busy card.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', () => import('../../testing/fakeBridge'));

import { act } from 'react';
import type { Root } from 'react-dom/client';
import { DeviceProvider } from '../../providers/DeviceProvider';
import { NavigationProvider } from '../../providers/NavigationProvider';
import { PlatformProvider, fallbackCapabilities } from '../../providers/PlatformProvider';
import { VerificationProvider } from '../../providers/VerificationProvider';
import { setSerialPort } from '../../providers/outputMethod';
import { storageKeys } from '../../common/storage';
import { commands, resetBridge } from '../../testing/fakeBridge';
import { renderWithSession } from '../../testing/renderPage';
import { BridgePanel } from './BridgePanel';
import { PhonePanel } from './PhonePanel';
import { RunError } from '../../editorLink/RunBar';

let root: Root | undefined;
const host = document.createElement('div');
document.body.append(host);
const phone = {
  platformId: 'bus-001/addr-014/port-3.2',
  vid: 0x18d1,
  pid: 0x4ee7,
  serial: 'FAKE0001',
  name: 'FakePhone',
  state: 'disconnected',
};

async function render(tree: React.ReactNode, language: string, hostOs?: string) {
  localStorage.setItem(storageKeys.language, language);
  commands.set('platform_capabilities', () => ({ ...fallbackCapabilities, ...(hostOs ? { hostOs } : {}) }));
  commands.set('device_snapshot', () => ({ state: 'disconnected', phones: [phone], bridges: [], others: [] }));
  commands.set('driver_helper_inspect', () => ({ ok: true, data: { interfaces: [] } }));
  commands.set('driver_list_recovery_points', () => ({ ok: true, data: [] }));
  commands.set('hid_serial_ports', () => ['/dev/ttyUSB0']);
  commands.set('ch340_driver_status', () => 'ok');
  commands.set('firmware_available', () => true);
  commands.set('ch340_installer_available', () => true);
  root = await renderWithSession(
    <PlatformProvider>
      <DeviceProvider>
        <VerificationProvider>
          <NavigationProvider>{tree}</NavigationProvider>
        </VerificationProvider>
      </DeviceProvider>
    </PlatformProvider>,
    host,
  );
}

// A mapping run that ended with `error`, as the run bar tells it on Linux in `language`.
async function expectRunError(error: string, language: string, expected: string) {
  await render(<RunError run={{ state: 'idle', error } as never} />, language, 'linux');
  await vi.waitFor(() => expect(host.querySelector('[data-testid=run-error]')?.textContent).toBe(expected));
}

beforeAll(() => void vi.spyOn(console, 'info').mockImplementation(() => {}));

afterEach(async () => {
  await act(async () => root?.unmount());
  root = undefined;
  resetBridge();
  setSerialPort('');
  localStorage.clear();
});

describe('a phone this user may not open', () => {
  it.each([
    {
      language: 'en',
      card: [
        'Tovix may not open this phone',
        'On Linux a program may open a USB device only when a udev rule lets the logged-in user open it, and no rule lets you open this phone yet.',
        'Click "Install Tovix Driver" below: after you give your password it adds a rule that lets you open this phone. Or add the rule by hand as the README\'s "On Linux" shows, then unplug and replug the phone.',
      ],
      summary: 'No permission to open this phone',
      busy: 'restart the computer',
    },
    {
      language: 'zh-Hans',
      card: [
        'Tovix 无权打开这台手机',
        '在 Linux 上，只有 udev 规则允许当前登录的用户打开某个 USB 设备时，程序才能打开它；目前还没有规则允许你打开这台手机。',
        '点击下方的“安装 Tovix 驱动”：输入密码后，它会添加一条允许你打开这台手机的规则。也可以按 README 中“On Linux”一节手动添加规则，然后拔下并重新插入手机。',
      ],
      summary: '没有打开这台手机的权限',
      busy: '重启电脑',
    },
  ])('is told as a permission to grant on Linux ($language)', async ({ language, card, summary, busy }) => {
    commands.set('check_aoa_support', () => ({ status: 'cannot_open', version: null, reason: 'permission_denied' }));
    await render(<PhonePanel phone={phone} />, language, 'linux');
    await vi.waitFor(() => expect(host.querySelector('[data-testid=usb-access-card]')).not.toBeNull());
    const shown = host.textContent ?? '';
    for (const line of card) expect(shown).toContain(line);
    expect(host.querySelector('[data-testid=phone-summary]')?.textContent).toBe(summary);
    expect(shown).not.toContain(busy);
    expect(host.querySelector('[data-testid=usb-busy-card]')).toBeNull();
  });

  it('keeps the busy card where the platform is not per-user (the same refusal means another program holds it)', async () => {
    commands.set('check_aoa_support', () => ({ status: 'cannot_open', version: null, reason: 'permission_denied' }));
    await render(<PhonePanel phone={phone} />, 'en');
    await vi.waitFor(() => expect(host.querySelector('[data-testid=usb-busy-card]')).not.toBeNull());
    expect(host.querySelector('[data-testid=phone-summary]')?.textContent).toBe('May be in use by another program');
    expect(host.querySelector('[data-testid=usb-access-card]')).toBeNull();
  });

  it('a busy phone stays busy on Linux', async () => {
    commands.set('check_aoa_support', () => ({ status: 'cannot_open', version: null, reason: 'device_busy' }));
    await render(<PhonePanel phone={phone} />, 'en', 'linux');
    await vi.waitFor(() => expect(host.querySelector('[data-testid=usb-busy-card]')).not.toBeNull());
    expect(host.querySelector('[data-testid=usb-access-card]')).toBeNull();
  });

  it.each([
    ['en', 'No USB permission — this user may not open the phone (see USB Devices)'],
    ['zh-Hans', '缺少 USB 权限 — 当前用户无权打开手机（请查看“USB 设备”）'],
  ])('a mapping run refused the phone says so (%s)', async (language, expected) => {
    await expectRunError('hid_open_failed_permission_denied', language, expected);
  });
});

describe('a bridge port this user may not open', () => {
  it.each([
    [
      'en',
      'serial_permission_denied: dialout',
      'Tovix may not open the bridge port: only members of the group "dialout" may. Run sudo usermod -aG dialout $USER, then log out and log in again.',
    ],
    [
      'zh-Hans',
      'serial_permission_denied: dialout',
      'Tovix 无权打开桥接器端口：只有“dialout”组的成员可以打开。请运行 sudo usermod -aG dialout $USER，然后注销并重新登录。',
    ],
    [
      'en',
      'serial_permission_denied',
      'Tovix may not open the bridge port: your user has no permission to open it, and no group is allowed to.',
    ],
    [
      'zh-Hans',
      'serial_permission_denied',
      'Tovix 无权打开桥接器端口：你的用户没有打开它的权限，也没有任何组被允许打开它。',
    ],
    ['en', 'serial_open_failed', 'Could not open the bridge connection (serial_open_failed).'],
  ])('the probe refused with %s / %s reads as the fix', async (language, code, expected) => {
    setSerialPort('/dev/ttyUSB0');
    commands.set('esp32_probe', () => Promise.reject(code));
    await render(<BridgePanel />, language, 'linux');
    const panel = await vi.waitFor(() => {
      const found = host.querySelector('[data-testid=bridge-panel]');
      expect(found).not.toBeNull();
      return found!;
    });
    const probe = [...panel.querySelectorAll('button')].find(
      (b) => b.textContent === (language === 'en' ? 'Check connection' : '检查连接'),
    )!;
    await act(async () => probe.click());
    await vi.waitFor(() => expect(host.querySelector('[data-testid=bridge-probe-result]')?.textContent).toBe(expected));
  });

  it.each([
    [
      'en',
      'Tovix may not open the bridge port: only members of the group "dialout" may. Run sudo usermod -aG dialout $USER, then log out and log in again.',
    ],
    [
      'zh-Hans',
      'Tovix 无权打开桥接器端口：只有“dialout”组的成员可以打开。请运行 sudo usermod -aG dialout $USER，然后注销并重新登录。',
    ],
  ])('a mapping run refused the port names the group (%s)', async (language, expected) => {
    await expectRunError('serial_permission_denied: dialout', language, expected);
  });
});
