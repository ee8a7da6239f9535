// Refused opens on a system where access is granted per user (Linux: udev rules for USB devices, the device node's
// group for serial ports). There a refused USB open means this user may not open the phone, not that another
// program holds it, and a refused serial port names the group that may open it. Texts are keys of "common".

import type { PlatformCapabilities } from '../../providers/PlatformProvider';

// The program runs where a refused open is the user's missing permission.
export const accessIsPerUser = (caps: PlatformCapabilities | null | undefined) => caps?.hostOs === 'linux';

// A USB open refused for lack of permission: "permission_denied", or a code ending in "_permission_denied".
export const isPermissionCode = (code: string | null | undefined) =>
  typeof code === 'string' && (code === 'permission_denied' || code.endsWith('_permission_denied'));

// The text of a serial port this user may not open ("serial_permission_denied", with the group after ": " when the
// port's node names one), or null for any other failure.
export function serialRefusalText(code: string): { key: string; values?: Record<string, unknown> } | null {
  const match = /^serial_permission_denied(?:: (.+))?$/.exec(code);
  if (!match) return null;
  return match[1] ? { key: 'access.serial.group', values: { group: match[1] } } : { key: 'access.serial.noGroup' };
}
