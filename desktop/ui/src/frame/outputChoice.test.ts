import { describe, expect, it } from 'vitest';
import {
  emptySnapshot,
  type Bridge,
  type DeviceSnapshot,
  type Phone,
  type Verification,
} from '../providers/deviceStatus';
import { chooseOutputMethod } from './outputChoice';
import { phonesToCheck } from './usePhoneCheck';
import { phoneKey } from '../providers/deviceStatus';

const phone = (state: string, serial = 'S1'): Phone => ({
  platformId: `bus-001/addr-${serial}`,
  vid: 0x18d1,
  pid: 0x4ee7,
  serial,
  name: 'Pixel',
  state,
});
const bridge = (serialDriverOk: boolean): Bridge => ({ role: 'serial_uart', serialDriverOk });
const snap = (phones: Phone[], bridges: Bridge[], state: DeviceSnapshot['state'] = 'unactivated'): DeviceSnapshot => ({
  ...emptySnapshot,
  state,
  phones,
  bridges,
});
const none = () => undefined;
const hidPassed = (): Verification => ({ aoa: { status: 'supported', version: 2, reason: null }, hidOk: true });

describe('automatic output method', () => {
  it.each<[string, DeviceSnapshot, (p: Phone) => Verification | undefined, 'aoa' | 'esp32', 'aoa' | 'esp32']>([
    ['a ready phone beats a bridge missing its driver', snap([phone('ready')], [bridge(false)]), none, 'esp32', 'aoa'],
    ['a verified phone counts as ready', snap([phone('unactivated')], [bridge(true)]), hidPassed, 'esp32', 'esp32'],
    [
      'a verified phone beats a bridge missing its driver',
      snap([phone('unactivated')], [bridge(false)]),
      hidPassed,
      'esp32',
      'aoa',
    ],
    ['a detected bridge beats an unverified phone', snap([phone('unactivated')], [bridge(true)]), none, 'aoa', 'esp32'],
    ['equal half-ready devices keep the cable', snap([phone('unactivated')], [bridge(false)]), none, 'aoa', 'aoa'],
    ['equal half-ready devices keep the bridge', snap([phone('unactivated')], [bridge(false)]), none, 'esp32', 'esp32'],
    ['two ready sides keep the current choice', snap([phone('ready')], [bridge(true)]), none, 'esp32', 'esp32'],
    ['no devices at all give the cable', snap([], []), none, 'esp32', 'aoa'],
    ['only a bridge', snap([], [{ role: 'native_usb', serialDriverOk: false }]), none, 'aoa', 'esp32'],
    ['only a phone', snap([phone('unactivated')], []), none, 'esp32', 'aoa'],
  ])('%s', (_name, snapshot, verification, current, expected) =>
    expect(chooseOutputMethod(snapshot, verification, current)).toBe(expected),
  );
});

describe('background phone check', () => {
  it('asks only the phones that are neither ready, verified nor already being asked', () => {
    const fresh = phone('unactivated', 'A');
    const ready = phone('ready', 'B');
    const verified = phone('unactivated', 'C');
    const asking = phone('unactivated', 'D');
    const entries = new Map([[phoneKey(verified), { aoa: null, hidOk: false }]]);
    const picked = phonesToCheck(
      snap([fresh, ready, verified, asking], []),
      (p) => entries.get(phoneKey(p)),
      new Set([phoneKey(asking)]),
    );
    expect(picked).toEqual([fresh]);
  });
});
