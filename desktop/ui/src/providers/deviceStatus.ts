// The device status rules shared by the title bar and the views.

export interface Phone {
  platformId: string;
  vid: number;
  pid: number;
  serial: string | null;
  name: string;
  state: string;
}

export interface Bridge {
  role: string;
  serialDriverOk: boolean;
}

export type SnapshotState = 'disconnected' | 'unactivated' | 'ready' | 'running';

export interface DeviceSnapshot {
  state: SnapshotState;
  phones: Phone[];
  bridges: Bridge[];
  others: unknown[];
  primaryPlatformId: string | null;
  deviceCount: number;
  phoneCount: number;
}

export const emptySnapshot: DeviceSnapshot = {
  state: 'disconnected',
  phones: [],
  bridges: [],
  others: [],
  primaryPlatformId: null,
  deviceCount: 0,
  phoneCount: 0,
};

export interface AoaResult {
  status: 'supported' | 'not_supported' | 'cannot_open';
  version: number | null;
  reason: string | null;
}

export interface Verification {
  aoa: AoaResult | null;
  hidOk: boolean | null;
}

export type BridgeStatus = 'absent' | 'driverNeeded' | 'detected';
export type Readiness = 'ready' | 'pending' | 'verifyHid' | 'noAoa' | 'needsDriver';

export const phoneKey = (phone: Phone) => `${phone.vid}:${phone.pid}:${phone.serial || phone.platformId}`;

export function bridgeStatus(snapshot: DeviceSnapshot): BridgeStatus {
  const bridges = snapshot.bridges ?? [];
  if (bridges.length === 0) return 'absent';
  return bridges.some((b) => b.role === 'serial_uart' && b.serialDriverOk === false) ? 'driverNeeded' : 'detected';
}

export function readiness(phone: Phone, entry: Verification | undefined): Readiness {
  if (phone.state === 'ready') return 'ready';
  if (!entry) return 'pending';
  if (entry.hidOk === true) return 'ready';
  if (entry.aoa === null) return 'pending';
  if (entry.aoa.status === 'supported') return 'verifyHid';
  if (entry.aoa.status === 'not_supported') return 'noAoa';
  if (entry.aoa.reason === 'winusb_not_bound') return 'needsDriver';
  return 'pending';
}

export function overallState(
  snapshot: DeviceSnapshot,
  verification: (phone: Phone) => Verification | undefined,
): SnapshotState {
  if (snapshot.state === 'running') return 'running';
  if ((snapshot.phones ?? []).some((phone) => readiness(phone, verification(phone)) === 'ready')) return 'ready';
  return snapshot.state;
}
