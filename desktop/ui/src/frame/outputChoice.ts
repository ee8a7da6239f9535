// The automatic choice between the cable (accessory mode) and the bridge board: whichever side is further along
// wins; on a tie the current choice stays, so a half-set-up second device does not flip the output back and forth.

import { bridgeStatus, readiness, type DeviceSnapshot, type Phone, type Verification } from '../providers/deviceStatus';

export type EffectiveMethod = 'aoa' | 'esp32';

export function phoneScore(snapshot: DeviceSnapshot, verification: (phone: Phone) => Verification | undefined): number {
  const phones = snapshot.phones ?? [];
  if (phones.some((phone) => readiness(phone, verification(phone)) === 'ready')) return 2;
  return phones.length > 0 ? 1 : 0;
}

export function bridgeScore(snapshot: DeviceSnapshot): number {
  if (bridgeStatus(snapshot) === 'detected') return 2;
  return (snapshot.bridges ?? []).length > 0 ? 1 : 0;
}

export function chooseOutputMethod(
  snapshot: DeviceSnapshot,
  verification: (phone: Phone) => Verification | undefined,
  current: EffectiveMethod,
): EffectiveMethod {
  const phone = phoneScore(snapshot, verification);
  const bridge = bridgeScore(snapshot);
  if (bridge > phone) return 'esp32';
  if (phone > bridge) return 'aoa';
  return phone > 0 ? current : 'aoa';
}
